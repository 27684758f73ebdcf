// Keys never go into a password: "type" and "press_key" share the rule, so a
// single key or a combination (a paste, say) cannot put into a password field
// what typing the text could not.
#include "computer/computer/control_error.h"
#include "computer/computer/elements.h"
#include "computer/computer/input_run.h"

namespace velmiro::computer::input {
namespace {

constexpr const char* kPassword = "That is a password field. The person must fill it.";

bool isPassword(ax::Element& element) {
  return axText(element, ax::kAttrRole) == std::optional<std::string>(ax::kRoleSecureTextField);
}

}  // namespace

void InputRun::refuseKeysIntoPassword(const ax::ElementRef& focused) {
  if (focused) {
    if (isPassword(*focused)) throw fail("secure_input", kPassword);
    return;
  }
  // Where the app hides its focused element (GTK 3 and Qt do in inactive
  // windows), a password field in the window may be where the keys would land.
  for (const auto& e : collectElements(target_.window)) {
    if (isPassword(*e)) throw fail("secure_input", kPassword);
  }
}

}  // namespace velmiro::computer::input
