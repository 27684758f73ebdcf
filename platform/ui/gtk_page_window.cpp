// The page window on GTK 4.8.
//
// The window draws its own decoration: a dummy title bar makes GTK decorate on
// the client side, and a header bar with only the close button lies over the
// top of the content, so the title bar is transparent over the page. The
// background is a GtkWindowHandle, so it drags the window. The blurred window
// material of the original design has no GTK counterpart: the theme's window
// background is used.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "platform/app/gtk_key_guard.h"
#include "base/glib_signal.h"
#include "platform/ui/gtk_page_widgets.h"
#include "platform/ui/gtk_placement.h"
#include "platform/ui/page_window.h"

namespace velmiro::platform::ui {
namespace {

using page::append;
using page::applicationIcon;
using page::box;
using page::fileIcon;
using page::label;
using page::symbolImage;

class GtkPageWindow final : public PageWindow {
 public:
  explicit GtkPageWindow(const PageWindowSpec& spec) : width_(spec.width), height_(spec.height) {
    page::installCss();
    // The icon is decoded when a page first shows it: the window is made at
    // every start, and most starts show no page.
    if (spec.appIconPath) appIconPath_ = *spec.appIconPath;
    window_ = GRef<GtkWindow>::sink(GTK_WINDOW(gtk_window_new()));
    GtkWindow* window = window_.get();
    gtk_window_set_title(window, spec.title.c_str());
    gtk::guardActivationKeys(window);
    // Without a compositor GTK frames its own decoration for resizing; this
    // window does not resize.
    gtk_widget_add_css_class(GTK_WIDGET(window), "vm-window");
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_hide_on_close(window, FALSE);
    // An empty title bar: GTK draws the decoration, and the real header bar
    // lies over the content.
    GtkWidget* dummy = box(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_visible(dummy, FALSE);
    gtk_window_set_titlebar(window, dummy);

    GtkWidget* overlay = gtk_overlay_new();
    gtk_widget_add_css_class(overlay, "vm-page");
    handle_ = gtk_window_handle_new();
    gtk_overlay_set_child(GTK_OVERLAY(overlay), handle_);
    GtkWidget* header = gtk_header_bar_new();
    gtk_widget_add_css_class(header, "vm-titlebar");
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(header), ":close");
    gtk_header_bar_set_title_widget(GTK_HEADER_BAR(header), box(GTK_ORIENTATION_HORIZONTAL, 0));
    gtk_widget_set_valign(header, GTK_ALIGN_START);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), header);
    gtk_window_set_child(window, overlay);
    setContentHeight(height_);

