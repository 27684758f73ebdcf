// Keys never go into a password: "type" and "press_key" share the rule, so a
// single key or a combination (a paste, say) cannot put into a password field
// what typing the text could not. Only the element that receives the keys
// being a password field is a password refusal; an unknown focus in a window
// that shows one is refused as not known.
#include "computer/orvanes/control_error.h"
#include "computer/orvanes/elements.h"
#include "computer/orvanes/input_run.h"

namespace velmiro::computer::input {
namespace {

constexpr const char* kPassword = "That is a password field. The person must fill it.";
constexpr const char* kReceiverUnknown =
    "That app does not tell which field of this window has the keyboard focus, and the window has a password "
    "field, so nothing was sent. Click the field to type into first, or use set_text.";

bool isPassword(ax::Element& element) {
  return axText(element, ax::kAttrRole) == std::optional<std::string>(ax::kRoleSecureTextField);
}

}  // namespace

void InputRun::refuseKeysIntoPassword(const ax::ElementRef& focused) {
  if (focused) {
    if (isPassword(*focused)) throw fail("secure_input", kPassword);
    return;
  }
  // Where the app hides its focused element (GTK 3, GTK 4 and Qt do in
  // inactive windows), a password field in the window may be where the keys
  // would land; which field it is, is not known, so it is no password refusal.
  if (showsPassword()) throw fail("target_not_focused", kReceiverUnknown);
}

bool InputRun::showsPassword() {
  // The list that the identity check of this request walked, while nothing
  // has acted on the app since; else a walk of its own.
  if (!listed_) listed_ = collectElements(target_.window);
  for (const auto& e : *listed_) {
    if (isPassword(*e)) return true;
  }
  return false;
}

}  // namespace velmiro::computer::input
