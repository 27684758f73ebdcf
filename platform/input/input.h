// What input to other apps must know of the person's own keyboard and pointer.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmiro::platform::input {

class Input {
 public:
  virtual ~Input() = default;
  // Whether another client holds the keyboard (a password prompt, a screen
  // locker): keys must not be sent then.
  virtual bool secureInputEnabled() = 0;
  // Whether some client holds the person's keyboard or pointer (an app's
  // open menu or drop-down list takes both); false where that cannot be seen.
  virtual bool inputGrabbed() { return false; }
};

// The X display's input.
std::unique_ptr<Input> makeX11Input();
// A Wayland desktop's input. With `focusedApp` (the process owning the
// window with the keyboard focus), an app's popup that holds the seat is seen
// (inputGrabbed); without it, no client's grab can be seen.
std::unique_ptr<Input> makeWaylandInput(std::function<std::optional<pid_t>()> focusedApp = {});

}  // namespace velmiro::platform::input
