// The widgets a page window is built of: its style sheet, labels, boxes,
// images of the theme, of applications and of files, and the page
// vocabulary's symbol names (page_window.h).
#include <gio/gdesktopappinfo.h>

#include <map>

#include "platform/ui/gtk_page_widgets.h"
#include "platform/ui/page_window.h"

namespace velmiro::platform::ui {
namespace {

// Every colour comes from the theme's own: text colours lean towards the
// theme's text colour far enough to read on the window and the cards in a
// light and a dark style alike (Adwaita's accent and error colours are too
// dark on its dark background, its success colour too light on the light one).
constexpr const char* kCss = R"css(
.vm-page { background-color: @theme_bg_color; }
window.vm-window.solid-csd, window.vm-window.csd { padding: 0; border: none; box-shadow: none; margin: 0; }
headerbar.vm-titlebar { background: none; box-shadow: none; border: none; min-height: 0; }
.vm-26b { font-size: 26px; font-weight: bold; }
.vm-14 { font-size: 14px; }
.vm-13-5 { font-size: 13.5px; }
.vm-13 { font-size: 13px; }
.vm-13s { font-size: 13px; font-weight: 600; }
.vm-12-5 { font-size: 12.5px; }
.vm-12 { font-size: 12px; }
.vm-11-5 { font-size: 11.5px; }
.vm-11 { font-size: 11px; }
.vm-secondary { color: alpha(@theme_fg_color, 0.7); }
.vm-tertiary { color: alpha(@theme_fg_color, 0.6); }
.vm-accent { color: mix(@theme_selected_bg_color, @theme_fg_color, 0.45); }
.vm-success { color: mix(@success_color, @theme_fg_color, 0.3); }
.vm-error { color: mix(@error_color, @theme_fg_color, 0.4); }
.vm-white { color: white; }
.vm-link { color: mix(@theme_selected_bg_color, @theme_fg_color, 0.45); }
.vm-hero-84 { background-color: alpha(@theme_selected_bg_color, 0.14); border-radius: 23.52px; }
.vm-hero-64 { background-color: alpha(@theme_selected_bg_color, 0.14); border-radius: 17.92px; }
.vm-success-hero { background-color: @success_color; border-radius: 42px; }
.vm-badge { background-color: alpha(@theme_selected_bg_color, 0.14); border-radius: 8.96px; }
.vm-badge-granted { background-color: alpha(@success_color, 0.14); border-radius: 8.96px; }
.vm-card { border-radius: 12px; border: 1px solid alpha(@theme_fg_color, 0.12); background-color: @theme_base_color; }
.vm-dot { border-radius: 3px; min-height: 6px; background-color: alpha(@theme_fg_color, 0.3); }
.vm-dot.vm-on { background-color: @theme_selected_bg_color; }
button.vm-flat { padding: 0 2px; min-height: 0; }
button.vm-primary { min-width: 260px; min-height: 32px; }
)css";

}  // namespace

namespace page {

void installCss() {
  static bool installed = false;
  if (installed) return;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  installed = true;
  auto provider = GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), kCss, -1);
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider.get()),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

GtkWidget* label(const std::string& text, std::initializer_list<const char*> classes, bool wraps) {
  GtkWidget* l = gtk_label_new(text.c_str());
  for (const char* c : classes) gtk_widget_add_css_class(l, c);
  if (wraps) {
    gtk_label_set_wrap(GTK_LABEL(l), TRUE);
    gtk_label_set_justify(GTK_LABEL(l), GTK_JUSTIFY_CENTER);
    gtk_label_set_max_width_chars(GTK_LABEL(l), 1);  // the size request decides the width
    gtk_widget_set_size_request(l, 400, -1);
  } else {
    gtk_label_set_single_line_mode(GTK_LABEL(l), TRUE);
  }
  return l;
}

GtkWidget* box(GtkOrientation orientation, int spacing) { return gtk_box_new(orientation, spacing); }

void append(GtkWidget* parent, GtkWidget* child, int spaceBefore) {
  if (spaceBefore) gtk_widget_set_margin_top(child, spaceBefore);
  gtk_box_append(GTK_BOX(parent), child);
}

// An icon name of the theme, or an empty image when the theme lacks it.
GtkWidget* themedImage(const std::string& iconName, int size, std::initializer_list<const char*> classes) {
  GtkWidget* image = gtk_image_new();
  GdkDisplay* display = gdk_display_get_default();
  if (!iconName.empty() && display && gtk_icon_theme_has_icon(gtk_icon_theme_get_for_display(display), iconName.c_str())) {
    gtk_image_set_from_icon_name(GTK_IMAGE(image), iconName.c_str());
  }
  gtk_image_set_pixel_size(GTK_IMAGE(image), size);
  for (const char* c : classes) gtk_widget_add_css_class(image, c);
  return image;
}

GtkWidget* symbolImage(const std::string& symbol, int size, std::initializer_list<const char*> classes) {
  return themedImage(symbolIconName(symbol), size, classes);
}

GRef<GIcon> applicationIcon(const std::string& application) {
  GRef<GDesktopAppInfo> info;
  if (!application.empty() && application.front() == '/') {
    info = GRef<GDesktopAppInfo>::adopt(g_desktop_app_info_new_from_filename(application.c_str()));
  } else if (!application.empty()) {
    info = GRef<GDesktopAppInfo>::adopt(g_desktop_app_info_new(application.c_str()));
  }
  if (!info) return nullptr;
  return GRef<GIcon>::share(g_app_info_get_icon(G_APP_INFO(info.get())));
}

GRef<GIcon> fileIcon(const std::string& path) {
  auto file = GRef<GFile>::adopt(g_file_new_for_path(path.c_str()));
  auto info = GRef<GFileInfo>::adopt(
      g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_ICON, G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  GRef<GIcon> icon;
  if (info) icon = GRef<GIcon>::share(g_file_info_get_icon(info.get()));
  // A folder that does not exist here still shows as a folder.
  if (!icon) icon = GRef<GIcon>::adopt(g_themed_icon_new("folder"));
  return icon;
}

}  // namespace page

std::string symbolIconName(const std::string& symbol) {
  static const std::map<std::string, std::string> table = {
      {"arrow.right", "go-next-symbolic"},
      {"checkmark", "object-select-symbolic"},
      {"checkmark.circle.fill", "emblem-ok-symbolic"},
      {"checkmark.shield", "security-high-symbolic"},
      {"powerplug", "ac-adapter-symbolic"},
      {"hand.raised", "changes-allow-symbolic"},
      {"hand.raised.fill", "preferences-system-privacy-symbolic"},
      {"xmark.circle", "process-stop-symbolic"},
      {"laptopcomputer", "computer-symbolic"},
      {"cursorarrow.click.2", "input-mouse-symbolic"},
      {"rectangle.dashed.badge.record", "media-record-symbolic"},
      {"lock.doc", "changes-prevent-symbolic"},
      {"app.connected.to.app.below.fill", "view-app-grid-symbolic"},
      {"safari", "web-browser-symbolic"},
      {"shippingbox", "package-x-generic-symbolic"},
  };
  auto it = table.find(symbol);
  return it == table.end() ? std::string() : it->second;
}

}  // namespace velmiro::platform::ui
