#include "platform/ui/testing/styles.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "base/glib_ptr.h"

namespace velmiro::platform::ui::testing {
namespace {

double channel(std::uint8_t value) {
  double c = value / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const std::uint8_t* p) {
  return 0.2126 * channel(p[0]) + 0.7152 * channel(p[1]) + 0.0722 * channel(p[2]);
}

void collectLabels(GtkWidget* widget, std::vector<GtkWidget*>& labels) {
  if (!gtk_widget_get_mapped(widget) || !gtk_widget_is_sensitive(widget)) return;
  if (GTK_IS_LABEL(widget)) labels.push_back(widget);
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    collectLabels(child, labels);
  }
}

}  // namespace

const char* nameOf(Style style) { return style == Style::dark ? "dark" : "light"; }

void useStyle(Style style) {
  g_setenv("GTK_THEME", style == Style::dark ? "Adwaita:dark" : "Adwaita", TRUE);
  // GTK reads GTK_THEME again whenever the theme setting changes.
  GtkSettings* settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-theme-name", style == Style::dark ? "Adwaita-dark" : "Adwaita", nullptr);
  g_object_set(settings, "gtk-theme-name", "Adwaita", nullptr);
}

bool Picture::save(const std::string& path) const {
  auto bytes = GBytesPtr(g_bytes_new(rgba.data(), rgba.size()));
  auto texture = GRef<GdkTexture>::adopt(
      gdk_memory_texture_new(width, height, GDK_MEMORY_R8G8B8A8, bytes.get(), static_cast<gsize>(width) * 4));
  return gdk_texture_save_to_png(texture.get(), path.c_str());
}

std::optional<Picture> draw(GtkWidget* window) {
  int width = gtk_widget_get_width(window);
  int height = gtk_widget_get_height(window);
  GtkNative* native = gtk_widget_get_native(window);
  if (width <= 0 || height <= 0 || !native) return std::nullopt;
  GskRenderer* renderer = gtk_native_get_renderer(native);
  if (!renderer) return std::nullopt;
  auto paintable = GRef<GdkPaintable>::adopt(gtk_widget_paintable_new(window));
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable.get(), GDK_SNAPSHOT(snapshot), width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  if (!node) return std::nullopt;
  graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  auto texture = GRef<GdkTexture>::adopt(gsk_renderer_render_texture(renderer, node, &area));
  gsk_render_node_unref(node);
  if (!texture) return std::nullopt;
  Picture picture;
  picture.width = gdk_texture_get_width(texture.get());
  picture.height = gdk_texture_get_height(texture.get());
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(picture.width) * picture.height * 4);
  gdk_texture_download(texture.get(), bgra.data(), static_cast<gsize>(picture.width) * 4);
  picture.rgba.resize(bgra.size());
  // Cairo's layout: premultiplied B, G, R, A in memory on a little-endian host.
  for (std::size_t i = 0; i < bgra.size(); i += 4) {
    std::uint8_t a = bgra[i + 3];
    auto straight = [a](std::uint8_t v) { return a ? static_cast<std::uint8_t>(std::min(255, v * 255 / a)) : 0; };
    picture.rgba[i] = straight(bgra[i + 2]);
    picture.rgba[i + 1] = straight(bgra[i + 1]);
    picture.rgba[i + 2] = straight(bgra[i]);
    picture.rgba[i + 3] = a;
  }
  return picture;
}

std::vector<LabelContrast> labelContrasts(GtkWidget* window, const Picture& picture) {
  std::vector<GtkWidget*> labels;
  collectLabels(window, labels);
  std::vector<LabelContrast> out;
  for (GtkWidget* label : labels) {
    const char* text = gtk_label_get_text(GTK_LABEL(label));
    if (!text || !*text) continue;
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(label, window, &bounds)) continue;
    int x0 = std::max(0, static_cast<int>(bounds.origin.x));
    int y0 = std::max(0, static_cast<int>(bounds.origin.y));
    int x1 = std::min(picture.width, static_cast<int>(bounds.origin.x + bounds.size.width));
    int y1 = std::min(picture.height, static_cast<int>(bounds.origin.y + bounds.size.height));
    if (x1 <= x0 || y1 <= y0) continue;
    // The background is the colour most of the label's box has; the text the
    // one that differs from it most.
    std::map<std::uint32_t, int> counts;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const std::uint8_t* p = &picture.rgba[(static_cast<std::size_t>(y) * picture.width + x) * 4];
        counts[(p[0] << 16) | (p[1] << 8) | p[2]]++;
      }
    }
    auto background = std::max_element(counts.begin(), counts.end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; })->first;
    std::uint8_t bg[3] = {static_cast<std::uint8_t>(background >> 16), static_cast<std::uint8_t>(background >> 8),
                          static_cast<std::uint8_t>(background)};
    double lb = luminance(bg);
    double best = lb;
    for (const auto& [colour, count] : counts) {
      std::uint8_t c[3] = {static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
                           static_cast<std::uint8_t>(colour)};
      double l = luminance(c);
      if (std::abs(l - lb) > std::abs(best - lb)) best = l;
    }
    double ratio = (std::max(lb, best) + 0.05) / (std::min(lb, best) + 0.05);
    out.push_back({text, ratio});
  }
  return out;
}

double meanLuminance(const Picture& picture) {
  if (picture.rgba.empty()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < picture.rgba.size(); i += 4) sum += luminance(&picture.rgba[i]);
  return sum / (picture.rgba.size() / 4);
}

std::string screenshotFolder() {
  const char* chosen = g_getenv("VELMIRO_SCREENSHOTS");
  std::string folder = chosen && *chosen ? chosen : "screenshots";
  g_mkdir_with_parents(folder.c_str(), 0755);
  return folder;
}

}  // namespace velmiro::platform::ui::testing
