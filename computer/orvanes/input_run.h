// One input request to an app after its observation: the echo it came with,
// the window it resolved to, and the slots its result is built from. The
// operation families live in files of their own (app_input.cpp: the checks,
// click and scroll; app_text.cpp: set_text; app_keys.cpp: type and press_key; app_menu.cpp:
// menu choice; brief_activation.cpp: focusing the observed window and the
// brief activation); they share this state.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"

#include "computer/orvanes/app_window.h"
#include "computer/orvanes/ax_read.h"
#include "computer/orvanes/computer_main.h"
#include "computer/orvanes/control_error.h"
#include "computer/orvanes/focus_watch.h"
#include "computer/orvanes/menu_shortcuts.h"

namespace velmiro::computer::input {

// A text's length in UTF-16 code units, as request limits count it.
std::size_t utf16Length(const std::string& text);
// The text cut to its first `limit` user-perceived characters (grapheme
// clusters).
std::string cutCharacters(const std::string& text, std::size_t limit);
// A menu title as titles are compared: lower case, without ellipses, without
// blanks at its ends.
std::string norm(const std::string& title);

// The element index a request names: a whole number, and an integer too
// large for 64 bits is one too (an index no element has), not an absent one.
std::optional<std::int64_t> elementIndexAt(const Json& request);
// How often a value an app may apply after its answer is read back, one pause
// apart: typed keys (a browser applies them in another process, then tells the
// accessibility bus), and the states an action changes.
inline constexpr int kTypedReadBackReads = 60;
inline constexpr auto kReadBackPause = std::chrono::milliseconds(30);
// The longest text set_text and type take, in UTF-16 units.
inline constexpr std::size_t kLongestText = 4096;

class InputRun {
 public:
  InputRun(ComputerPlatform* platform, Json request) : platform_(platform), request_(std::move(request)) {}

  // The checks, then the operation; the result object without the final pause.
  Json run();
  // When the operation ended (the final pause counts from there).
  std::chrono::steady_clock::time_point operationEnded() const { return operationEnded_; }

  // --- shared targeting (app_input.cpp) ---
  void readExpected();
  ax::ElementRef element(std::int64_t index);
  // The element of that index in a fresh walk when its role is `role` and its
  // origin within 3 points of `frame`'s; none otherwise.
  ax::ElementRef identified(std::int64_t index, const std::optional<std::string>& role,
                            const std::optional<platform::Rect>& frame);
  platform::Point globalPoint(const char* key);
  // The element or its nearest ancestor within `levels` (the element itself
  // and 5 above it by default) that offers a press.
  ax::ElementRef pressable(ax::ElementRef e, int levels = 6);
  // Calls `settled` up to `reads` times, kReadBackPause apart (the activation's
  // pause, else the poster's), until it returns true; whether it did.
  bool readBackUntil(int reads, const std::function<bool()>& settled);
  ax::ElementRef enclosingRow(const ax::ElementRef& start);

  // Performs an action of the element without waiting on the app past a
  // short bound (an app may run a modal dialog's loop before it answers, or
  // inside the call after it answered): the app's answer, or success while it
  // has not answered. The connection of a call the app may still be running
  // is kept open after the request; the app's windows from before are noted,
  // so that the result can tell the ones the action opened.
  ax::AxError invoke(const ax::ElementRef& element, const std::string& action);
  // The app's windows that were not there before the first action invoked.
  std::vector<std::uint32_t> windowsSinceAction();
  // After an action: a grab of the person's keyboard or pointer that was not
  // there before it (an open menu or list of the app) is ended, and the result
  // says so.
  void endGrabOfAction();
  // The names of a drop-down's items.
  std::vector<std::string> dropDownItems(const ax::ElementRef& dropDown);

  // --- click, set_text, scroll (app_input.cpp) ---
  void click();
  ax::ElementRef elementAt(platform::Point point);
  bool byAccessibility(const ax::ElementRef& target, bool right, platform::Point point);
  void placeCaret(ax::Element& target, platform::Point point);
  void setText();
  void confirmToggled(ax::Element& box, std::int64_t before);
  bool awaitActions(ax::Element& target, const std::string& role);
  void typeInstead(const ax::ElementRef& target, const std::string& text, const std::string& before);
  void scroll();

  // --- type and press_key (app_keys.cpp) ---
  void typeText();
  void pressKey();
  // Refuses keys that a password field may take: the element that receives
  // them is one ("secure_input"), or, with none known, the window shows one
  // ("target_not_focused") (password_keys.cpp).
  void refuseKeysIntoPassword(const ax::ElementRef& focused);
  // Whether the element's length moved from `before` after an insert, read a
  // few times (app_keys.cpp).
  bool insertShows(ax::Element& receiver, std::int64_t before);
  // {"role", "label"?} of the element that took text or keys.
  Json receivedBy(ax::Element& element);
  // Notes the app's focused element, where it tells one, as the one the keys
  // went to.
  void noteFocusedReceiver();
  bool showsPassword();
  // Whether the app's menu bar is another window's than the observed one.
  bool menusOfAnotherWindow();
  // The menu bar `menu` walks: the observed window's own; none when it has
  // none.
  ax::ElementRef observedMenuBar();
  // The menu items a key combination belongs to (tests put their own here).
  std::function<std::optional<std::vector<MenuShortcut>>(ax::Element&, const std::string&, std::uint16_t,
                                                         const std::set<std::string>&, double)>
      findShortcuts = [](ax::Element& app, const std::string& key, std::uint16_t code,
                         const std::set<std::string>& modifiers,
                         double budget) { return menuShortcuts(app, key, code, modifiers, budget); };