    closeRequest_ = ScopedSignal(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                                   static_cast<GtkPageWindow*>(data)->closeRequested();
                                   return TRUE;  // the owner decides
                                 }),
                                 this);
    GtkEventController* shortcuts = gtk_shortcut_controller_new();
    gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(shortcuts), GTK_SHORTCUT_SCOPE_GLOBAL);
    GtkShortcutAction* escape = gtk_callback_action_new(
        +[](GtkWidget*, GVariant*, gpointer data) -> gboolean {
          static_cast<GtkPageWindow*>(data)->closeRequested();
          return TRUE;
        },
        this, nullptr);
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(shortcuts),
                                         gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                                                          escape));
    gtk_widget_add_controller(GTK_WIDGET(window), shortcuts);

    auto group = GRef<GSimpleActionGroup>::adopt(g_simple_action_group_new());
    auto choose = GRef<GSimpleAction>::adopt(g_simple_action_new("choose", G_VARIANT_TYPE_INT32));
    g_signal_connect(choose.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* value, gpointer data) {
                       static_cast<GtkPageWindow*>(data)->perform(g_variant_get_int32(value));
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(group.get()), G_ACTION(choose.get()));
    gtk_widget_insert_action_group(GTK_WIDGET(window), "page", G_ACTION_GROUP(group.get()));
  }

  ~GtkPageWindow() override {
    if (fadeTick_) gtk_widget_remove_tick_callback(fadeWidget_, fadeTick_);
    closeRequest_.reset();
    gtk_window_destroy(window_.get());
  }

  void setContentHeight(int height) override {
    height_ = height;
    gtk_widget_set_size_request(handle_, width_, height_);
    gtk_window_set_default_size(window_.get(), width_, height_);
  }

  bool isVisible() const override { return gtk_widget_get_visible(GTK_WIDGET(window_.get())); }

  void present() override {
    // A hidden window is centred: the window manager would put a window shown
    // again anywhere (a corner). Where the desktop places windows, it goes
    // over the main window while that is shown.
    if (!gtk_widget_get_visible(GTK_WIDGET(window_.get()))) {
      placeOverMainWindow(window_.get());
      centreWhenMapped(window_.get());
    }
    gtk_window_present(window_.get());
  }

  void hide() override { gtk_widget_hide(GTK_WIDGET(window_.get())); }

  void render(const PageDescription& page, bool animated) override {
    if (fadeTick_) {
      gtk_widget_remove_tick_callback(fadeWidget_, fadeTick_);
      fadeTick_ = 0;
    }
    GtkWidget* root = box(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_margin_top(root, 28);
    gtk_widget_set_margin_bottom(root, 28);

    GtkWidget* content = box(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_halign(content, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(content, GTK_ALIGN_CENTER);
    gtk_widget_set_vexpand(content, TRUE);
    gtk_widget_set_margin_top(content, 20);
    gtk_widget_set_margin_bottom(content, 20);
    gtk_widget_set_margin_start(content, 40);
    gtk_widget_set_margin_end(content, 40);
    buildContent(content, page);
    gtk_box_append(GTK_BOX(root), content);

    GtkWidget* bottom = box(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_halign(bottom, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(bottom, GTK_ALIGN_END);
    buildBottom(bottom, page);
    gtk_box_append(GTK_BOX(root), bottom);

    gtk_window_handle_set_child(GTK_WINDOW_HANDLE(handle_), root);
    if (animated) fadeIn(root);
  }

 private:
  void closeRequested() {
    if (onClose) onClose();
  }
  void perform(int action) {
    if (onAction) onAction(action);
  }

  // The app's icon, or null when there is none or its file does not load (then
  // it is not tried again).
  GdkTexture* appIcon() {
    if (!appIconPath_.empty() && !appIconTried_) {
      appIconTried_ = true;
      auto file = GRef<GFile>::adopt(g_file_new_for_path(appIconPath_.c_str()));
      appIcon_ = GRef<GdkTexture>::adopt(gdk_texture_new_from_file(file.get(), nullptr));
    }
    return appIcon_.get();
  }

  GtkWidget* imageOf(const PageImage& image, int size) {
    if (image.kind == PageImage::Kind::symbol) return symbolImage(image.name, size, {});
    GtkWidget* view = gtk_image_new();
    switch (image.kind) {
      case PageImage::Kind::none:
      case PageImage::Kind::symbol:
        break;
      case PageImage::Kind::appIcon:
        if (GdkTexture* icon = appIcon()) gtk_image_set_from_paintable(GTK_IMAGE(view), GDK_PAINTABLE(icon));
        break;
      case PageImage::Kind::application:
      case PageImage::Kind::file: {
        auto icon = image.kind == PageImage::Kind::file ? fileIcon(image.name) : applicationIcon(image.name);
        if (icon) gtk_image_set_from_gicon(GTK_IMAGE(view), icon.get());
        break;
      }
    }
    gtk_image_set_pixel_size(GTK_IMAGE(view), size);
    gtk_widget_set_size_request(view, size, size);
    return view;
  }

  GtkWidget* hero(const PageDescription& page) {
    switch (page.hero) {
      case PageDescription::Hero::pair: {
        GtkWidget* row = box(GTK_ORIENTATION_HORIZONTAL, 16);
        gtk_box_append(GTK_BOX(row), imageOf(page.heroA, 84));
        GtkWidget* arrow = symbolImage("arrow.right", 18, {"vm-tertiary"});
        gtk_box_append(GTK_BOX(row), arrow);
        gtk_box_append(GTK_BOX(row), imageOf(page.heroB, 84));
        gtk_widget_set_halign(row, GTK_ALIGN_CENTER);
        return row;
      }
      case PageDescription::Hero::symbol: {
        int s = page.permissions ? 64 : 84;
        GtkWidget* tile = box(GTK_ORIENTATION_VERTICAL, 0);
        gtk_widget_add_css_class(tile, s == 64 ? "vm-hero-64" : "vm-hero-84");
        gtk_widget_set_size_request(tile, s, s);
        gtk_widget_set_halign(tile, GTK_ALIGN_CENTER);
        GtkWidget* icon = symbolImage(page.heroSymbol, static_cast<int>(std::lround(0.44 * s)), {"vm-accent"});
        gtk_widget_set_vexpand(icon, TRUE);
        gtk_box_append(GTK_BOX(tile), icon);
        return tile;
      }
      case PageDescription::Hero::success: {
        GtkWidget* tile = box(GTK_ORIENTATION_VERTICAL, 0);
        gtk_widget_add_css_class(tile, "vm-success-hero");
        gtk_widget_set_size_request(tile, 84, 84);
        gtk_widget_set_halign(tile, GTK_ALIGN_CENTER);
        GtkWidget* icon = symbolImage("checkmark", 37, {"vm-white"});
        gtk_widget_set_vexpand(icon, TRUE);
        gtk_box_append(GTK_BOX(tile), icon);
        return tile;
      }
      case PageDescription::Hero::app:
        break;
    }
    GtkWidget* view = imageOf(PageImage{PageImage::Kind::appIcon, {}}, 112);
    gtk_widget_set_halign(view, GTK_ALIGN_CENTER);
    return view;
  }

  GtkWidget* button(const std::string& title, std::optional<int> action, bool enabled = true) {
    GtkWidget* b = gtk_button_new_with_label(title.c_str());
    gtk_widget_set_sensitive(b, enabled && action.has_value());
    if (action) {
      g_object_set_data(G_OBJECT(b), "vm-action", GINT_TO_POINTER(*action + 1));
      g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton* self, gpointer data) {
                         int n = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(self), "vm-action")) - 1;
                         static_cast<GtkPageWindow*>(data)->perform(n);
                       }),
                       this);
    }
    return b;
  }

  GtkWidget* link(const PageLink& l, const char* colour) {
    GtkWidget* b = button(l.title, l.action, l.enabled);
    gtk_widget_add_css_class(b, "flat");
    gtk_widget_add_css_class(b, "vm-flat");
    gtk_widget_add_css_class(b, "vm-13");
    gtk_widget_add_css_class(b, colour);
    if (!l.tooltip.empty()) gtk_widget_set_tooltip_text(b, l.tooltip.c_str());
    return b;
  }

  GtkWidget* permissionList(const PagePermissions& permissions) {
    GtkWidget* list = box(GTK_ORIENTATION_VERTICAL, 8);
    for (const auto& row : permissions.rows) {
      GtkWidget* card = box(GTK_ORIENTATION_HORIZONTAL, 12);
      gtk_widget_add_css_class(card, "vm-card");
      gtk_widget_set_size_request(card, 420, -1);
      gtk_widget_set_halign(card, GTK_ALIGN_CENTER);
      // The row's insets inside the card.
      GtkWidget* badge = box(GTK_ORIENTATION_VERTICAL, 0);
      gtk_widget_add_css_class(badge, row.granted ? "vm-badge-granted" : "vm-badge");
      gtk_widget_set_size_request(badge, 32, 32);
      gtk_widget_set_valign(badge, GTK_ALIGN_CENTER);
      gtk_widget_set_margin_start(badge, 12);
      gtk_widget_set_margin_top(badge, 10);
      gtk_widget_set_margin_bottom(badge, 10);
      GtkWidget* badgeIcon = symbolImage(row.symbol, 14, {row.granted ? "vm-success" : "vm-accent"});
      gtk_widget_set_vexpand(badgeIcon, TRUE);
      gtk_box_append(GTK_BOX(badge), badgeIcon);
      gtk_box_append(GTK_BOX(card), badge);

      GtkWidget* text = box(GTK_ORIENTATION_VERTICAL, 2);
      gtk_widget_set_valign(text, GTK_ALIGN_CENTER);
      GtkWidget* titleRow = box(GTK_ORIENTATION_HORIZONTAL, 6);
      gtk_box_append(GTK_BOX(titleRow), label(row.title, {"vm-13s"}));
      if (row.optional) gtk_box_append(GTK_BOX(titleRow), label("Optional", {"vm-11", "vm-tertiary"}));
      gtk_box_append(GTK_BOX(text), titleRow);
      GtkWidget* detail = label(row.detail, {"vm-11-5", "vm-secondary"});
      gtk_widget_set_halign(detail, GTK_ALIGN_START);
      gtk_box_append(GTK_BOX(text), detail);
      gtk_box_append(GTK_BOX(card), text);

      GtkWidget* spacer = box(GTK_ORIENTATION_HORIZONTAL, 0);
      gtk_widget_set_hexpand(spacer, TRUE);
      gtk_box_append(GTK_BOX(card), spacer);

      GtkWidget* control = nullptr;
      switch (row.control) {
        case PagePermissionRow::Control::allowed:
          control = box(GTK_ORIENTATION_HORIZONTAL, 5);
          gtk_box_append(GTK_BOX(control), symbolImage("checkmark.circle.fill", 15, {"vm-success"}));
          gtk_box_append(GTK_BOX(control), label("Allowed", {"vm-12-5", "vm-secondary"}));
          break;
        case PagePermissionRow::Control::unavailable:
          control = label("Unavailable", {"vm-12-5", "vm-tertiary"});
          break;
        case PagePermissionRow::Control::button:
          control = button(row.buttonTitle, row.action, row.buttonEnabled);
          if (row.buttonAccent) gtk_widget_add_css_class(control, "suggested-action");
          break;
      }
      gtk_widget_set_valign(control, GTK_ALIGN_CENTER);
      gtk_widget_set_margin_end(control, 12);
      gtk_box_append(GTK_BOX(card), control);
      gtk_box_append(GTK_BOX(list), card);
    }
    if (permissions.help) {
      GtkWidget* help = label(*permissions.help, {"vm-12", "vm-secondary"}, true);
      append(list, help, 14 - 8);
      GtkWidget* links = box(GTK_ORIENTATION_HORIZONTAL, 16);
      gtk_widget_set_halign(links, GTK_ALIGN_CENTER);
      for (const auto& l : permissions.helpLinks) gtk_box_append(GTK_BOX(links), link(l, "vm-link"));
      gtk_box_append(GTK_BOX(list), links);
    }
    return list;
  }

  void buildContent(GtkWidget* content, const PageDescription& page) {
    gtk_box_append(GTK_BOX(content), hero(page));
    GtkWidget* title = label(page.title, {"vm-26b"});
    gtk_widget_set_halign(title, GTK_ALIGN_CENTER);
    append(content, title, page.permissions ? 20 : 28);
    GtkWidget* subtitle = label(page.subtitle, {"vm-14", "vm-secondary"}, true);
    gtk_widget_set_halign(subtitle, GTK_ALIGN_CENTER);
    append(content, subtitle, 8);
    if (!page.bullets.empty()) {
      GtkWidget* bullets = box(GTK_ORIENTATION_VERTICAL, 12);
      gtk_widget_set_halign(bullets, GTK_ALIGN_CENTER);
      for (const auto& b : page.bullets) {
        GtkWidget* row = box(GTK_ORIENTATION_HORIZONTAL, 10);
        GtkWidget* icon = symbolImage(b.symbol, 15, {"vm-accent"});
        gtk_widget_set_size_request(icon, 22, -1);
        gtk_box_append(GTK_BOX(row), icon);
        gtk_box_append(GTK_BOX(row), label(b.text, {"vm-13-5"}));
        gtk_box_append(GTK_BOX(bullets), row);
      }
      append(content, bullets, 28);
    }
    if (page.permissions) {
      GtkWidget* list = permissionList(*page.permissions);
      gtk_widget_set_halign(list, GTK_ALIGN_CENTER);
      append(content, list, 22);
    }
    if (page.status || page.busy) {
      GtkWidget* status = box(GTK_ORIENTATION_HORIZONTAL, 8);
      gtk_widget_set_halign(status, GTK_ALIGN_CENTER);
      if (page.busy) {
        GtkWidget* spinner = gtk_spinner_new();
        gtk_spinner_start(GTK_SPINNER(spinner));
        gtk_box_append(GTK_BOX(status), spinner);
      }
      if (page.status) {
        GtkWidget* text = label(*page.status, {"vm-12-5", page.statusIsError ? "vm-error" : "vm-secondary"}, true);
        // As wide as its text, up to 400, so the spinner sits beside it.
        gtk_widget_set_size_request(text, -1, -1);
        gtk_label_set_max_width_chars(GTK_LABEL(text), 64);
        gtk_box_append(GTK_BOX(status), text);
      }
      append(content, status, 20);
    }
  }

  void buildBottom(GtkWidget* bottom, const PageDescription& page) {
    gtk_window_set_default_widget(window_.get(), nullptr);
    if (page.primary) {
      GtkWidget* primary = button(page.primary->title, page.primary->action);
      gtk_widget_add_css_class(primary, "vm-primary");
      gtk_widget_add_css_class(primary, "suggested-action");
      gtk_widget_set_halign(primary, GTK_ALIGN_CENTER);
      gtk_box_append(GTK_BOX(bottom), primary);
      // Return presses it, but only while it has an action.
      if (page.primary->action) gtk_window_set_default_widget(window_.get(), primary);
    }
    if (page.browserMenu || !page.links.empty()) {
      GtkWidget* row = box(GTK_ORIENTATION_HORIZONTAL, 20);
      gtk_widget_set_halign(row, GTK_ALIGN_CENTER);
      if (page.browserMenu) gtk_box_append(GTK_BOX(row), browserMenu(*page.browserMenu));
      for (const auto& l : page.links) gtk_box_append(GTK_BOX(row), link(l, "vm-secondary"));
      gtk_box_append(GTK_BOX(bottom), row);
    }
    if (page.footer) {
      GtkWidget* footer = link(*page.footer, "vm-error");
      gtk_widget_set_halign(footer, GTK_ALIGN_CENTER);
      gtk_box_append(GTK_BOX(bottom), footer);
    }
    if (page.progress) {
      GtkWidget* dots = box(GTK_ORIENTATION_HORIZONTAL, 6);
      gtk_widget_set_halign(dots, GTK_ALIGN_CENTER);
      for (int i = 0; i < 4; ++i) {
        GtkWidget* dot = box(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_add_css_class(dot, "vm-dot");
        if (i <= *page.progress) gtk_widget_add_css_class(dot, "vm-on");
        gtk_widget_set_size_request(dot, i == *page.progress ? 18 : 6, 6);
        gtk_widget_set_valign(dot, GTK_ALIGN_CENTER);
        gtk_box_append(GTK_BOX(dots), dot);
      }
      append(bottom, dots, 22 - 12);
    }
  }

  GtkWidget* browserMenu(const PageBrowserMenu& m) {
    auto menu = GRef<GMenu>::adopt(g_menu_new());
    auto browsers = GRef<GMenu>::adopt(g_menu_new());
    for (const auto& item : m.items) {
      auto entry = GRef<GMenuItem>::adopt(g_menu_item_new(item.name.c_str(), nullptr));
      g_menu_item_set_action_and_target_value(entry.get(), "page.choose", g_variant_new_int32(item.action));
      if (auto icon = applicationIcon(item.application)) g_menu_item_set_icon(entry.get(), icon.get());
      g_menu_append_item(browsers.get(), entry.get());
    }
    g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(browsers.get()));
    auto last = GRef<GMenu>::adopt(g_menu_new());
    auto copy = GRef<GMenuItem>::adopt(g_menu_item_new(m.lastTitle.c_str(), nullptr));
    g_menu_item_set_action_and_target_value(copy.get(), "page.choose", g_variant_new_int32(m.lastAction));
    g_menu_append_item(last.get(), copy.get());
    g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(last.get()));

    GtkWidget* button = gtk_menu_button_new();
    gtk_menu_button_set_label(GTK_MENU_BUTTON(button), m.title.c_str());
    gtk_menu_button_set_has_frame(GTK_MENU_BUTTON(button), FALSE);
    gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(button), G_MENU_MODEL(menu.get()));
    gtk_widget_add_css_class(button, "vm-13");
    return button;
  }

  void fadeIn(GtkWidget* widget) {
    gtk_widget_set_opacity(widget, 0);
    fadeWidget_ = widget;
    fadeStart_ = 0;
    fadeTick_ = gtk_widget_add_tick_callback(
        widget,
        +[](GtkWidget* w, GdkFrameClock* clock, gpointer data) -> gboolean {
          auto* self = static_cast<GtkPageWindow*>(data);
          gint64 now = gdk_frame_clock_get_frame_time(clock);
          if (!self->fadeStart_) self->fadeStart_ = now;
          double t = std::min(1.0, static_cast<double>(now - self->fadeStart_) / 220000.0);
          gtk_widget_set_opacity(w, t);
          if (t < 1.0) return G_SOURCE_CONTINUE;
          self->fadeTick_ = 0;
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  int width_;
  int height_;
  GRef<GtkWindow> window_;
  ScopedSignal closeRequest_;
  GtkWidget* handle_ = nullptr;
  std::string appIconPath_;
  bool appIconTried_ = false;
  GRef<GdkTexture> appIcon_;
  GtkWidget* fadeWidget_ = nullptr;
  guint fadeTick_ = 0;
  gint64 fadeStart_ = 0;
};

}  // namespace

std::unique_ptr<PageWindow> makeGtkPageWindow(const PageWindowSpec& spec) {
  return std::make_unique<GtkPageWindow>(spec);
}

}  // namespace velmiro::platform::ui
