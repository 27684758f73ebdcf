// Typing and key combinations into the observed app. Text goes in through the
// focused element's selection where the app allows it, else as key events;
// a combination is first looked up among the app's menu shortcuts, so that
// one whose menu items are turned off is not sent for nothing.
#include <algorithm>

#include "base/json.h"
#include "base/unicode.h"
#include "computer/orvanes/brief_activation.h"
#include "computer/orvanes/control_error.h"
#include "computer/orvanes/elements.h"
#include "computer/orvanes/input_run.h"

namespace velmiro::computer::input {
namespace {

constexpr const char* kTextLimits = "Supply at most 4096 UTF-16 units of text.";
constexpr const char* kBadKeys = "Use modifiers CMD/CTRL/ALT/SHIFT followed by one supported key.";
constexpr const char* kNoKeyForText =
    "That app takes text only as key presses here, and some characters have no key on this keyboard. "
    "Use set_text. Nothing was sent.";
constexpr std::size_t kChunkUnits = 20;
constexpr std::size_t kMostNames = 5;
constexpr std::size_t kTitleLength = 60;
constexpr double kKeyPause = 0.02;
constexpr double kChunkPause = 0.01;
constexpr double kWatchPause = 0.03;
constexpr int kWatchReads = 10;
constexpr double kShortcutBudget = 0.5;
// How long an insert gets to show in the element's length (an app may apply
// it after it answered), in reads one read-back pause apart.
constexpr int kInsertReads = 10;

struct KeyName {
  const char* name;
  std::uint16_t code;  // the key's position code, as menu shortcuts name keys
};

constexpr KeyName kKeyCodes[] = {
    {"A", 0},       {"S", 1},          {"D", 2},         {"F", 3},        {"H", 4},         {"G", 5},
    {"Z", 6},       {"X", 7},          {"C", 8},         {"V", 9},        {"B", 11},        {"Q", 12},
    {"W", 13},      {"E", 14},         {"R", 15},        {"Y", 16},       {"T", 17},        {"1", 18},
    {"2", 19},      {"3", 20},         {"4", 21},        {"6", 22},       {"5", 23},        {"9", 25},
    {"7", 26},      {"8", 28},         {"0", 29},        {"O", 31},       {"U", 32},        {"I", 34},
    {"P", 35},      {"RETURN", 36},    {"L", 37},        {"J", 38},       {"K", 40},        {"N", 45},
    {"M", 46},      {"TAB", 48},       {"SPACE", 49},    {"BACKSPACE", 51}, {"ESCAPE", 53}, {"HOME", 115},
    {"PAGEUP", 116}, {"DELETE", 117},  {"END", 119},     {"PAGEDOWN", 121}, {"LEFT", 123},  {"RIGHT", 124},
    {"DOWN", 125},  {"UP", 126},       {"F1", 122},      {"F2", 120},     {"F3", 99},       {"F4", 118},
    {"F5", 96},     {"F6", 97},        {"F7", 98},       {"F8", 100},     {"F9", 101},      {"F10", 109},
    {"F11", 103},   {"F12", 111},
};

// The failure of a text that went in only in part.
ControlError cutShort(std::size_t typed, std::size_t total) {
  return fail("target_not_focused",
              "Only " + std::to_string(typed) + " of " + std::to_string(total) +
                  " characters went in: that window lost the keyboard focus while they were typed, and the rest "
                  "was not sent. Observe the app again before typing what is missing.");
}

std::optional<std::uint16_t> keyCode(const std::string& name) {
  for (const auto& k : kKeyCodes) {
    if (name == k.name) return k.code;
  }
  return std::nullopt;
}

bool isModifier(const std::string& name) {
  return name == "CMD" || name == "SHIFT" || name == "ALT" || name == "CTRL";
}

bool isNavigation(const std::string& name) {
  static const std::set<std::string> keys = {"LEFT", "RIGHT", "UP", "DOWN", "HOME", "END", "PAGEUP", "PAGEDOWN"};
  return keys.count(name) > 0;
}

std::string joined(const std::vector<std::string>& parts, const std::string& between) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? between : "") + parts[i];
  return out;
}

// A character of the text as the person sees it (a grapheme cluster: a letter
// with its accents, an emoji sequence, "\r\n"): its code points and its length
// in UTF-16 units. A character is never split between chunks.
struct Character {
  std::vector<char32_t> points;
  std::size_t units = 0;
};

