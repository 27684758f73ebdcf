#include "platform/input/input.h"
#include "platform/x11/x11.h"

namespace velmiro::platform::input {
namespace {

class X11Input final : public Input {
 public:
  bool secureInputEnabled() override {
    Display* display = x11::sharedDisplay();
    if (!display) return false;
    // A probe: a grab another client holds answers AlreadyGrabbed; a grab that
    // succeeds is given back at once, before any key can reach it.
    int status = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync,
                               CurrentTime);
    if (status == GrabSuccess) {
      XUngrabKeyboard(display, CurrentTime);
      XFlush(display);
      return false;
    }
    return status == AlreadyGrabbed;
  }
};

}  // namespace

std::unique_ptr<Input> makeX11Input() { return std::make_unique<X11Input>(); }

}  // namespace velmiro::platform::input
