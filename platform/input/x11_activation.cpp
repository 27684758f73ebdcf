#include <X11/extensions/scrnsaver.h>
#include <unistd.h>

#include "platform/input/activation.h"
#include "platform/x11/x11.h"

namespace velmiro::platform::input {
namespace {

constexpr unsigned long kAllDesktops = 0xFFFFFFFF;

class X11Activation final : public Activation {
 public:
  bool available() override {
    Display* display = x11::sharedDisplay();
    if (!display) return false;
    auto supported = x11::longProperty(display, DefaultRootWindow(display), "_NET_SUPPORTED", XA_ATOM);
    if (!supported) return false;
    Atom active = x11::atom(display, "_NET_ACTIVE_WINDOW");
    for (unsigned long a : *supported) {
      if (a == active) return true;
    }
    return false;
  }

  std::optional<Front> front() override {
    Display* display = x11::sharedDisplay();
    if (!display) return std::nullopt;
    auto active = x11::longProperty(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!active || active->empty() || (*active)[0] == 0) return std::nullopt;
    auto window = static_cast<Window>((*active)[0]);
    x11::ErrorTrap trap(display);
    auto owner = x11::longProperty(display, window, "_NET_WM_PID", XA_CARDINAL);
    if (trap.failed() || !owner || owner->empty()) return std::nullopt;
    return Front{static_cast<std::uint32_t>(window), static_cast<pid_t>((*owner)[0])};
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
    Window root = DefaultRootWindow(display);
    x11::ErrorTrap trap(display);
    XWindowAttributes attributes{};
    Status read = XGetWindowAttributes(display, window, &attributes);
    auto desktop = x11::longProperty(display, window, "_NET_WM_DESKTOP", XA_CARDINAL);
    auto current = x11::longProperty(display, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
    auto state = x11::longProperty(display, window, "_NET_WM_STATE", XA_ATOM);
    if (trap.failed() || !read || attributes.map_state != IsViewable) return false;
    if (desktop && !desktop->empty() && current && !current->empty() && (*desktop)[0] != kAllDesktops &&
        (*desktop)[0] != (*current)[0]) {
      return false;
    }
    if (state) {
      Atom hidden = x11::atom(display, "_NET_WM_STATE_HIDDEN");
      for (unsigned long a : *state) {
        if (a == hidden) return false;
      }
    }
    return true;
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
    int event = 0, error = 0;
    if (XScreenSaverQueryExtension(display, &event, &error)) {
      if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
        if (XScreenSaverQueryInfo(display, root, info)) hands.idleSeconds = static_cast<double>(info->idle) / 1000.0;
        XFree(info);
      }
    }
    return hands;
  }

  std::chrono::nanoseconds uptime() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  }

  void sleep(std::chrono::microseconds duration) override {
    if (duration.count() > 0) usleep(static_cast<useconds_t>(duration.count()));
  }
};

}  // namespace

std::unique_ptr<Activation> makeX11Activation() { return std::make_unique<X11Activation>(); }

}  // namespace velmiro::platform::input