std::vector<char32_t> codePoints(const std::string& text) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    char32_t point = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : extra == 1 ? c & 0x1F : c;
    std::size_t next = i + 1;
    for (int k = 0; k < extra && next < text.size(); ++k, ++next) {
      point = (point << 6) | (static_cast<unsigned char>(text[next]) & 0x3F);
    }
    i = next;
    out.push_back(point);
  }
  return out;
}

std::vector<Character> charactersOf(const std::string& text) {
  std::vector<Character> out;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::string cluster = truncateGraphemes(rest, 1);
    if (cluster.empty()) cluster = std::string(rest.substr(0, 1));
    rest.remove_prefix(cluster.size());
    out.push_back(Character{codePoints(cluster), utf16Length(cluster)});
  }
  return out;
}

bool isLineBreak(const Character& c) { return c.points[0] == U'\r' || c.points[0] == U'\n'; }
bool isTab(const Character& c) { return c.points[0] == U'\t'; }

// The app's focused text element with its selection and length.
struct TextState {
  ax::ElementRef element;
  std::int64_t location = 0;
  std::int64_t length = 0;
  std::int64_t characters = -1;
};

std::optional<TextState> textState(ax::Element& app) {
  auto focused = axElement(app, ax::kAttrFocusedUIElement);
  if (!focused) return std::nullopt;
  auto role = axText(*focused, ax::kAttrRole);
  if (!role || !textRoles().count(*role)) return std::nullopt;
  auto geometry = axGeometry(*focused, ax::kAttrSelectedTextRange);
  auto* range = geometry ? std::get_if<ax::TextRange>(&*geometry) : nullptr;
  if (!range) return std::nullopt;
  return TextState{focused, range->location, range->length,
                   axNumber(*focused, ax::kAttrNumberOfCharacters).value_or(-1)};
}

// How many parents up from a menu bar its window may be.
constexpr int kParentsToWindow = 8;

// The window a menu bar is part of, where its parents lead to one.
ax::ElementRef windowHolding(ax::ElementRef element) {
  for (int up = 0; element && up <= kParentsToWindow; ++up) {
    if (axText(*element, ax::kAttrRole) == std::optional<std::string>(ax::kRoleWindow)) return element;
    element = axElement(*element, ax::kAttrParent);
  }
  return nullptr;
}

}  // namespace

// The app's menus are those of one of its windows. A shortcut in another
// window's menus is not the observed window's (a dialog has its own keys: in
// a file dialog Control+A selects its field, not the document behind it).
// Where the menu bar's window cannot be told, its menus are taken as the
// observed window's.
bool InputRun::menusOfAnotherWindow() {
  auto bar = axElement(*target_.appElement, ax::kAttrMenuBar);
  auto holder = bar ? windowHolding(bar) : nullptr;
  if (!holder || holder->sameElement(*target_.window)) return false;
  auto& accessibility = platform_->accessibility;
  auto number = axWindowID(accessibility, *holder);
  return !number || *number != windowId_;
}

