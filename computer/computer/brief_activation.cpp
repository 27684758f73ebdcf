// Focusing the observed window among the app's own, and pressing a menu item
// while the app is the active one for a moment.
#include "computer/computer/control_error.h"
#include "computer/computer/input_run.h"

namespace velmiro::computer::input {

bool InputRun::observedHasFocus() { return true; }

bool InputRun::focusWindow() { return observedHasFocus(); }

bool InputRun::activationAvailable() { return false; }

bool InputRun::targetIsActive() { return platform_->workspace.frontmostApplication() == std::optional<pid_t>(pid_); }

std::string InputRun::turnedOff() {
  std::string name = target_.app.localizedName.value_or("");
  if (name.empty()) name = "the app";
  if (targetIsActive()) return "is turned off right now";
  return "is turned off while " + name + " is in the background. Ask the person to bring " + name +
         " to the front first, or to do this themselves";
}

void InputRun::runBriefly(const ax::ElementRef& item, const std::string& label) {
  (void)item;
  throw fail("activation_failed", label + " could not be run: this desktop can't make the app active without bringing it forward. Nothing was sent.");
}

}  // namespace velmiro::computer::input
