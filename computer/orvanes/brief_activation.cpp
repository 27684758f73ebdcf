// Focusing the observed window among the app's own, and pressing a menu item
// while the app is the active one for a moment.
//
// An app becomes active here by getting the keyboard focus: the window manager
// then reports its window as the active one, and the app enables what it
// enables in front, yet nothing is raised. Asking the window manager to
// activate the window would raise it. The person's window gets the focus back
// the same way.
#include "computer/orvanes/brief_activation.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "base/url.h"
#include "computer/orvanes/control_error.h"
#include "computer/orvanes/input_run.h"
#include "computer/orvanes/request_budget.h"

namespace velmiro::computer::input {
namespace {

using namespace std::chrono_literals;

constexpr int kPolls = 200;
constexpr auto kPollPause = 1ms;
constexpr auto kLateWait = 150ms;
constexpr float kAppTimeout = 0.25f;
constexpr int kSaveChecks = 30;
constexpr auto kSavePause = 50ms;
// How much later than this program noted its keys as taken the server may
// have counted the last of them.
constexpr auto kOwnKeysSlack = 20ms;

std::string nameOf(const platform::workspace::RunningApp& app) {
  std::string name = app.localizedName.value_or("");
  return name.empty() ? "the app" : name;
}

}  // namespace

bool passwordFocused(ax::Element& app) {
  auto focused = axElement(app, ax::kAttrFocusedUIElement);
  return focused && axText(*focused, ax::kAttrRole) == std::optional<std::string>(ax::kRoleSecureTextField);
}

std::optional<std::string> personBusy(platform::input::Activation& desktop, platform::input::Input* keyboard,
                                      ax::Accessibility* accessibility, InputMemory* memory) {
  auto hands = desktop.person();
  if (hands.buttonHeld) return "holding a mouse button";
  // The idle time counts pointer motion too: a moving pointer reads as typing,
  // which only ever holds an activation back. It counts the keys this program
  // typed as well: the last input no later than they were taken was theirs.
  if (hands.idleSeconds && *hands.idleSeconds < 1.0) {
    auto lastInput = desktop.uptime() - std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::duration<double>(*hands.idleSeconds));
    auto typed = memory ? memory->lastTyped() : std::nullopt;
    if (!typed || lastInput > *typed + kOwnKeysSlack) return "typing";
  }
  if (hands.modifierHeld) return "typing";
  if (keyboard && keyboard->secureInputEnabled()) return "entering a password";
  if (auto front = desktop.front(); front && accessibility) {
    if (passwordFocused(*accessibility->applicationElement(front->pid))) return "entering a password";
  }
  return std::nullopt;
}

ActivationReport activateBriefly(ComputerPlatform& platform, const platform::workspace::RunningApp& app,
                                 ax::Element& appElement, std::uint32_t window, const std::string& label,
                                 const std::function<ax::AxError()>& press, BriefOptions options) {
  std::string name = nameOf(app);
  if (!platform.session.windowControl()) throw accessibilityDenied();
  platform::input::Activation* desktop = platform.activation;
  if (!desktop || !desktop->available()) {
    throw fail("activation_failed", label + " could not be run: this desktop can't make " + name +
                                        " active without bringing it forward. Nothing was sent.");
  }
  if (!desktop->onScreen(window)) {
    throw fail("activation_failed",
               label + " needs " + name +
                   " active for a split second, but its window isn't on the person's current desktop, so nothing "
                   "was sent. Ask the person to do it, or try again when they're back on that desktop.");
  }
  auto previous = desktop->front();
  pid_t target = app.pid;
  // Keys need the observed window itself in front; another window of the app
  // may hold the focus now.
  bool alreadyThere = previous && (options.forKeys ? previous->window == window : previous->pid == target);
  if (!previous || target <= 0 || alreadyThere) {
    throw fail("activation_failed", label + " could not be run: " + name + " could not be made active. Nothing was sent.");
  }
  if (auto activity = personBusy(*desktop, platform.input, &platform.accessibility, platform.memory)) {
    throw fail("person_active", label + " needs " + name + " active for a split second, and the person is " +
                                    *activity + " right now, so nothing was sent. Try again in a few seconds.");
  }
  // Only a bound on the waits that follow: an element that keeps its own
  // time-out is still waited on no longer than the request's deadline.
  (void)appElement.setMessagingTimeout(kAppTimeout);

  auto within = [&](const std::function<bool()>& test) {
    for (int i = 0; i < kPolls; ++i) {
      if (test()) return true;
      desktop->sleep(kPollPause);
    }
    return false;
  };
  // In front: the app, or for keys the very window.
  auto inFront = [&](const platform::input::Front& who) {
    auto now = desktop->front();
    if (!now) return false;
    return options.forKeys ? now->window == who.window : now->pid == who.pid;
  };
  auto giveBack = [&] {
    desktop->focus(previous->window);
    return within([&] { return inFront(*previous); });
  };
  platform::input::Front wanted{window, target};

  // What decided to activate may have been read short of the request's time.
  if (outOfTime(platform)) throw timedOut();
  auto start = desktop->uptime();
  desktop->focus(window);
  bool activated = within([&] {
    return options.forKeys ? inFront(wanted) : axBool(appElement, ax::kAttrFrontmost) == true;
  });
  ax::AxError pressed = ax::AxError::failure;
  if (activated) pressed = press();
  bool restored = false;
  for (int attempt = 0; attempt < 2 && !restored; ++attempt) restored = giveBack();
  if (!activated) {
    // The app may come to the front after the polls gave up on it.
    desktop->sleep(kLateWait);
    if (inFront(wanted)) restored = giveBack();
  }
  auto elapsed = desktop->uptime() - start;

  std::string note =
      restored ? "" : " The person's app could not be put back in front, so " + name + " is the active app now: tell them.";
  if (!activated) throw fail("activation_failed", name + " did not become active, so " + label + " was not run." + note);
  if (pressed != ax::AxError::success) throw fail("menu_unavailable", label + " could not be pressed in " + name + "." + note);
  return ActivationReport{std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), restored};
}

