// What input to other apps must know of the person's own keyboard and pointer.
#pragma once

#include <memory>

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
// The wlroots desktop's input: no client's keyboard grab can be seen there.
std::unique_ptr<Input> makeWaylandInput();

}  // namespace velmiro::platform::input
