#include <unistd.h>

#include "platform/accessibility/accessibility_bus.h"
#include "platform/input/input.h"

namespace velmiro::platform::input {
namespace {

// A Wayland client cannot see another client holding the keyboard (a screen
// locker's own protocol is between it and the compositor): only the
// accessibility check of a focused password field remains (computer/).
//
// An app's open menu or drop-down list is a popup surface of its own, in no
// window list; on wlroots it holds the person's pointer (their click anywhere
// else only closes it, and reaches nothing) while the keys still go to the
// focused window. The app tells of it: GTK reads a top-level of the app
// active (GTK 3 the popup's own window, GTK 4 the window it opened from) while
// the compositor's focused window is another app's, which it does not
// otherwise.
class WaylandInput final : public Input {
 public:
  explicit WaylandInput(std::function<std::optional<pid_t>()> focusedApp) : focusedApp_(std::move(focusedApp)) {}

  bool secureInputEnabled() override { return false; }

  bool inputGrabbed() override {
    if (!focusedApp_) return false;
    auto objects = accessibility::readTopLevels(getpid());
    if (!objects) return false;
    std::optional<std::optional<pid_t>> focused;
    for (const auto& object : *objects) {
      if (!object.active) continue;
      if (!focused) focused = focusedApp_();
        if (*focused && **focused != object.pid) return true;
    }
    return false;
  }

 private:
  std::function<std::optional<pid_t>()> focusedApp_;
};

}  // namespace

std::unique_ptr<Input> makeWaylandInput(std::function<std::optional<pid_t>()> focusedApp) {
  return std::make_unique<WaylandInput>(std::move(focusedApp));
}

}  // namespace velmiro::platform::input
