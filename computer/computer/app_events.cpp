// Input to the observed app as events sent to its window, for what no
// accessibility action can do. Events sent from outside reach only the app's
// own client, and toolkits differ in what they accept from there:
//
//   toolkit        keys       pointer buttons and wheel
//   GTK 4          dropped    dropped
//   GTK 3          taken      dropped
//   Qt             taken      taken (and Qt then makes its window active)
//   not on the accessibility bus (xterm)   taken, where the app allows it
//
// Events that cannot arrive are not sent, and the request is refused before
// anything is sent, never reported as sent.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "computer/computer/brief_activation.h"
#include "computer/computer/control_error.h"
#include "computer/computer/input_run.h"

namespace velmiro::computer::input {
namespace {

constexpr const char* kPointerRefused =
    "That app ignores clicks and keys sent from outside while in the background, so nothing was sent. "
    "Use an element index, set_text, type or menu.";
constexpr const char* kKeysRefused =
    "That app ignores keys sent from outside while in the background, so nothing was sent. "
    "Use type or set_text for text, or menu for commands.";
constexpr const char* kNoPointerEvents =
    "This desktop sends clicks and scrolls only by moving the person's own pointer, so nothing was sent. "
    "Use an element index, set_text, type or menu.";
constexpr double kButtonPause = 0.04;
constexpr double kWheelStep = 40.0;
// How long a toolkit that activates its window on a click gets to do so.
constexpr int kActivationLooks = 25;
constexpr double kActivationLookPause = 0.02;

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

// Where keys reach the window with the focus (sendKeys), every toolkit
// takes them.
bool InputRun::takesKeyEvents() {
  auto* poster = platform_->poster;
  return poster && (poster->keysNeedActivation() || eventsTaken(target_.appElement->toolkit()) != Taken::nothing);
}

void InputRun::sendKeys(const std::string& label, const std::function<void()>& post) {
  auto* poster = platform_->poster;
  if (!poster->keysNeedActivation() || poster->activeWindow() == std::optional<std::uint32_t>(windowId_)) {
    post();
    return;
  }
  if (!briefAllowed_) {
    std::string name = target_.app.localizedName.value_or("");
    if (name.empty()) name = "That app";
    throw fail("native_control_failed",
               name + " takes keys on this desktop only while it is the active app. Send allow_activation true to "
                      "make it active for a split second, or use set_text for text. Nothing was sent.");
  }
  // What the keys threw, kept until the person's window has the focus back.
  std::exception_ptr failed;
  ActivationReport report;
  try {
    report = activateBriefly(*platform_, target_.app, *target_.appElement, windowId_, label, [&] {
      try {
        post();
      } catch (...) {
        failed = std::current_exception();
        return ax::AxError::failure;
      }
      return ax::AxError::success;
    });
  } catch (const ControlError&) {
    if (failed) std::rethrow_exception(failed);
    throw;
  }
  activation_ = json{{"ms", report.ms}, {"restored", report.restored}};
  method_ = "brief_activation";
}

void InputRun::postClick(platform::Point point, bool right, std::int64_t count) {
  auto* poster = platform_->poster;
  if (poster && !poster->pointerEvents()) throw fail("native_control_failed", kNoPointerEvents);
  if (!poster || eventsTaken(target_.appElement->toolkit()) != Taken::everything) {
    throw fail("native_control_failed", kPointerRefused);
  }
  int button = right ? 3 : 1;
  PointerWatch watch(*this);
  for (std::int64_t n = 1; n <= count; ++n) {
    for (bool down : {true, false}) {
      if (!poster->postButton(windowId_, point, button, down) && n == 1 && down) {
        throw fail("native_control_failed", kPointerRefused);
      }
      poster->pace(kButtonPause);
    }
  }
  watch.giveFocusBack();
}

void InputRun::postWheel(platform::Point point, std::int64_t dx, std::int64_t dy) {
  auto* poster = platform_->poster;
  if (poster && !poster->pointerEvents()) throw fail("native_control_failed", kNoPointerEvents);
  if (!poster || eventsTaken(target_.appElement->toolkit()) != Taken::everything) {
    throw fail("native_control_failed", kPointerRefused);
  }
  // One notch per 40 pixels, at least one for any movement. A positive delta
  // moves toward the top (or the left): buttons 4 and 6.
  auto notches = [](std::int64_t delta) -> std::int64_t {
    if (delta == 0) return 0;
    return std::max<std::int64_t>(1, std::llround(static_cast<double>(std::llabs(delta)) / kWheelStep));
  };
  PointerWatch watch(*this);
  bool first = true;
  for (auto [delta, button] : {std::pair{dy, dy > 0 ? 4 : 5}, std::pair{dx, dx > 0 ? 6 : 7}}) {
    for (std::int64_t i = 0; i < notches(delta); ++i) {
      bool pressed = poster->postButton(windowId_, point, button, true);
      if (!pressed && first) throw fail("native_control_failed", kPointerRefused);
      first = false;
      poster->postButton(windowId_, point, button, false);
    }
  }
  watch.giveFocusBack();
}

InputRun::PointerWatch::PointerWatch(InputRun& run) : run_(run) {
  if (!isQt(run.target_.appElement->toolkit())) return;
  before_ = run.platform_->poster->activeWindow();
  stackBefore_ = run.platform_->poster->stacking();
}

// Qt makes its window the active one when it takes a button, and the window
// manager raises it: once that happened, the focus goes back to the window
// that had it, and the window back to its place in the stack.
void InputRun::PointerWatch::giveFocusBack() {
  std::uint32_t target = run_.windowId_;
  if (!before_ || *before_ == target) return;
  auto* poster = run_.platform_->poster;
  for (int look = 0; look < kActivationLooks; ++look) {
    if (poster->activeWindow() == std::optional<std::uint32_t>(target)) {
      poster->giveFocus(*before_);
      auto now = poster->stacking();
      if (now == stackBefore_) return;
      auto at = std::find(stackBefore_.begin(), stackBefore_.end(), target);
      for (auto above = at == stackBefore_.end() ? at : at + 1; above != stackBefore_.end(); ++above) {
        if (std::find(now.begin(), now.end(), *above) != now.end()) {
          poster->placeBelow(target, *above);
          return;
        }
      }
      return;
    }
    poster->pace(kActivationLookPause);
  }
}

}  // namespace velmiro::computer::input