void InputRun::typeText() {
  auto text = stringAt(request_, "text");
  if (!text || text->empty() || utf16Length(*text) > kLongestText) throw fail("invalid_arguments", kTextLimits);

  // The element that receives the text: the app's focused one, else, where the
  // app does not tell it (GTK 3, GTK 4 and Qt windows in the background), the
  // one the agent last clicked or focused in this window. A password goes in
  // by the person's hand only, so that element being a password field refuses
  // the text; one elsewhere in the window does not.
  auto focused = focusedSeen_ ? *focusedSeen_ : axElement(*target_.appElement, ax::kAttrFocusedUIElement);
  ax::ElementRef receiver = focused ? focused : rememberedTarget();
  // The focused element that the secure-input check read is no password field.
  auto checked = [&](const ax::ElementRef& e) { return e && focusedSeen_ && e.get() == focusedSeen_->get(); };
  if (receiver) {
    if (!checked(receiver)) refuseKeysIntoPassword(receiver);
    // An insert at the caret that leaves the element's length as it was went
    // nowhere, whatever the app answered (Firefox answers true and does
    // nothing): the text then goes as keys. A selection it replaced may leave
    // the length as it was, so the length tells only about an insert.
    auto caret = axGeometry(*receiver, ax::kAttrSelectedTextRange);
    auto* range = caret ? std::get_if<ax::TextRange>(&*caret) : nullptr;
    auto length = range && range->length == 0 ? axNumber(*receiver, ax::kAttrNumberOfCharacters) : std::nullopt;
    // What the receiver is called is read before the write: right after it
    // the app is busy with the new text (its listeners, a new layout), and a
    // read then waits until all of that is done.
    Json description = receivedBy(*receiver);
    if (receiver->setAttributeValue(ax::kAttrSelectedText, *text) == ax::AxError::success) {
      if (!length || insertShows(*receiver, *length)) {
        method_ = "accessibility";
        charactersTyped_ = charactersOf(*text).size();
        deliveryVerified_ = length.has_value();
        receivedBy_ = std::move(description);
        return;
      }
      // The app was written to: what was walked before is walked again.
      listed_.reset();
    }
  }

  KeyPath path = keyPath(false);
  if (path == KeyPath::none) throw keysRefused();
  // The keys go to the window's own focus: no key where a password field may
  // take it. An app that tells no focus in the background may tell it once its
  // window is active: such keys are typed only then, and are checked there.
  bool checkOnceActive = path == KeyPath::whileActive && !focused && showsPassword();
  if (!checkOnceActive && !checked(focused)) refuseKeysIntoPassword(focused);
  typeAsKeys(*text, path, checkOnceActive, false, kNoKeyForText);
}

void InputRun::typeAsKeys(const std::string& text, KeyPath path, bool checkOnceActive, bool replaceAll,
                          const char* noKey, const std::function<void()>& first) {
  auto* poster = platform_->poster;
  // The whole text is checked first, so that none of it is typed halfway.
  auto characters = charactersOf(text);
  for (const auto& c : characters) {
    bool typable = isLineBreak(c) ? poster->hasKey("RETURN") : isTab(c) ? poster->hasKey("TAB")
                                                                       : std::all_of(c.points.begin(), c.points.end(), [&](char32_t p) { return poster->canType(p); });
    if (!typable) throw fail("invalid_arguments", noKey);
  }
  if (replaceAll && !poster->hasKey("CTRL")) throw keysRefused();
  // Keys that go to whichever window has the keyboard focus (the Wayland
  // desktops' keys, and typed keys on X11) go one character at a time, each
  // only while the observed window has the focus, and none after the focus
  // left it once: a key never strays into the app that took the focus. The
  // pause still comes once a chunk's worth of them went out, not after each.
  bool focusBound = poster->keysNeedActivation() || path == KeyPath::whileActive;
  std::size_t typed = 0;
  bool cut = false;
  auto type = [&] {
    typed = 0;
    cut = false;
    auto holdsFocus = [&] { return !focusBound || poster->activeWindow() == std::optional<std::uint32_t>(windowId_); };
    std::vector<char32_t> pending;
    std::size_t pendingUnits = 0;
    std::size_t pendingCharacters = 0;
    // The units of the chunk that goes one character at a time, sent since
    // its last pause.
    std::size_t unpaced = 0;
    auto chunkPause = [&] {
      if (unpaced == 0) return;
      unpaced = 0;
      poster->pace(kChunkPause);
    };
    // A chunk's keys go out together.
    auto send = [&] {
      if (cut) return;
      if (focusBound && unpaced + pendingUnits > kChunkUnits) chunkPause();
      if (!holdsFocus() || !poster->postCharacters(windowId_, pending)) {
        cut = true;
      } else {
        typed += pendingCharacters;
      }
      unpaced += pendingUnits;
      pending.clear();
      pendingUnits = 0;
      pendingCharacters = 0;
      if (!focusBound) chunkPause();
    };
    auto press = [&](const char* key) {
      if (!pending.empty()) send();
      chunkPause();
      if (cut || !holdsFocus()) {
        cut = true;
        return;
      }
      for (bool down : {true, false}) {
        if (!poster->postKey(windowId_, key, down, {})) {
          cut = true;
          if (!down) break;  // the press went: its release must follow
          return;
        }
        poster->pace(kKeyPause);
      }
      ++typed;
    };
    if (first) first();
    // What the field held is selected first, so that the text replaces it.
    if (replaceAll) {
      if (!holdsFocus()) throw keysRefused();
      bool pressed = poster->postKey(windowId_, "CTRL", true, {});
      bool all = pressed && poster->postKey(windowId_, "A", true, {"CTRL"});
      if (all) poster->postKey(windowId_, "A", false, {"CTRL"});
      if (pressed) poster->postKey(windowId_, "CTRL", false, {});
      if (!all) throw keysRefused();
      poster->pace(kKeyPause);
    }
    for (const auto& c : characters) {
      if (cut) break;
      if (isLineBreak(c)) {
        press("RETURN");
      } else if (isTab(c)) {
        press("TAB");
      } else {
        std::size_t limit = focusBound ? c.units : kChunkUnits;
        if (!pending.empty() && pendingUnits + c.units > limit) send();
        if (cut) break;
        pending.insert(pending.end(), c.points.begin(), c.points.end());
        pendingUnits += c.units;
        ++pendingCharacters;
      }
    }
    if (!pending.empty()) send();
    chunkPause();
    if (cut && typed == 0) throw keysRefused();
    if (cut) throw cutShort(typed, characters.size());
  };
  charactersTyped_ = characters.size();
  if (path == KeyPath::toWindow) {
    type();
    noteFocusedReceiver();
  } else {
    keysWhileActive("Typing that text", type, checkOnceActive);
  }
}

