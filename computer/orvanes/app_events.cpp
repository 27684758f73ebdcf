// Input to the observed app as events sent to its window, for what no
// accessibility action can do. Events sent from outside reach only the app's
// own client, and toolkits differ in what they accept from there:
//
//   toolkit        keys       pointer buttons and wheel
//   GTK 4          dropped    dropped
//   GTK 3          taken      dropped
//   Qt             taken, but window shortcuts    taken (and Qt then makes
//                  fire only in the active window  its window active)
//   not on the accessibility bus (xterm)   taken, where the app allows it
//
// and some programs drop every event sent from outside whatever their toolkit
// (Firefox; a default xterm), known by the executable they run.
//
// Keys that would be dropped are typed instead while the observed window is
// the active one, for a split second when the request allows it; so are all
// keys where the compositor gives keys to the focused window alone (Wayland),
// and no pointer event is sent there (it would move the person's pointer). Events that
// cannot arrive are not sent, and the request is refused before anything is
// sent, never reported as sent. After any input, a window of the app that took
// the person's focus gives it back.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "computer/orvanes/brief_activation.h"
#include "computer/orvanes/control_error.h"
#include "computer/orvanes/input_run.h"

namespace velmiro::computer::input {
namespace {

constexpr const char* kPointerRefused =
    "That app ignores clicks and keys sent from outside while in the background, so nothing was sent. "
    "Use an element index, set_text, type or menu.";
constexpr const char* kKeysRefused =
    "That app ignores keys sent from outside while in the background, so nothing was sent. "
    "Use type or set_text for text, or menu for commands.";
constexpr const char* kNeedsActivation =
    "That app takes these keys only while it is the active app, so nothing was sent. Send the request again "
    "with \"allow_activation\": true to make it active for a split second.";
constexpr const char* kNoPointerEvents =
    "This desktop sends clicks and scrolls only by moving the person's own pointer, so nothing was sent. "
    "Use an element index, set_text, type or menu.";
// The same refusals of a click by element index: the element's own action was
// tried already, so another index is no way out.
constexpr const char* kIndexPointerRefused =
    "That app ignores clicks sent from outside while in the background, and that element offers no action "
    "to press, so nothing was sent. Use set_text, type, press_key or menu.";
constexpr const char* kIndexNoPointerEvents =
    "This desktop sends clicks only by moving the person's own pointer, and that element offers no action "
    "to press, so nothing was sent. Use set_text, type, press_key or menu.";
constexpr const char* kIndexMenuRefused =
    "That app ignores clicks sent from outside while in the background, and that element offers no menu "
    "to open, so nothing was sent. Use menu, set_text, type or press_key.";
constexpr const char* kDoubleClickRefused =
    "That app ignores clicks sent from outside while in the background, and a double click is sent only as "
    "clicks, so nothing was sent. Use a single click by element index, set_text, type or menu.";
constexpr double kButtonPause = 0.04;
constexpr double kWheelStep = 40.0;
// How long typed keys wait for their app to answer a ping sent after them
// (GTK answers within a millisecond). An app that does not answer (FeatherPad's
// Qt 5 answers only the window manager's) has them in its queue ahead of the
// focus going back all the same.
constexpr double kKeysTakenLimit = 0.1;
// How long an app that told no focused element in the background gets to tell
// it once its window holds the focus.
constexpr int kFocusLooksOnceActive = 20;
constexpr auto kFocusLookOnceActive = std::chrono::milliseconds(5);

enum class Taken { everything, keys, nothing };

bool sameName(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return i == a.size() && !b[i];
}

Taken eventsTaken(const std::optional<ax::Toolkit>& toolkit) {
  // An app that is not on the accessibility bus is reached by events alone;
  // whether it takes them from outside is its own setting.
  if (!toolkit) return Taken::everything;
  if (sameName(toolkit->name, "GTK")) {
    if (toolkit->version.starts_with("4.")) return Taken::nothing;
    if (toolkit->version.starts_with("3.")) return Taken::keys;
  }
  return Taken::everything;
}

bool isQt(const std::optional<ax::Toolkit>& toolkit) { return toolkit && sameName(toolkit->name, "Qt"); }

}  // namespace

ControlError InputRun::keysRefused() { return fail("native_control_failed", kKeysRefused); }

InputRun::KeyPath InputRun::keyPath(bool windowShortcut) {
  auto* poster = platform_->poster;
  if (!poster) return KeyPath::none;
  // Where keys reach only the window with the keyboard focus (Wayland), every
  // toolkit takes them there.
  if (poster->keysNeedActivation()) return KeyPath::whileActive;
  // Some programs drop every event sent to them, whatever their toolkit
  // (Firefox, a default xterm).
  if (!poster->takesSentEvents(windowId_)) return KeyPath::whileActive;
  auto toolkit = target_.appElement->toolkit();
  if (!toolkit) return KeyPath::toWindow;
  if (eventsTaken(toolkit) == Taken::nothing) return KeyPath::whileActive;
  if (isQt(toolkit) && windowShortcut) return KeyPath::whileActive;
  return KeyPath::toWindow;
}

void InputRun::keysWhileActive(const std::string& label, const std::function<void()>& send, bool checkFocus) {
  // Keys reach only the focused window here, and this program may not move
  // the focus nor tell which window has it.
  if (!platform_->session.windowControl()) throw accessibilityDenied();
  auto* poster = platform_->poster;
  if (!poster || !platform_->activation) throw keysRefused();
  std::optional<ControlError> refused;
  auto typed = [&] {
    // The window holds the focus now: what was walked before is walked again.
    listed_.reset();
    if (checkFocus) {
      // The app tells its focused element once it has handled the focus
      // coming in.
      ax::ElementRef focused;
      for (int look = 0; look < kFocusLooksOnceActive && !focused; ++look) {
        focused = axElement(*target_.appElement, ax::kAttrFocusedUIElement);
        if (!focused) platform_->activation->sleep(kFocusLookOnceActive);
      }
      try {
        refuseKeysIntoPassword(focused);
      } catch (const ControlError& error) {
        refused = error;
        return;
      }
    }
    poster->setKeyDelivery(platform::input::KeyDelivery::typed);
    try {
      send();
    } catch (const ControlError& error) {
      refused = error;
    }
    if (!refused) {
      poster->waitForKeys(windowId_, kKeysTakenLimit);
      // The app has read the keys and still holds the focus.
      noteFocusedReceiver();
    }
    poster->setKeyDelivery(platform::input::KeyDelivery::toWindow);
    if (platform_->memory) platform_->memory->rememberTyped(platform_->activation->uptime());
  };
  // The observed window holds the focus already: the keys are typed to it as
  // the person's own would be, once the person's hands are off the keyboard.
  if (poster->activeWindow() == std::optional<std::uint32_t>(windowId_)) {
    if (auto activity =
            personBusy(*platform_->activation, platform_->input, &platform_->accessibility, platform_->memory)) {
      throw fail("person_active", label + " needs the keyboard for a split second, and the person is " + *activity +
                                      " right now, so nothing was sent. Try again in a few seconds.");
    }
    typed();
    if (refused) throw *refused;
    return;
  }
  if (!allowActivation_) throw fail("native_control_failed", kNeedsActivation);
  ActivationReport report;
  try {
    report = activateBriefly(*platform_, target_.app, *target_.appElement, windowId_, label, [&] {
      typed();
      return refused ? ax::AxError::cannotComplete : ax::AxError::success;
    }, BriefOptions{.forKeys = true});
  } catch (const ControlError&) {
    if (refused) throw *refused;
    throw;
  }
  activation_ = Json{{"ms", report.ms}, {"restored", report.restored}};
  method_ = "brief_activation";
}

// Whether pointer events sent to the observed window can arrive.
bool InputRun::takesPointerEvents() {
  auto* poster = platform_->poster;
  if (!poster) return false;
  if (!poster->takesSentEvents(windowId_)) return false;
  return eventsTaken(target_.appElement->toolkit()) == Taken::everything;
}

void InputRun::postClick(platform::Point point, bool right, std::int64_t count) {
  auto* poster = platform_->poster;
  auto element = request_.find("element");
  bool byIndex = element != request_.end() && element->is_number_integer();
  const char* refused = !byIndex     ? kPointerRefused
                         : count != 1 ? kDoubleClickRefused
                         : right      ? kIndexMenuRefused
                                      : kIndexPointerRefused;
  if (poster && !poster->pointerEvents()) {
    throw fail("native_control_failed", byIndex && count == 1 ? kIndexNoPointerEvents : kNoPointerEvents);
  }
  if (!takesPointerEvents()) throw fail("native_control_failed", refused);
  int button = right ? 3 : 1;
  for (std::int64_t n = 1; n <= count; ++n) {
    for (bool down : {true, false}) {
      if (!poster->postButton(windowId_, point, button, down) && n == 1 && down) {
        throw fail("native_control_failed", refused);
      }
      poster->pace(kButtonPause);
    }
  }
}

void InputRun::postWheel(platform::Point point, std::int64_t dx, std::int64_t dy) {
  auto* poster = platform_->poster;
  if (poster && !poster->pointerEvents()) throw fail("native_control_failed", kNoPointerEvents);
  if (!takesPointerEvents()) throw fail("native_control_failed", kPointerRefused);
  // One notch per 40 pixels, at least one for any movement. A positive delta
  // moves toward the top (or the left): buttons 4 and 6.
  auto notches = [](std::int64_t delta) -> std::int64_t {
    if (delta == 0) return 0;
    return std::max<std::int64_t>(1, std::llround(static_cast<double>(std::llabs(delta)) / kWheelStep));
  };
  bool first = true;
  for (auto [delta, button] : {std::pair{dy, dy > 0 ? 4 : 5}, std::pair{dx, dx > 0 ? 6 : 7}}) {
    for (std::int64_t i = 0; i < notches(delta); ++i) {
      bool pressed = poster->postButton(windowId_, point, button, true);
      if (!pressed && first) throw fail("native_control_failed", kPointerRefused);
      first = false;
      // A wheel button acts on its press; a release that does not go leaves
      // nothing held.
      (void)poster->postButton(windowId_, point, button, false);
    }
  }
}

InputRun::FocusWatch::FocusWatch(InputRun& run) : run_(run) {
  if (auto* poster = run.platform_->poster) guard_ = guardFocus(run.pid_, *poster, run.platform_->workspace);
}

// One look at once; the rest here, or in a process of its own when this
// request can hand it off, so that the answer does not wait for it.
void InputRun::FocusWatch::giveFocusBack() {
  if (!guard_) return;
  auto* poster = run_.platform_->poster;
  auto& workspace = run_.platform_->workspace;
  giveFocusBackOnce(*guard_, *poster, workspace);
  auto* handOff = run_.platform_->focusHandOff;
  if (handOff && handOff->handOff(*guard_, kFocusWatchTime)) return;
  for (auto waited = kFocusLookPause; waited < kFocusWatchTime; waited += kFocusLookPause) {
    poster->pace(std::chrono::duration<double>(kFocusLookPause).count());
    giveFocusBackOnce(*guard_, *poster, workspace);
  }
}

}  // namespace velmiro::computer::input