  // --- events sent to the observed window (app_events.cpp) ---
  // How keys reach the target: sent to its window; typed to it while it is the
  // active window (GTK 4 takes no keys sent to it, Qt fires a window shortcut
  // only in its active window, an xterm takes sent keys only when allowed); or
  // not at all (no events can be made here).
  enum class KeyPath { toWindow, whileActive, none };
  KeyPath keyPath(bool windowShortcut);
  ControlError keysRefused();
  // Runs `send` with the keys typed to the observed window: at once when it
  // holds the focus, else through a brief activation when the request allows
  // one (the activation slot filled, "method" "brief_activation"); refused
  // before anything is sent otherwise. `label` names the keys in messages.
  // With `checkFocus`, the app did not tell its focused element before: it is
  // asked again once the window holds the focus, and the keys go only when it
  // is known and no password field.
  void keysWhileActive(const std::string& label, const std::function<void()>& send, bool checkFocus = false);
  // Types `text` as keys into the observed window's focus, by `path` (not
  // none), refused before anything goes (`noKey`) where a character has no
  // key; `first` runs before the first key (once the window is active where
  // the keys need that); with `replaceAll`, CTRL+A then selects what the
  // focused field held (app_keys.cpp).
  void typeAsKeys(const std::string& text, KeyPath path, bool checkOnceActive, bool replaceAll, const char* noKey,
                  const std::function<void()>& first = nullptr);
  // Clicks or turns the wheel by events at a global point; refused before
  // anything is sent when they cannot arrive.
  bool takesPointerEvents();
  void postClick(platform::Point point, bool right, std::int64_t count);
  void postWheel(platform::Point point, std::int64_t dx, std::int64_t dy);
  // The person's active window before the input. When a window of the target
  // app took the focus within 0.5 s of the input (a dialog it opened, its
  // window after a click), the focus goes back to it, and the app's windows
  // that came over it go back below it; the app's new windows stay open.
  class FocusWatch {
   public:
    explicit FocusWatch(InputRun& run);
    void giveFocusBack();

   private:
    InputRun& run_;
    std::optional<FocusGuard> guard_;
  };

  // --- what the agent last clicked or focused (app_keys.cpp) ---
  // Remembers the element, when it is in the observed window's element list.
  void rememberTarget(const ax::ElementRef& element, std::optional<std::int64_t> index = std::nullopt);
  // The element remembered for the observed window, while its identity holds.
  ax::ElementRef rememberedTarget();

  // --- menu choice (app_menu.cpp) ---
  void chooseMenu();
  std::vector<ax::ElementRef> menuItems(const ax::ElementRef& current, std::size_t level);
  bool openToFill(const ax::ElementRef& menu);
  void closeMenus(ax::Element& first);
  // --- focus and brief activation (brief_activation.cpp) ---
  // Makes the observed window the app's focused window where it can; whether
  // it is.
  bool focusWindow();
  bool observedHasFocus();
  // Whether this desktop can make an app active for a moment without raising
  // its windows, and whether the target app already is the active one.
  bool activationAvailable();
  bool targetIsActive();
  // Presses a menu item while the app is briefly the active one; fills the
  // activation slot (and the document-saved slot).
  void runBriefly(const ax::ElementRef& item, const std::string& label);
  // How a disabled menu item is described: "is turned off right now", or why
  // it is turned off while the app is in the background.
  std::string turnedOff();

  // --- state ---
  ComputerPlatform* platform_;
  Json request_;
  Json expected_;
  pid_t pid_ = 0;
  std::uint32_t windowId_ = 0;
  platform::Rect bounds_;
  double imageWidth_ = 0;
  double imageHeight_ = 0;
  AppWindow target_;
  std::string operation_;
  bool briefAllowed_ = false;
  // "allow_activation" read as true.
  bool allowActivation_ = false;

  // The app's focused element as the secure-input check read it: it stands
  // for the focused element until something is written to the app.
  std::optional<ax::ElementRef> focusedSeen_;
  std::chrono::steady_clock::time_point operationEnded_ = std::chrono::steady_clock::now();
  // The observed window's element list as this request last walked it, while
  // nothing has acted on the app since (the identity and password checks of
  // one request share one walk).
  std::optional<std::vector<ax::ElementRef>> listed_;

  // Result slots.
  std::string method_ = "event";
  // The app read back what was sent (set_text's field holds the text).
  bool deliveryVerified_ = false;
  // The result's message, where it says more than that the input was sent.
  std::optional<std::string> message_;
  std::optional<platform::Point> pointer_;
  std::optional<std::vector<std::string>> shortcut_;
  std::optional<std::string> focusedText_;
  // The characters a typed text put in, all of them once the typing ended.
  std::optional<std::size_t> charactersTyped_;
  // The element that took the text or keys, where the app tells it.
  std::optional<Json> receivedBy_;
  std::optional<Json> activation_;
  std::optional<bool> documentSaved_;
  // The app's windows before the first action invoked, and whether an action
  // was still unanswered when the request went on.
  std::optional<std::vector<std::uint32_t>> windowsBeforeAction_;
  bool actionUnanswered_ = false;
  // The item pressed says it opens a window (its title ends with an ellipsis).
  bool opensWindow_ = false;
  // A default button's press the app answered before running it, which ran
  // since: what it opened (a question the dialog asks before it goes on) is
  // looked for.
  bool pressDeferred_ = false;
  // Whether some client held the person's input before the first action, and
  // the element whose action may have taken it.
  std::optional<bool> grabbedBeforeAction_;
  ax::ElementRef actedOn_;
  std::optional<bool> popupClosed_;
  std::vector<std::uint32_t> newWindows_;
};

}  // namespace velmiro::computer::input