void InputRun::pressKey() {
  auto list = request_.find("keys");
  std::vector<std::string> names;
  bool valid = list != request_.end() && list->is_array() && !list->empty() && list->size() <= kMostNames;
  if (valid) {
    for (const auto& name : *list) {
      if (!name.is_string()) {
        valid = false;
        break;
      }
      names.push_back(name.get<std::string>());
    }
  }
  if (valid) {
    valid = keyCode(names.back()).has_value();
    std::set<std::string> seen;
    for (std::size_t i = 0; valid && i < names.size(); ++i) {
      valid = seen.insert(names[i]).second && (i + 1 == names.size() || isModifier(names[i]));
    }
  }
  if (!valid) throw fail("invalid_arguments", kBadKeys);
  const std::string& key = names.back();
  std::vector<std::string> modifiers(names.begin(), names.end() - 1);
  ax::Element& app = *target_.appElement;

  if (names.size() == 1 && key == "RETURN") {
    auto focused = axElement(app, ax::kAttrFocusedUIElement);
    if (focused) {
      // Confirming a password field is the person's to do.
      refuseKeysIntoPassword(focused);
      auto actions = axActions(*focused);
      if (std::find(actions.begin(), actions.end(), ax::kActionConfirm) != actions.end() &&
          invoke(focused, ax::kActionConfirm) == ax::AxError::success) {
        method_ = "accessibility";
        return;
      }
    }
  }

  if (names.size() >= 2) {
    std::string combination = joined(names, "+");
    auto found = findShortcuts(app, key, *keyCode(key), std::set<std::string>(modifiers.begin(), modifiers.end()),
                               kShortcutBudget);
    if (found && !found->empty() && menusOfAnotherWindow()) found.reset();
    if (found && !found->empty()) {
      auto cut = [](std::vector<std::string> path) {
        for (auto& title : path) title = cutCharacters(title, kTitleLength);
        return path;
      };
      auto system = std::find_if(found->begin(), found->end(), [](const MenuShortcut& s) { return s.system; });
      auto enabled = std::find_if(found->begin(), found->end(), [](const MenuShortcut& s) { return s.enabled; });
      if (system != found->end()) {
        throw fail("system_command",
                   combination + " is a command of the desktop, not this app's. Nothing was sent.");
      }
      if (enabled != found->end()) {
        shortcut_ = cut(enabled->path);
      } else {
        auto path = cut(found->front().path);
        if (briefAllowed_) {
          shortcut_ = path;
          runBriefly(found->front().element, combination + " (" + joined(path, " \u203A ") + ")");
          method_ = "brief_activation";
          return;
        }
        std::string name = target_.app.localizedName.value_or("");
        if (name.empty()) name = "this app";
        throw fail("shortcut_unavailable", combination + " is " + name + "'s " + joined(path, " \u203A ") +
                                               ", which " + turnedOff() + ". Nothing was sent.");
      }
    }
  }

  // Qt fires a shortcut of its menus only in its active window.
  KeyPath path = keyPath(shortcut_.has_value());
  if (path == KeyPath::none) throw keysRefused();
  // Every key of the combination must be on this keyboard before any is sent.
  auto* poster = platform_->poster;
  for (const auto& name : names) {
    if (!poster->hasKey(name)) throw keysRefused();
  }
  // The rule of typing: no key goes where a password field may take it.
  auto focused = axElement(app, ax::kAttrFocusedUIElement);
  bool checkOnceActive = path == KeyPath::whileActive && !focused && showsPassword();
  if (!checkOnceActive) refuseKeysIntoPassword(focused);

  std::optional<TextState> before;
  if (!shortcut_ && isNavigation(key)) before = textState(app);

  auto combination = [&] {
    bool sentAny = false;
    std::vector<std::string> held;
    auto post = [&](const std::string& name, bool down) {
      bool ok = poster->postKey(windowId_, name, down, held);
      if (!ok && !sentAny) throw keysRefused();
      sentAny = sentAny || ok;
      poster->pace(kKeyPause);
    };
    for (const auto& m : modifiers) {
      held.push_back(m);
      post(m, true);
    }
    post(key, true);
    post(key, false);
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) {
      held.pop_back();
      post(*m, false);
    }
  };
  if (path == KeyPath::toWindow) {
    combination();
    noteFocusedReceiver();
  } else {
    std::string label = joined(names, "+");
    if (shortcut_) label += " (" + joined(*shortcut_, " \u203A ") + ")";
    keysWhileActive(label, combination, checkOnceActive);
  }

  if (before) {
    focusedText_ = "unchanged";
    for (int read = 0; read < kWatchReads; ++read) {
      auto now = textState(app);
      if (!now || !now->element->sameElement(*before->element) || now->location != before->location ||
          now->length != before->length || now->characters != before->characters) {
        focusedText_ = "changed";
        break;
      }
      poster->pace(kWatchPause);
    }
  }
}

}  // namespace velmiro::computer::input

