#include <unistd.h>

#include "platform/input/activation.h"
#include "platform/x11/ewmh.h"
#include "platform/x11/x11.h"

namespace velmiro::platform::input {
namespace {

namespace ewmh = x11::ewmh;

class X11Activation final : public Activation {
 public:
  bool available() override {
    Display* display = x11::sharedDisplay();
    return display && ewmh::supports(display, &ewmh::Atoms::activeWindow);
  }

  std::optional<Front> front() override {
    Display* display = x11::sharedDisplay();
    if (!display) return std::nullopt;
    auto window = ewmh::activeWindow(display);
    if (!window) return std::nullopt;
    auto owner = ewmh::wmPid(display, *window);
    if (!owner) return std::nullopt;
    return Front{*window, static_cast<pid_t>(*owner)};
  }

  void focus(std::uint32_t window) override {
    Display* display = x11::sharedDisplay();
    if (!display || window == 0) return;
    // A window that went away in between only fails this request.
    x11::ErrorTrap trap(display);
    XSetInputFocus(display, static_cast<Window>(window), RevertToParent, CurrentTime);
    trap.failed();
  }

  bool onScreen(std::uint32_t id) override {
    Display* display = x11::sharedDisplay();
    if (!display || id == 0) return false;
    auto window = static_cast<Window>(id);
    x11::ErrorTrap trap(display);
    XWindowAttributes attributes{};
    Status read = XGetWindowAttributes(display, window, &attributes);
    if (trap.failed() || !read || attributes.map_state != IsViewable) return false;
    auto desktop = ewmh::wmDesktop(display, id);
    auto current = ewmh::currentDesktop(display);
    if (desktop && current && *desktop != ewmh::kAllDesktops && *desktop != *current) return false;
    return !ewmh::hasState(display, id, &ewmh::Atoms::stateHidden);
  }

  PersonInput person() override {
    PersonInput hands;
    Display* display = x11::sharedDisplay();
    if (!display) return hands;
    Window root = DefaultRootWindow(display), rootReturn = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (XQueryPointer(display, root, &rootReturn, &child, &x, &y, &wx, &wy, &mask)) {
      hands.buttonHeld = (mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask)) != 0;
      // Caps Lock and Num Lock are latched, not held.
      hands.modifierHeld = (mask & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask)) != 0;
    }
    hands.idleSeconds = x11::idleSeconds(display);
    return hands;
  }

};

}  // namespace

std::unique_ptr<Activation> makeX11Activation() { return std::make_unique<X11Activation>(); }

}  // namespace velmiro::platform::input
