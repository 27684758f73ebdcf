// Text written into an app's field through its accessibility interface, read
// back, and where the field answers the write and keeps its text, typed as keys
// while its window is briefly active.
#include <optional>
#include <string>

#include "base/json.h"
#include "computer/orvanes/ax_read.h"
#include "computer/orvanes/control_error.h"
#include "computer/orvanes/input_run.h"

namespace velmiro::computer::input {
namespace {

constexpr const char* kTextIgnored =
    "That app answered the write but the field still reads as before, so the text did not go in. "
    "Click the field, then use type.";
constexpr const char* kTextAltered =
    "Sent to that app only, and the field now reads differently from the text sent. Observe the app again to "
    "see what it holds.";
// A field that takes text only as keys typed while its window is active.
constexpr const char* kTextTakesKeys =
    "That app answered the write but the field still reads as before: it takes text only as keys typed while it "
    "is the active app. Send the request again with \"allow_activation\": true to make it active for a split "
    "second.";
constexpr const char* kTextNoKeys =
    "That app answered the write but the field still reads as before, and it takes text only as key presses, "
    "some of which have no key on this keyboard. No keys were sent.";
constexpr const char* kTypedIgnored =
    "That app answered the write and the keys typed into the field, and the field still reads as before, so the "
    "text did not go in.";
constexpr const char* kFieldNotFocused =
    "That field did not take the keyboard focus, so no keys were typed. Observe the app again.";
// How often the focus is asked for again while a field does not read focused,
// in reads.
constexpr int kFocusAskEvery = 5;
// How long a written text gets to read back (an app may apply it after it
// answered), in reads one pause apart.
constexpr int kReadBackReads = 10;

// The field's whole text read afresh ("AXValue" answers as first read in the
// request); none where it tells no length.
std::optional<std::string> freshText(ax::Element& field) {
  auto count = axNumber(field, ax::kAttrNumberOfCharacters);
  if (!count || *count < 0) return std::nullopt;
  auto read = field.copyParameterizedAttributeValue(ax::kParamStringForRange,
                                                    ax::GeometryValue(ax::TextRange{0, *count}));
  auto* text = read.value ? std::get_if<std::string>(&*read.value) : nullptr;
  if (read.error != ax::AxError::success || !text) return std::nullopt;
  return *text;
}

}  // namespace

void InputRun::setText() {
  auto index = elementIndexAt(request_);
  auto text = stringAt(request_, "text");
  if (!index || !text || utf16Length(*text) > kLongestText) {
    throw fail("invalid_arguments", "Supply an element index and at most 4096 characters.");
  }
  auto target = element(*index);
  if (axText(*target, ax::kAttrRole) == std::optional<std::string>(ax::kRoleSecureTextField)) {
    throw fail("secure_input", "That is a password field. The person must fill it.");
  }
  // What the field reads before, to tell an app that answers the write and
  // does nothing (Firefox, a field that filters what it takes) from one that
  // took it.
  auto before = axText(*target, ax::kAttrValue);
  // Focus first where the element takes it; whether the text went in is what
  // the write of the value says, and then what the field reads.
  (void)target->setAttributeValue(ax::kAttrFocused, true);
  if (target->setAttributeValue(ax::kAttrValue, *text) != ax::AxError::success) {
    throw fail("not_editable", "That element does not accept text. Click it, then use type.");
  }
  method_ = "accessibility";
  rememberTarget(target, index);
  // A field that cannot be read back is taken at its word.
  if (!before) return;
  std::optional<std::string> now;
  // An app that changed the field has answered; one that did not may still
  // apply the text.
  (void)readBackUntil(kReadBackReads, [&] {
    now = axText(*target, ax::kAttrValue);
    return !now || *now == *text || *now != *before;
  });
  if (!now) return;
  if (*now == *text) {
    deliveryVerified_ = true;
    return;
  }
  if (*now == *before) {
    typeInstead(target, *text, *before);
    return;
  }
  message_ = kTextAltered;
}

// A field that answers the write and keeps its text (Firefox's) is given the
// text as keys, where the app takes keys only in its active window: once the
// window is active the field is focused, the keys are typed, and what the
// field reads then is the answer.
void InputRun::typeInstead(const ax::ElementRef& target, const std::string& text, const std::string& before) {
  if (keyPath(false) != KeyPath::whileActive) throw fail("not_editable", kTextIgnored);
  if (!allowActivation_ && !targetIsActive()) throw fail("not_editable", kTextTakesKeys);
  method_ = "event";
  // The keys go only once the field reads focused. The app may take up its
  // window's activation a moment after the desktop made it active (a focus
  // asked for before then stays the background window's), so the focus is
  // asked for again while it does not show.
  auto focusField = [&] {
    int read = 0;
    if (!readBackUntil(kTypedReadBackReads, [&] {
          if (read++ % kFocusAskEvery == 0) (void)target->setAttributeValue(ax::kAttrFocused, true);
          return axBool(*target, ax::kAttrFocused) == std::optional<bool>(true);
        })) {
      throw fail("target_not_focused", kFieldNotFocused);
    }
  };
  typeAsKeys(text, KeyPath::whileActive, false, !before.empty(), kTextNoKeys, focusField);
  std::optional<std::string> now;
  if (readBackUntil(kTypedReadBackReads, [&] {
        now = freshText(*target);
        if (!now) now = axText(*target, ax::kAttrValue);
        return now == text;
      })) {
    deliveryVerified_ = true;
    message_.reset();
    return;
  }
  if (!now || *now == before) throw fail("not_editable", kTypedIgnored);
  message_ = kTextAltered;
}

}  // namespace velmiro::computer::input