namespace velmiro::computer::input {

bool InputRun::insertShows(ax::Element& receiver, std::int64_t before) {
  return readBackUntil(kInsertReads, [&] {
    auto now = axNumber(receiver, ax::kAttrNumberOfCharacters);
    // An element that no longer tells its length is taken at its word.
    return !now || *now != before;
  });
}

// What the field holds is the agent's to observe, not this answer's: its
// value and whether it is enabled are not read.
Json InputRun::receivedBy(ax::Element& element) {
  Json description = describe(element, false);
  // The text of an editable combo box (Qt's find fields) is named by the box.
  if (!description.contains("label")) {
    if (auto parent = axElement(element, ax::kAttrParent);
        parent && axText(*parent, ax::kAttrRole) == std::optional<std::string>(ax::kRoleComboBox)) {
      description = describe(*parent, false);
    }
  }
  return description;
}

void InputRun::noteFocusedReceiver() {
  // Read while the keys' window still holds the focus: toolkits tell the
  // focused element of their active window only, so an app in the
  // background is not asked.
  if (platform_->workspace.frontmostApplication() != std::optional<pid_t>(pid_)) return;
  if (auto focused = axElement(*target_.appElement, ax::kAttrFocusedUIElement)) receivedBy_ = receivedBy(*focused);
}

void InputRun::rememberTarget(const ax::ElementRef& element, std::optional<std::int64_t> index) {
  if (!platform_->memory || !element) return;
  if (!index) {
    auto elements = collectElements(target_.window);
    for (std::size_t i = 0; i < elements.size() && !index; ++i) {
      if (elements[i]->sameElement(*element)) index = static_cast<std::int64_t>(i);
    }
  }
  auto frame = axFrame(*element);
  auto role = axText(*element, ax::kAttrRole);
  if (!index || !frame || !role) return;
  platform_->memory->remember(pid_, windowId_, RememberedTarget{*index, *role, *frame});
}

ax::ElementRef InputRun::rememberedTarget() {
  if (!platform_->memory) return nullptr;
  auto target = platform_->memory->recall(pid_, windowId_);
  if (!target) return nullptr;
  return identified(target->index, target->role, target->frame);
}

}  // namespace velmiro::computer::input