bool savesDocument(ax::Element& item) {
  auto character = axText(item, ax::kAttrMenuItemCmdChar);
  auto modifiers = axNumber(item, ax::kAttrMenuItemCmdModifiers);
  if (!character || !modifiers) return false;
  std::string upper = *character;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  return upper == "S" && *modifiers == 0;
}

std::optional<std::filesystem::file_time_type> documentModified(ax::Element& window) {
  auto document = axText(window, ax::kAttrDocument);
  if (!document) return std::nullopt;
  auto url = Url::parse(*document);
  if (!url || url->scheme() != "file") return std::nullopt;
  auto path = url->path();
  if (!path || path->empty()) return std::nullopt;
  std::error_code error;
  auto when = std::filesystem::last_write_time(*path, error);
  if (error) return std::nullopt;
  return when;
}

bool InputRun::observedHasFocus() {
  // The frontmost app's only window is its focused one, whatever the app says
  // (gtk3-widget-factory tells none).
  if (targetIsActive()) {
    auto windows = axWindows(*target_.appElement);
    if (windows.size() == 1 && windows.front()->sameElement(*target_.window)) return true;
  }
  auto focused = axElement(*target_.appElement, ax::kAttrFocusedWindow);
  if (!focused) return false;
  auto& accessibility = platform_->accessibility;
  auto focusedNumber = axWindowID(accessibility, *focused);
  auto observedNumber = axWindowID(accessibility, *target_.window);
  if (focusedNumber && observedNumber) {
    if (*focusedNumber == *observedNumber || *focusedNumber == windowId_) return true;
    for (const auto& sheet : axSheets(*target_.window)) {
      if (axWindowID(accessibility, *sheet) == focusedNumber) return true;
    }
    return false;
  }
  auto frame = axFrame(*focused);
  return frame && sameFrame(*frame, target_.frame);
}

bool InputRun::focusWindow() {
  if (observedHasFocus()) return true;
  // Whether the window became the app's focused one is asked next.
  focusedSeen_.reset();
  // Whether the window became the focused one is read back, not taken from
  // the write's answer (toolkits answer success and do nothing, or fail and
  // do it).
  (void)target_.window->setAttributeValue(ax::kAttrMain, ax::Value(true));
  return observedHasFocus();
}

bool InputRun::activationAvailable() { return platform_->activation && platform_->activation->available(); }

bool InputRun::targetIsActive() { return platform_->workspace.frontmostApplication() == std::optional<pid_t>(pid_); }

std::string InputRun::turnedOff() {
  std::string name = nameOf(target_.app);
  if (targetIsActive()) return "is turned off right now";
  return "is turned off while " + name + " is in the background. Ask the person to bring " + name +
         " to the front first, or to do this themselves";
}

void InputRun::runBriefly(const ax::ElementRef& item, const std::string& label) {
  std::optional<std::filesystem::file_time_type> before;
  if (savesDocument(*item)) before = documentModified(*target_.window);
  (void)item->setMessagingTimeout(kAppTimeout);  // a bound only, as above
  auto report = activateBriefly(*platform_, target_.app, *target_.appElement, target_.windowId, label,
                                [&] { return invoke(item, ax::kActionPress); });
  activation_ = Json{{"ms", report.ms}, {"restored", report.restored}};
  if (!before) return;
  documentSaved_ = false;
  for (int check = 0; check < kSaveChecks; ++check) {
    auto now = documentModified(*target_.window);
    if (now && *now != *before) {
      documentSaved_ = true;
      return;
    }
    platform_->activation->sleep(kSavePause);
  }
}

}  // namespace velmiro::computer::input
