// The window manager's focus and the ICCCM way back from an icon, on X11.
#include "platform/launch/launch_windows.h"
#include "platform/x11/ewmh.h"
#include "platform/x11/x11.h"

namespace velmiro::platform::launch {
namespace {

namespace ewmh = x11::ewmh;

class X11LaunchWindows final : public LaunchWindows {
 public:
  std::optional<std::uint32_t> activeWindow() override {
    Display* display = x11::sharedDisplay();
    if (!display) return std::nullopt;
    return ewmh::activeWindow(display);
  }

  void activateWindow(std::uint32_t window) override {
    Display* display = x11::sharedDisplay();
    if (!display) return;
    ewmh::requestActivation(display, window);
  }

  void unhide(pid_t pid) override {
    Display* display = x11::sharedDisplay();
    if (!display) return;
    x11::ErrorTrap trap(display);
    for (std::uint32_t window : ewmh::clientList(display)) {
      auto owner = ewmh::wmPid(display, window);
      if (!owner || *owner != static_cast<std::uint32_t>(pid)) continue;
      // The ICCCM way back from an icon: the client maps its window again.
      if (ewmh::hasState(display, window, &ewmh::Atoms::stateHidden)) XMapWindow(display, window);
    }
    (void)trap.failed();
  }
};

}  // namespace

std::unique_ptr<LaunchWindows> makeX11LaunchWindows() { return std::make_unique<X11LaunchWindows>(); }

}  // namespace velmiro::platform::launch
