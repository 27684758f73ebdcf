#include "platform/overlay/panel_paint.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "base/glib_ptr.h"

namespace velmiro::platform::overlay {
namespace {

constexpr double kTipX = 26;        // panel coordinates, y downward from the top
constexpr double kTipY = 26;
constexpr double kAccent[3] = {0.42, 0.33, 0.96};

// Panel points of the arrow, y downward: the tip, then clockwise.
constexpr double kArrow[7][2] = {{0, 0},    {0, 19},    {4.8, 14.6}, {8, 22},
                                 {11.2, 20.6}, {8.1, 13.5}, {14, 13.5}};


}  // namespace

PangoFontDescription* labelFont() {
  static PangoFontDescription* font = [] {
    PangoFontDescription* f = pango_font_description_new();
    pango_font_description_set_family(f, "Sans");
    pango_font_description_set_weight(f, PANGO_WEIGHT_SEMIBOLD);
    pango_font_description_set_absolute_size(f, 12 * PANGO_SCALE);
    return f;
  }();
  return font;
}

double labelWidth(PangoContext* measuring, std::string_view label) {
  auto layout = GRef<PangoLayout>::adopt(pango_layout_new(measuring));
  pango_layout_set_font_description(layout.get(), labelFont());
  pango_layout_set_text(layout.get(), label.data(), static_cast<int>(label.size()));
  PangoRectangle logical{};
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  return static_cast<double>(logical.width) / PANGO_SCALE;
}

namespace {

void arrowPath(cairo_t* cr) {
  cairo_new_path(cr);
  for (const auto& corner : kArrow) cairo_line_to(cr, kTipX + corner[0], kTipY + corner[1]);
  cairo_close_path(cr);
}

struct PillBox {
  double x, y, width, height;
};

PillBox pillBox(double labelWidth) {
  // Frame (39, 10) of size (w + 18) x 20 with the origin at the bottom.
  return {39, kPanelHeight - 10.0 - 20.0, labelWidth + 18, 20};
}

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  cairo_new_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// One box-blur pass of radius r over the n samples `at(0)` .. `at(n - 1)`
// (edges repeat), using `line` as scratch.
template <typename At>
void boxPass(int n, int r, std::vector<int>& line, At at) {
  for (int i = 0; i < n; ++i) line[i] = at(i);
  for (int i = 0; i < n; ++i) {
    int sum = 0;
    for (int k = -r; k <= r; ++k) sum += line[std::clamp(i + k, 0, n - 1)];
    at(i) = static_cast<unsigned char>(sum / (2 * r + 1));
  }
}

// A soft shadow: the shape's silhouette blurred, offset one pixel down.
void paintShadow(cairo_t* cr, double opacity, double radius,
                 const std::function<void(cairo_t*)>& silhouette) {
  CairoSurface mask(cairo_image_surface_create(CAIRO_FORMAT_A8, kPanelWidth, kPanelHeight));
  {
    Cairo m(cairo_create(mask.get()));
    cairo_translate(m.get(), 0, 1);
    silhouette(m.get());
  }
  cairo_surface_flush(mask.get());
  // Three box passes each way approximate a Gaussian blur.
  unsigned char* data = cairo_image_surface_get_data(mask.get());
  int stride = cairo_image_surface_get_stride(mask.get());
  int r = std::max(1, static_cast<int>(std::lround(radius / 2)));
  std::vector<int> line(std::max(kPanelWidth, kPanelHeight));
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < kPanelHeight; ++y) {
      boxPass(kPanelWidth, r, line, [&](int x) -> unsigned char& { return data[y * stride + x]; });
    }
    for (int x = 0; x < kPanelWidth; ++x) {
      boxPass(kPanelHeight, r, line, [&](int y) -> unsigned char& { return data[y * stride + x]; });
    }
  }
  cairo_surface_mark_dirty(mask.get());
  cairo_set_source_rgba(cr, 0, 0, 0, opacity);
  cairo_mask_surface(cr, mask.get(), 0, 0);
}

}  // namespace

// Paints the whole panel into `cr` (cleared first). `blended`: partial opacity
// and shadows are available; otherwise every pixel is either drawn opaque or not
// at all, since the bounding shape keeps exactly the drawn pixels.
void paintPanel(cairo_t* cr, const PanelPicture& picture, bool blended) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_set_antialias(cr, blended ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);

  // The ring, about the tip; scaled as a whole, its line width included.
  double ringAlpha = blended ? picture.ringOpacity : (picture.ringOpacity > 0.3 ? 1 : 0);
  if (ringAlpha > 0 && picture.ringScale > 0) {
    cairo_save(cr);
    cairo_translate(cr, kTipX, kTipY);
    cairo_scale(cr, picture.ringScale, picture.ringScale);
    cairo_new_path(cr);
    cairo_arc(cr, 0, 0, 16, 0, 2 * M_PI);
    cairo_set_line_width(cr, 3);
    cairo_set_source_rgba(cr, kAccent[0], kAccent[1], kAccent[2], ringAlpha);
    cairo_stroke(cr);
    cairo_restore(cr);
  }

  auto arrowSilhouette = [](cairo_t* m) {
    arrowPath(m);
    cairo_set_line_width(m, 1.6);
    cairo_set_line_join(m, CAIRO_LINE_JOIN_ROUND);
    cairo_fill_preserve(m);
    cairo_stroke(m);
  };
  if (blended) paintShadow(cr, 0.35, 2.5, arrowSilhouette);
  arrowPath(cr);
  cairo_set_source_rgb(cr, kAccent[0], kAccent[1], kAccent[2]);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 1.6);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);

  PillBox pill = pillBox(picture.labelWidth);
  if (blended) {
    paintShadow(cr, 0.25, 2, [&](cairo_t* m) {
      roundedRect(m, pill.x, pill.y, pill.width, pill.height, 10);
      cairo_fill(m);
    });
  }
  roundedRect(cr, pill.x, pill.y, pill.width, pill.height, 10);
  cairo_set_source_rgb(cr, kAccent[0], kAccent[1], kAccent[2]);
  cairo_fill(cr);
  // The border lies inside the pill's frame.
  roundedRect(cr, pill.x + 0.6, pill.y + 0.6, pill.width - 1.2, pill.height - 1.2, 10 - 0.6);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 1.2);
  cairo_stroke(cr);

  // The text: frame (9, 3) inside the pill, w x 15, cut with an end ellipsis.
  if (!picture.label.empty() && picture.labelWidth > 0) {
    double textX = pill.x + 9;
    double textY = pill.y + pill.height - 3 - 15;
    cairo_save(cr);
    cairo_rectangle(cr, textX, textY, picture.labelWidth, 15);
    cairo_clip(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    auto layout = GRef<PangoLayout>::adopt(pango_cairo_create_layout(cr));
    pango_layout_set_font_description(layout.get(), labelFont());
    pango_layout_set_text(layout.get(), picture.label.c_str(), static_cast<int>(picture.label.size()));
    pango_layout_set_width(layout.get(), static_cast<int>(picture.labelWidth * PANGO_SCALE));
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    cairo_move_to(cr, textX, textY);
    cairo_set_source_rgb(cr, 1, 1, 1);
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
  }
}

}  // namespace velmiro::platform::overlay
