// One input request to an app after its observation: the echo it came with,
// the window it resolved to, and the slots its result is built from. The
// operation families live in files of their own (app_input.cpp: the checks,
// click, set_text and scroll; app_keys.cpp: type and press_key; app_menu.cpp:
// menu choice; brief_activation.cpp: focusing the observed window and the
// brief activation); they share this state.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "computer/computer/app_window.h"
#include "computer/computer/ax_read.h"
#include "computer/computer/computer_main.h"
#include "computer/computer/control_error.h"
#include "computer/computer/menu_shortcuts.h"

namespace velmiro::computer::input {

using json = nlohmann::json;

// Request values as the operations read them (strings with base/json.h's stringAt).
std::optional<std::int64_t> integerOf(const json& object, const char* key);
std::size_t utf16Length(const std::string& text);
// The text cut to its first `limit` user-perceived characters (grapheme
// clusters).
std::string cutCharacters(const std::string& text, std::size_t limit);
// A menu title as titles are compared: lower case, without ellipses, without
// blanks at its ends.
std::string norm(const std::string& title);

// The fixed pauses of input: blocking, as the request process has nothing else
// to do meanwhile.
void pause(double seconds);

class InputRun {
 public:
  InputRun(ComputerPlatform* platform, json request) : platform_(platform), request_(std::move(request)) {}

  // The checks, then the operation; the result object without the final pause.
  json run();

  // --- shared targeting (app_input.cpp) ---
  void readExpected();
  ax::ElementRef element(std::int64_t index);
  platform::Point globalPoint(const char* key);
  ax::ElementRef pressable(ax::ElementRef e);
  ax::ElementRef enclosingRow(const ax::ElementRef& start);

  // --- click, set_text, scroll (app_input.cpp) ---
  void click();
  bool byAccessibility(const ax::ElementRef& target, bool right, platform::Point point);
  void placeCaret(ax::Element& target, platform::Point point);
  void setText();
  void scroll();

  // --- type and press_key (app_keys.cpp) ---
  void typeText();
  void pressKey();
  // The menu items a key combination belongs to (tests put their own here).
  std::function<std::optional<std::vector<MenuShortcut>>(ax::Element&, const std::string&, std::uint16_t,
                                                         const std::set<std::string>&, double)>
      findShortcuts = [](ax::Element& app, const std::string& key, std::uint16_t code,
                         const std::set<std::string>& modifiers,
                         double budget) { return menuShortcuts(app, key, code, modifiers, budget); };

  // --- events sent to the observed window (app_events.cpp) ---
  // Whether keys sent to the target can arrive, and the refusal when not.
  bool takesKeyEvents();
  ControlError keysRefused();
  // Runs `post`, which sends the operation's keys. Where keys reach only the
  // window with the keyboard focus (Wayland), that is while the observed
  // window has it: at once when it has it already, else for a moment through
  // a brief activation (with its checks, and only when the request allows
  // it), which then fills the activation slot. `label` names the keys in the
  // activation's messages.
  void sendKeys(const std::string& label, const std::function<void()>& post);
  // Clicks or turns the wheel by events at a global point; refused before
  // anything is sent when they cannot arrive.
  void postClick(platform::Point point, bool right, std::int64_t count);
  void postWheel(platform::Point point, std::int64_t dx, std::int64_t dy);
  // The active window before pointer events, given back when the app took it.
  class PointerWatch {
   public:
    explicit PointerWatch(InputRun& run);
    void giveFocusBack();

   private:
    InputRun& run_;
    std::optional<std::uint32_t> before_;
    std::vector<std::uint32_t> stackBefore_;
  };

  // --- menu choice (app_menu.cpp) ---
  void chooseMenu();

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
  json request_;
  json expected_;
  pid_t pid_ = 0;
  std::uint32_t windowId_ = 0;
  platform::Rect bounds_;
  double imageWidth_ = 0;
  double imageHeight_ = 0;
  AppWindow target_;
  std::string operation_;
  bool briefAllowed_ = false;

  // Result slots.
  std::string method_ = "event";
  std::optional<platform::Point> pointer_;
  std::optional<std::vector<std::string>> shortcut_;
  std::optional<std::string> focusedText_;
  std::optional<json> activation_;
  std::optional<bool> documentSaved_;
};

}  // namespace velmiro::computer::input
