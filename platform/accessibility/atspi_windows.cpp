#include "platform/accessibility/atspi_windows.h"

#include "platform/accessibility/window_system.h"

#include <cmath>
#include <set>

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
  if (c.shadowsOutside) {
    double dw = w - c.client.width;
    double dh = h - c.client.height;
    bool shadows = dw > -kTolerance && dh > -kTolerance;
    // A toolkit that draws its own title bar and borders inside the frame
    // (Qt on GNOME) measures from inside them: its extents are the smaller.
    bool decorated = dw < kTolerance && dh < kTolerance;
    return (shadows || decorated) && std::abs(dw) <= 2 * kLargestMargin && std::abs(dh) <= 2 * kLargestMargin;
  }
  if (c.gtkFrameExtents) {
    const Insets& m = *c.gtkFrameExtents;
    return near(c.client.width - m.left - m.right, w) && near(c.client.height - m.top - m.bottom, h);
  }
  double dw = c.client.width - w;
  double dh = c.client.height - h;
  return dw > -kTolerance && dh > -kTolerance && dw <= 2 * kLargestMargin && dh <= 2 * kLargestMargin;
}

bool agrees(const ClientWindow& c, const Rect& extents, bool gtk4) {
  if (gtk4) return gtk4Agrees(c, extents);
  if (sameRect(extents, c.client)) return true;
  return c.frameExtents && sameRect(extents, grown(c.client, *c.frameExtents));
}

// Keeps the candidates that pass the test, unless none would.
template <class Test>
void narrow(std::set<std::size_t>& candidates, Test test) {
  std::set<std::size_t> kept;
  for (auto k : candidates) {
    if (test(k)) kept.insert(k);
  }
  if (!kept.empty()) candidates = std::move(kept);
}

}  // namespace

std::vector<std::optional<std::size_t>> pairWindows(const std::vector<TopLevelObject>& objects,
                                                    const std::vector<ClientWindow>& clients, bool gtk4) {
  std::vector<std::optional<std::size_t>> pairs(objects.size());
  auto titled = [&](std::size_t o, std::size_t k) { return clients[k].title.value_or("") == objects[o].name; };
  // The compositor's title may add the app's name to the window's own (Qt on
  // Wayland: "Save File — KWrite" for "Save File").
  auto titledBy = [&](std::size_t o, std::size_t k) {
    return !objects[o].name.empty() && clients[k].title.value_or("").starts_with(objects[o].name);
  };
  auto sameActive = [&](std::size_t o, std::size_t k) { return clients[k].active == objects[o].active; };

  // The clients each object's geometry agrees with, narrowed by title and then
  // by the active state.
  std::vector<std::set<std::size_t>> candidates(objects.size());
  for (std::size_t o = 0; o < objects.size(); ++o) {
    if (!objects[o].extents) continue;
    for (std::size_t k = 0; k < clients.size(); ++k) {
      if (agrees(clients[k], *objects[o].extents, gtk4)) candidates[o].insert(k);
    }
    narrow(candidates[o], [&](std::size_t k) { return titled(o, k); });
    narrow(candidates[o], [&](std::size_t k) { return titledBy(o, k); });
    narrow(candidates[o], [&](std::size_t k) { return sameActive(o, k); });
  }

  // A client that only one object can be is that object's; the others give it
  // up, which may leave them one client in turn. Objects that can only be the
  // same client are told apart by title, then by the active state, or not at
  // all.
  std::set<std::size_t> taken;
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t k = 0; k < clients.size(); ++k) {
      if (taken.count(k)) continue;
      std::set<std::size_t> claimants;
      for (std::size_t o = 0; o < objects.size(); ++o) {
        if (!pairs[o] && candidates[o] == std::set<std::size_t>{k}) claimants.insert(o);
      }
      if (claimants.empty()) continue;
      if (claimants.size() > 1) {
        narrow(claimants, [&](std::size_t o) { return objects[o].shown; });
        narrow(claimants, [&](std::size_t o) { return titled(o, k); });
        narrow(claimants, [&](std::size_t o) { return titledBy(o, k); });
        narrow(claimants, [&](std::size_t o) { return sameActive(o, k); });
      }
      taken.insert(k);
      changed = true;
      if (claimants.size() == 1) pairs[*claimants.begin()] = k;
      for (auto& c : candidates) c.erase(k);
    }
  }

  // One window shown and one client: they are the same, whatever the title
  // (gtk3-widget-factory leaves its window's name empty) or the geometry says.
  std::size_t shown = 0;
  std::optional<std::size_t> only;
  bool anyPaired = false;
  for (std::size_t o = 0; o < objects.size(); ++o) {
    anyPaired = anyPaired || pairs[o].has_value();
    if (objects[o].shown) {
      ++shown;
      only = o;
    }
  }
  if (shown == 1 && clients.size() == 1 && !anyPaired) pairs[*only] = 0;
  return pairs;
}

Point gtk4Origin(const ClientWindow& client, const Size& windowSize) {
  if (client.gtkFrameExtents) {
    return {client.client.x + client.gtkFrameExtents->left, client.client.y + client.gtkFrameExtents->top};
  }
  return {client.client.x + (client.client.width - windowSize.width) / 2,
          client.client.y + (client.client.height - windowSize.height) / 2};
}

WindowMatch WindowSystem::matchOf(const ClientWindow& client, const TopLevelObject& object, bool gtk4) {
  WindowMatch match;
  match.number = client.id;
  if (gtk4 && object.extents) {
    match.origin = gtk4Origin(client, Size{object.extents->standardWidth(), object.extents->standardHeight()});
  }
  return match;
}

}  // namespace velmiro::platform::accessibility::atspi
