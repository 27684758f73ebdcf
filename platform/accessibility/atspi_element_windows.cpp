// An app's top-level objects as windows: which of them the display server
// shows as a client window, where that window is, and the shadows a toolkit
// draws around it.
#include <algorithm>
#include <set>

#include "platform/accessibility/atspi_element.h"
#include "platform/accessibility/atspi_roles.h"

namespace velmiro::platform::accessibility::atspi {

std::shared_ptr<WindowPlace> AtspiElement::placeOf() {
  auto place = node_.window;
  if (!place) return nullptr;
  if (place->resolved) return place;
  auto now = std::chrono::steady_clock::now();
  if (place->lastTry != std::chrono::steady_clock::time_point{} &&
      now - place->lastTry < std::chrono::milliseconds(100)) {
    return place;
  }
  place->lastTry = now;
  // The window is the node the place was made for: the child of the app that
  // this node descends from. Find it through the parents when needed.
  if (place->path.empty()) {
    std::string windowPath = node_.path;
    if (node_.parentPath != std::optional<std::string>(kRootPath)) {
      std::string path = node_.path;
      std::set<std::string> passed{path};
      for (int guard = 0; guard < 100; ++guard) {
        auto parent = referenceProperty(*sendTo(path, getProperty(kAccessible, "Parent")));
        std::string parentPath = parent ? parent->second : std::string();
        // Parents that lead round in a circle never reach the window.
        if (parentPath.empty() || parentPath == ATSPI_DBUS_PATH_NULL || !passed.insert(parentPath).second) {
          return place;
        }
        if (parentPath == kRootPath) break;
        path = parentPath;
      }
      windowPath = path;
    }
    place->path = windowPath;
  }
  auto match = pairedWindow(place->path);
  if (!match) return place;
  place->resolved = true;
  place->number = match->number;
  if (node_.app->windowCoordinates && match->origin) {
    place->origin = *match->origin;
    // Client-side shadows around the window: its extents start that far
    // before the frame, on the left and the top.
    if (match->overhang.width > 0 || match->overhang.height > 0) {
      Point shadow = shadowOffset(place->path, match->overhang);
      place->origin->x -= shadow.x;
      place->origin->y -= shadow.y;
    }
  }
  return place;
}

bool AtspiElement::actsAsWindow(int role) {
  if (isWindowRole(role)) return true;
  return node_.parentPath == std::optional<std::string>(kRootPath) && pairedWindow(node_.path).has_value();
}

std::optional<WindowMatch> AtspiElement::pairedWindow(const std::string& windowPath) {
  App& app = *node_.app;
  if (auto it = app.windows.find(windowPath); it != app.windows.end()) return it->second;
  auto now = std::chrono::steady_clock::now();
  if (app.windowsPaired != std::chrono::steady_clock::time_point{} &&
      now - app.windowsPaired < std::chrono::milliseconds(100)) {
    return std::nullopt;
  }
  app.windowsPaired = now;
  pairAppWindows();
  if (auto it = app.windows.find(windowPath); it != app.windows.end()) return it->second;
  return std::nullopt;
}

// Every top-level object of the app with its name, extents and states, asked
// for at once, paired with the process's client windows.
void AtspiElement::pairAppWindows() {
  App& app = *node_.app;
  auto children = sendTo(kRootPath, getChildren());
  struct Asked {
    std::string path;
    ReplyRef name, extents, states;
  };
  std::vector<Asked> asked;
  float t = timeout();
  for (const auto& [bus, path] : referencesOf(*children)) {
    if (bus != app.bus) continue;
    asked.push_back({path, backend_->send(bus, path, getProperty(kAccessible, "Name"), t),
                     backend_->send(bus, path, getExtents(), t), backend_->send(bus, path, getState(), t)});
  }
  std::vector<TopLevelObject> objects;
  for (auto& a : asked) {
    backend_->wait(*a.name);
    backend_->wait(*a.extents);
    backend_->wait(*a.states);
    TopLevelObject o;
    o.name = stringProperty(*a.name).value_or("");
    o.extents = extentsOf(*a.extents);
    auto states = statesOf(*a.states).value_or(0);
    o.active = hasState(states, ATSPI_STATE_ACTIVE);
    o.shown = hasState(states, ATSPI_STATE_SHOWING) || hasState(states, ATSPI_STATE_VISIBLE);
    objects.push_back(std::move(o));
  }
  auto clients = backend_->windows().clientWindows(pid_);
  auto pairs = pairWindows(objects, clients, app.windowCoordinates);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (!pairs[i]) continue;
    const ClientWindow& client = clients[*pairs[i]];
    bool held = false;  // by another object paired before
    for (const auto& [path, match] : app.windows) held = held || (match.number == client.id && path != asked[i].path);
    if (held) continue;
    app.windows[asked[i].path] = backend_->windows().matchOf(client, objects[i], app.gtk4);
  }
}

// The left and top of the shadows: where the first of the window's children
// start (the drawn window's edge), within the overhang; half the overhang
// when no child tells.
Point AtspiElement::shadowOffset(const std::string& windowPath, Size overhang) {
  Point offset{overhang.width / 2, overhang.height / 2};
  auto children = sendTo(windowPath, getChildren());
  std::vector<ReplyRef> extents;
  for (const auto& [bus, path] : referencesOf(*children)) {
    if (bus == node_.app->bus) extents.push_back(backend_->send(bus, path, getExtents(), timeout()));
  }
  std::optional<Point> least;
  for (auto& reply : extents) {
    backend_->wait(*reply);
    auto r = extentsOf(*reply);
    // Widgets that are not shown answer a far corner and no size.
    if (!r || r->width <= 1 || r->height <= 1 || r->x < 0 || r->y < 0) continue;
    if (!least) least = Point{r->x, r->y};
    least->x = std::min(least->x, r->x);
    least->y = std::min(least->y, r->y);
  }
  if (least && least->x <= overhang.width && least->y <= overhang.height) offset = *least;
  return offset;
}

}  // namespace velmiro::platform::accessibility::atspi
