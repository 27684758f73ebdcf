// How the pointer panel looks, painted with cairo and Pango the same on every
// display server. Private to this folder.
#pragma once

#include <cairo.h>
#include <pango/pango-context.h>
#include <pango/pango-font.h>

#include <memory>
#include <string_view>

#include "platform/overlay/overlay.h"

namespace velmiro::platform::overlay {

// cairo's own reference counts.
struct CairoDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Cairo = std::unique_ptr<cairo_t, CairoDeleter>;
using CairoSurface = std::unique_ptr<cairo_surface_t, CairoDeleter>;

// The label font: Sans semibold at 12 pixels.
PangoFontDescription* labelFont();
// How wide the label is in that font, in pixels, laid out in `measuring`.
double labelWidth(PangoContext* measuring, std::string_view label);

// Paints the whole panel into `cr` (cleared first). `blended`: partial opacity
// and shadows are available; otherwise every pixel is either drawn opaque or not
// at all, since the bounding shape keeps exactly the drawn pixels.
void paintPanel(cairo_t* cr, const PanelPicture& picture, bool blended);

}  // namespace velmiro::platform::overlay
