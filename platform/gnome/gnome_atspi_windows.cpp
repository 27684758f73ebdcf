#include "platform/gnome/gnome_atspi_windows.h"

#include "base/name_number.h"
#include "platform/dbus/dbus_call.h"
#include "platform/gnome/gnome_bus.h"
#include "platform/gnome/gnome_companion.h"

namespace velmiro::platform::wayland::gnome {

std::uint32_t accessibleWindowId(const std::string& busName, const std::string& path) {
  NameNumber number;
  number.add(busName);
  number.add(std::string(1, '\0'));
  number.add(path);
  return number.number();
}

WindowTree accessibleWindowTree(const std::vector<AccessibleTopLevel>& objects) {
  WindowTree tree;
  tree.placesKnown = false;
  for (const auto& object : objects) {
    if (!object.extents || object.pid <= 0) continue;
    TreeWindow w;
    w.id = accessibleWindowId(object.busName, object.path);
    w.pid = object.pid;
    w.title = object.name;
    w.frame = *object.extents;
    // It covers nothing: where it is on screen is not known.
    w.outer = Rect{};
    w.focused = object.active;
    w.visible = object.showing && !object.iconified;
    w.floating = true;
    w.scratchpad = object.iconified;
    tree.windows.push_back(std::move(w));
  }
  return tree;
}

std::optional<WindowTree> readAccessibleWindows() {
  auto shell = dbus::ownerPid(sessionBus(), "org.gnome.Shell");
  auto objects = accessibility::readTopLevels(shell);
  if (!objects) return std::nullopt;
  return accessibleWindowTree(*objects);
}

std::optional<WindowTree> readGnomeWindows() {
  if (auto tree = readCompanionWindows()) return tree;
  return readAccessibleWindows();
}

}  // namespace velmiro::platform::wayland::gnome
