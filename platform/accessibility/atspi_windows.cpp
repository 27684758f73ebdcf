#include "platform/accessibility/atspi_windows.h"

#include <cmath>

namespace velmiro::platform::accessibility::atspi {
namespace {

constexpr double kTolerance = 2.0;
// The largest client-side shadow GTK 4 draws around a window, on one side.
constexpr double kLargestMargin = 100.0;

bool near(double a, double b) { return std::abs(a - b) < kTolerance; }

bool sameRect(const Rect& a, const Rect& b) {
  return near(a.minX(), b.minX()) && near(a.minY(), b.minY()) &&
         near(a.standardWidth(), b.standardWidth()) && near(a.standardHeight(), b.standardHeight());
}

Rect grown(const Rect& r, const Insets& by) {
  return Rect{r.x - by.left, r.y - by.top, r.width + by.left + by.right, r.height + by.top + by.bottom};
}

bool gtk4Agrees(const ClientWindow& c, const Rect& extents) {
  double w = extents.standardWidth();
  double h = extents.standardHeight();
  if (c.gtkFrameExtents) {
    const Insets& m = *c.gtkFrameExtents;
    return near(c.client.width - m.left - m.right, w) && near(c.client.height - m.top - m.bottom, h);
  }
  double dw = c.client.width - w;
  double dh = c.client.height - h;
  return dw > -kTolerance && dh > -kTolerance && dw <= 2 * kLargestMargin && dh <= 2 * kLargestMargin;
}

bool agrees(const ClientWindow& c, const Rect& extents) {
  if (sameRect(extents, c.client)) return true;
  return c.frameExtents && sameRect(extents, grown(c.client, *c.frameExtents));
}

}  // namespace

std::optional<std::size_t> matchClientWindow(const std::vector<ClientWindow>& clients,
                                             const std::string& name, const Rect& extents,
                                             bool gtk4) {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    const auto& c = clients[i];
    if (c.title.value_or("") != name) continue;
    if (!(gtk4 ? gtk4Agrees(c, extents) : agrees(c, extents))) continue;
    if (found) return std::nullopt;  // two windows agree: neither is known to be it
    found = i;
  }
  return found;
}

Point gtk4Origin(const ClientWindow& client, const Size& windowSize) {
  if (client.gtkFrameExtents) {
    return {client.client.x + client.gtkFrameExtents->left, client.client.y + client.gtkFrameExtents->top};
  }
  return {client.client.x + (client.client.width - windowSize.width) / 2,
          client.client.y + (client.client.height - windowSize.height) / 2};
}

}  // namespace velmiro::platform::accessibility::atspi
