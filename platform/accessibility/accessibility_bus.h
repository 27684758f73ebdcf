// The session's accessibility bus as the rest of the platform reaches it,
// through the same client that reads elements: whether it is there (its
// address), and the apps' top-level objects, for a desktop that tells an
// ordinary program nothing else of its windows (GNOME without the companion).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/geometry/rect.h"

namespace velmiro::platform::accessibility {

// The address the session bus gives for the accessibility bus (org.a11y.Bus,
// which may start the bus first); none when it does not answer in time.
std::optional<std::string> accessibilityBusAddress();

// The session's accessibility setting as toolkits read it: org.a11y.Status
// "IsEnabled" or "ScreenReaderEnabled" on org.a11y.Bus. Both stand for the
// person's lasting settings (the bus writes them into GSettings:
// org.gnome.desktop.interface toolkit-accessibility and
// org.gnome.desktop.a11y.applications screen-reader-enabled), so they are
// read here and never written. None when the bus does not answer in time.
std::optional<bool> appTreesRequested();

// One top-level object of an app on the accessibility bus, as read.
struct AccessibleTopLevel {
  pid_t pid = 0;
  std::string busName;
  std::string path;
  std::optional<std::string> name;  // none for an empty one
  // Its size, at (0, 0): every toolkit measures from its own window on
  // Wayland. None without a size.
  std::optional<Rect> extents;
  bool active = false;
  bool showing = false;
  bool iconified = false;
};

// Every app's top-level objects (the children of each app the registry
// lists), in the registry's order, but those of the process `skip`; none when
// the bus does not answer. The calls are held to the request's deadline
// (platform/dbus/dbus_call.h).
std::optional<std::vector<AccessibleTopLevel>> readTopLevels(std::optional<pid_t> skip);

}  // namespace velmiro::platform::accessibility
