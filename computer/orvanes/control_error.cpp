#include "computer/orvanes/control_error.h"

namespace velmiro::computer {

ControlError fail(std::string code, std::string message) {
  return ControlError(std::move(code), std::move(message));
}

ControlError wholeScreenInputRefused() {
  return fail("background_target_required",
              "A whole-screen view is look-only on this computer. Observe the app to act in it; the "
              "person's pointer and keyboard stay theirs.");
}

ControlError accessibilityDenied() {
  return fail("accessibility_denied", "Allow Keyboard and mouse in Velmiro's computer setup.");
}

Json rectangle(const platform::Rect& rect) {
  platform::Rect r = rect.standardized();
  return Json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

}  // namespace velmiro::computer
