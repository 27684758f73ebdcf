// An action of an app's element invoked so that the program never waits on the
// app's modal loop, the windows it opened, and a grab of the person's keyboard
// or pointer it left behind, ended.
#include <algorithm>
#include <chrono>
#include <thread>

#include "computer/orvanes/app_window.h"
#include "computer/orvanes/ax_read.h"
#include "computer/orvanes/input_run.h"

namespace velmiro::computer::input {
namespace {

// How long an action's answer is awaited: an app answers at once what opens
// no modal loop before its answer.
constexpr auto kActionAnswerBound = std::chrono::milliseconds(300);
// How long a grab the action may take is looked for, and how long its end.
constexpr auto kGrabLook = std::chrono::milliseconds(100);
constexpr auto kGrabEnd = std::chrono::milliseconds(500);
// Where keys reach only the focused window (Wayland), an app tells of its
// popup only once the compositor placed it and the app built the popup's
// elements, 0.7 s and more on a busy desktop: after an element that opens
// lists or menus, the popup is looked for up to this long, and so is its end.
constexpr auto kPopupLook = std::chrono::milliseconds(3000);

bool isDropDownRole(const std::string& role) {
  return role == ax::kRolePopUpButton || role == ax::kRoleMenuButton || role == ax::kRoleComboBox;
}
// How long a button the app shows pressed after it answered the press is
// given to run it (Qt runs it 0.1 s later).
constexpr auto kDeferredPressBound = std::chrono::milliseconds(1000);
constexpr auto kDeferredPressLook = std::chrono::milliseconds(10);

bool readsPressed(ax::Element& element) { return axBool(element, ax::kAttrPressed) == std::optional<bool>(true); }

}  // namespace

ax::AxError InputRun::invoke(const ax::ElementRef& element, const std::string& action) {
  auto before = windowsOfApp(platform_->workspace, pid_);
  if (!grabbedBeforeAction_) grabbedBeforeAction_ = platform_->input && platform_->input->inputGrabbed();
  actedOn_ = element;
  // A button that reads pressed already is held down (or a toggle that is on):
  // its state tells nothing of this press.
  bool button = action == ax::kActionPress && axText(*element, ax::kAttrRole) == std::optional<std::string>(ax::kRoleButton);
  bool pressedBefore = button && readsPressed(*element);
  auto invoked = element->invokeAction(action, kActionAnswerBound);
  if (invoked.connection >= 0 && !(platform_->actionHold && platform_->actionHold->hold(invoked.connection, pid_, before))) {
    // Nothing else can keep it: it stays open until this process ends.
  }
  if (invoked.error != ax::AxError::success) return invoked.error;
  if (!windowsBeforeAction_) windowsBeforeAction_ = std::move(before);
  if (!invoked.answered) actionUnanswered_ = true;
  // Qt answers a button's press at once and presses it a moment later, showing
  // it pressed until then: the answer waits for the press to run. A dialog's
  // default button (Save, OK) then checks what the dialog was given and may
  // ask before it goes on (a file that exists, a folder that does not): the
  // window that opened is looked for.
  if (button && invoked.answered && !pressedBefore && readsPressed(*element)) {
    auto until = std::chrono::steady_clock::now() + kDeferredPressBound;
    while (readsPressed(*element) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(kDeferredPressLook);
    }
    if (axBool(*element, ax::kAttrDefaultButton) == std::optional<bool>(true)) pressDeferred_ = true;
  }
  return ax::AxError::success;
}

void InputRun::endGrabOfAction() {
  if (!grabbedBeforeAction_ || *grabbedBeforeAction_ || !platform_->input || !actedOn_) return;
  auto* input = platform_->input;
  // The app takes the grab as it runs the action, which may be just after it
  // answered: the look lasts into the final pause.
  auto until = [&](bool wanted, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      if (input->inputGrabbed() == wanted) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  std::string role = axText(*actedOn_, ax::kAttrRole).value_or("");
  bool keysToFocusOnly = platform_->poster && platform_->poster->keysNeedActivation();
  bool opener = isDropDownRole(role);
  // A drop-down's own button (GTK 4 lists open from it, two levels below).
  auto above = keysToFocusOnly && !opener ? axElement(*actedOn_, ax::kAttrParent) : nullptr;
  for (int level = 0; above && !opener && level < 3; ++level) {
    opener = isDropDownRole(axText(*above, ax::kAttrRole).value_or(""));
    above = axElement(*above, ax::kAttrParent);
  }
  bool slow = keysToFocusOnly && opener;
  if (!until(true, slow ? kPopupLook : kGrabLook)) return;
  // Nothing goes to an app while an action of it is unanswered.
  if (actionUnanswered_) {
    popupClosed_ = false;
    return;
  }
  // A drop-down or menu button closes its list on its own action again; any
  // other list or menu on Escape, which goes to the grab. Where keys go only
  // to the window with the keyboard focus (the person's), no Escape reaches
  // the app: a toggle the action turned on (the button a GTK 4 list or menu
  // opens from) is turned off again instead.
  bool toggles = isDropDownRole(role) || (keysToFocusOnly && readsPressed(*actedOn_));
  if (toggles) {
    (void)actedOn_->performAction(ax::kActionPress);  // judged by the grab, below
  } else if (auto* poster = platform_->poster; poster && !keysToFocusOnly) {
    (void)poster->postKey(windowId_, "ESCAPE", true, {});  // judged by the grab, below
    (void)poster->postKey(windowId_, "ESCAPE", false, {});
  }
  popupClosed_ = until(false, slow ? kPopupLook : kGrabEnd);
}

std::vector<std::string> InputRun::dropDownItems(const ax::ElementRef& dropDown) {
  std::vector<std::string> names;
  for (const auto& child : axElements(*dropDown, ax::kAttrChildren).value_or(std::vector<ax::ElementRef>{})) {
    for (const auto& item : axElements(*child, ax::kAttrChildren).value_or(std::vector<ax::ElementRef>{})) {
      if (auto title = axText(*item, ax::kAttrTitle); title && !title->empty()) names.push_back(*title);
    }
  }
  return names;
}

std::vector<std::uint32_t> InputRun::windowsSinceAction() {
  std::vector<std::uint32_t> fresh;
  if (!windowsBeforeAction_) return fresh;
  for (auto w : windowsOfApp(platform_->workspace, pid_)) {
    if (std::find(windowsBeforeAction_->begin(), windowsBeforeAction_->end(), w) == windowsBeforeAction_->end()) {
      fresh.push_back(w);
    }
  }
  return fresh;
}

}  // namespace velmiro::computer::input
