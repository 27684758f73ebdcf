// Events sent with XSendEvent: an empty event mask and no propagation deliver
// them to the client that created the window and to no one else, and the
// server's own pointer and focus stay as they are. X has no event that carries
// text: a character goes as the key and shift level that give it in the
// current keymap.
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>

#include "platform/input/event_poster.h"
#include "platform/x11/x11_typed_keys.h"
#include "platform/x11/ewmh.h"
#include "platform/x11/x11.h"
#include "platform/x11/x11_resources.h"

namespace velmiro::platform::input {
namespace {

struct NamedKey {
  const char* name;
  KeySym keysym;
  unsigned int mask;  // for modifiers: the state bit it sets
};

// Linux apps bind their commands to Control (GTK's "<Primary>"), so "CMD" and
// "CTRL" are both Control.
constexpr NamedKey kModifiers[] = {
    {"CMD", XK_Control_L, ControlMask},
    {"CTRL", XK_Control_L, ControlMask},
    {"ALT", XK_Alt_L, Mod1Mask},
    {"SHIFT", XK_Shift_L, ShiftMask},
};

constexpr NamedKey kNamed[] = {
    {"RETURN", XK_Return, 0},     {"TAB", XK_Tab, 0},           {"SPACE", XK_space, 0},
    {"BACKSPACE", XK_BackSpace, 0}, {"ESCAPE", XK_Escape, 0},   {"DELETE", XK_Delete, 0},
    {"HOME", XK_Home, 0},         {"END", XK_End, 0},           {"PAGEUP", XK_Prior, 0},
    {"PAGEDOWN", XK_Next, 0},     {"LEFT", XK_Left, 0},         {"RIGHT", XK_Right, 0},
    {"UP", XK_Up, 0},             {"DOWN", XK_Down, 0},         {"F1", XK_F1, 0},
    {"F2", XK_F2, 0},             {"F3", XK_F3, 0},             {"F4", XK_F4, 0},
    {"F5", XK_F5, 0},             {"F6", XK_F6, 0},             {"F7", XK_F7, 0},
    {"F8", XK_F8, 0},             {"F9", XK_F9, 0},             {"F10", XK_F10, 0},
    {"F11", XK_F11, 0},           {"F12", XK_F12, 0},
};

std::optional<KeySym> keysymOf(const std::string& name) {
  if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') return XK_a + (name[0] - 'A');
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return XK_0 + (name[0] - '0');
  for (const auto& k : kModifiers) {
    if (name == k.name) return k.keysym;
  }
  for (const auto& k : kNamed) {
    if (name == k.name) return k.keysym;
  }
  return std::nullopt;
}

unsigned int maskOf(const std::vector<std::string>& held) {
  unsigned int mask = 0;
  for (const auto& name : held) {
    for (const auto& k : kModifiers) {
      if (name == k.name) mask |= k.mask;
    }
  }
  return mask;
}

struct KeyboardDeleter {
  void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, 0, True); }
};

// The key and level that give a character, with its key type's levels: the
// modifiers that select each (mask, level), and the modifiers the type reads.
struct Stroke {
  KeyCode keycode = 0;
  unsigned int state = 0;  // for keys sent: the level's modifiers and the group
  int level = 0;
  unsigned int typeModifiers = 0;
  std::vector<std::pair<unsigned int, int>> levels;
};

// The fewest modifiers that, with the locked ones (Caps Lock), select the
// stroke's level: what typed keys must hold down. Lock itself is never pressed.
std::optional<unsigned int> typedMask(const Stroke& stroke, unsigned int locked) {
  auto levelOf = [&](unsigned int mods) {
    unsigned int effective = mods & stroke.typeModifiers;
    for (const auto& [mask, level] : stroke.levels) {
      if (mask == effective) return level;
    }
    return 0;
  };
  std::optional<unsigned int> best;
  std::vector<unsigned int> candidates{0};
  for (const auto& [mask, level] : stroke.levels) candidates.push_back(mask & ~static_cast<unsigned int>(LockMask));
  for (unsigned int c : candidates) {
    if (levelOf(c | locked) != stroke.level) continue;
    if (!best || std::popcount(c) < std::popcount(*best)) best = c;
  }
  return best;
}

class X11EventPoster final : public EventPoster {
 public:
  bool hasKey(const std::string& name) override {
    Display* d = x11::sharedDisplay();
    auto keysym = keysymOf(name);
    return d && keysym && XKeysymToKeycode(d, *keysym) != 0;
  }

  bool canType(char32_t character) override { return strokeOf(character).has_value(); }

  void setKeyDelivery(KeyDelivery delivery) override { delivery_ = delivery; }

  bool takesSentEvents(std::uint32_t window) override {
    Display* d = x11::sharedDisplay();
    return d && !typed::refusesSentEvents(d, window);
  }

  bool waitForKeys(std::uint32_t window, double limit) override {
    Display* d = x11::sharedDisplay();
    if (!d) return false;
    // The server has handed the keys to the client once it answers this.
    XSync(d, False);
    return typed::pingAnswered(window, limit).value_or(true);
  }

  bool postKey(std::uint32_t window, const std::string& name, bool down,
               const std::vector<std::string>& held) override {
    Display* d = x11::sharedDisplay();
    auto keysym = keysymOf(name);
    if (!d || !keysym) return false;
    KeyCode keycode = XKeysymToKeycode(d, *keysym);
    if (keycode == 0) return false;
    // Typed, the modifiers are keys held down by their own presses.
    if (delivery_ == KeyDelivery::typed) return typed::key(d, keycode, down);
    return sendKey(d, window, keycode, down, maskOf(held) | XkbBuildCoreState(0, group(d)));
  }

  bool postCharacter(std::uint32_t window, char32_t character) override {
    Display* d = x11::sharedDisplay();
    auto stroke = strokeOf(character);
    if (!d || !stroke) return false;
    if (delivery_ == KeyDelivery::typed) return typeCharacter(d, *stroke);
    return sendKey(d, window, stroke->keycode, true, stroke->state) &&
           sendKey(d, window, stroke->keycode, false, stroke->state);
  }

  // One error trap for all of them: the events go out in one flush, and one
  // round trip tells whether the server took them all.
  bool postCharacters(std::uint32_t window, const std::vector<char32_t>& characters) override {
    Display* d = x11::sharedDisplay();
    if (!d || characters.empty()) return false;
    std::vector<Stroke> strokes;
    for (char32_t c : characters) {
      auto stroke = strokeOf(c);
      if (!stroke) return false;
      strokes.push_back(std::move(*stroke));
    }
    if (delivery_ == KeyDelivery::typed) {
      unsigned int locked = typed::lockedModifiers(d);
      // Every stroke's keys are known before any is pressed.
      std::vector<std::vector<KeyCode>> held;
      for (const auto& stroke : strokes) {
        auto mask = typedMask(stroke, locked);
        auto keys = mask ? modifierKeys(d).keysOf(*mask) : std::nullopt;
        if (!keys || stroke.keycode == 0) return false;
        held.push_back(std::move(*keys));
      }
      x11::ErrorTrap trap(d);
      for (std::size_t i = 0; i < strokes.size(); ++i) {
        for (KeyCode m : held[i]) typed::queueKey(d, m, true);
        typed::queueKey(d, strokes[i].keycode, true);
        typed::queueKey(d, strokes[i].keycode, false);
        for (auto m = held[i].rbegin(); m != held[i].rend(); ++m) typed::queueKey(d, *m, false);
      }
      return !trap.failed();
    }
    x11::ErrorTrap trap(d);
    bool sent = true;
    for (const auto& stroke : strokes) {
      for (bool down : {true, false}) {
        XEvent event = keyEvent(d, window, stroke.keycode, down, stroke.state);
        sent = XSendEvent(d, window, False, NoEventMask, &event) != 0 && sent;
      }
    }
    return !trap.failed() && sent;
  }

  bool postButton(std::uint32_t window, Point point, int button, bool down) override {
    Display* d = x11::sharedDisplay();
    if (!d || button < 1 || button > 7) return false;
    Window root = DefaultRootWindow(d);
    int rootX = static_cast<int>(std::lround(point.x));
    int rootY = static_cast<int>(std::lround(point.y));
    // The deepest window under the point, and the point in its coordinates.
    x11::ErrorTrap trap(d);
    Window target = window;
    int x = 0, y = 0;
    Window child = None;
    if (!XTranslateCoordinates(d, root, target, rootX, rootY, &x, &y, &child)) return false;
    for (int depth = 0; child != None && depth < 64; ++depth) {
      Window next = child;
      int nx = 0, ny = 0;
      if (!XTranslateCoordinates(d, target, next, x, y, &nx, &ny, &child)) break;
      target = next;
      x = nx;
      y = ny;
    }
    if (trap.failed()) return false;

    XEvent event{};
    XButtonEvent& b = event.xbutton;
    b.type = down ? ButtonPress : ButtonRelease;
    b.display = d;
    b.window = target;
    b.root = root;
    b.subwindow = None;
    b.time = now(d);
    b.x = x;
    b.y = y;
    b.x_root = rootX;
    b.y_root = rootY;
    // The state before the event: a release happens while its button is held.
    static constexpr unsigned int kButtonMasks[] = {0, Button1Mask, Button2Mask, Button3Mask, Button4Mask,
                                                    Button5Mask, 0, 0};
    b.state = down ? 0 : kButtonMasks[button];
    b.button = static_cast<unsigned int>(button);
    b.same_screen = True;
    return send(d, target, event);
  }

  std::optional<std::uint32_t> activeWindow() override {
    Display* d = x11::sharedDisplay();
    if (!d) return std::nullopt;
    return x11::ewmh::activeWindow(d);
  }

  void giveFocus(std::uint32_t window) override {
    Display* d = x11::sharedDisplay();
    if (!d) return;
    x11::ErrorTrap trap(d);
    XSetInputFocus(d, window, RevertToParent, now(d));
    trap.failed();
  }

  std::vector<std::uint32_t> stacking() override {
    Display* d = x11::sharedDisplay();
    if (!d) return {};
    return x11::ewmh::stackingOrder(d);
  }

  // A pager's restack request: the window manager moves the window alone,
  // without raising or focusing anything.
  void placeBelow(std::uint32_t window, std::uint32_t sibling) override {
    Display* d = x11::sharedDisplay();
    if (!d) return;
    x11::ewmh::requestRestack(d, window, sibling, Below);
  }

 private:
  // The level's modifier keys pressed around the key, released in reverse.
  bool typeCharacter(Display* d, const Stroke& stroke) {
    auto mask = typedMask(stroke, typed::lockedModifiers(d));
    if (!mask) return false;
    auto modifiers = modifierKeys(d).keysOf(*mask);
    if (!modifiers) return false;
    bool sent = true;
    for (KeyCode m : *modifiers) sent = typed::key(d, m, true) && sent;
    sent = typed::key(d, stroke.keycode, true) && sent;
    sent = typed::key(d, stroke.keycode, false) && sent;
    for (auto m = modifiers->rbegin(); m != modifiers->rend(); ++m) sent = typed::key(d, *m, false) && sent;
    return sent;
  }

  // The keys behind the modifier bits, read once: text typed one character
  // at a time would read them again for every character.
  const typed::ModifierKeys& modifierKeys(Display* d) {
    if (!modifierKeys_) modifierKeys_ = std::make_unique<typed::ModifierKeys>(d);
    return *modifierKeys_;
  }

  bool sendKey(Display* d, std::uint32_t window, KeyCode keycode, bool down, unsigned int state) {
    XEvent event = keyEvent(d, window, keycode, down, state);
    return send(d, window, event);
  }

  XEvent keyEvent(Display* d, std::uint32_t window, KeyCode keycode, bool down, unsigned int state) {
    XEvent event{};
    XKeyEvent& k = event.xkey;
    k.type = down ? KeyPress : KeyRelease;
    k.display = d;
    k.window = window;
    k.root = DefaultRootWindow(d);
    k.subwindow = None;
    k.time = now(d);
    k.x = k.y = k.x_root = k.y_root = 1;
    k.state = state;
    k.keycode = keycode;
    k.same_screen = True;
    return event;
  }

  static bool send(Display* d, Window window, XEvent& event) {
    x11::ErrorTrap trap(d);
    Status sent = XSendEvent(d, window, False, NoEventMask, &event);
    return !trap.failed() && sent != 0;
  }

  // The keyboard group (layout) in use.
  int group(Display* d) {
    if (!groupRead_) {
      groupRead_ = true;
      XkbStateRec state{};
      if (XkbGetState(d, XkbUseCoreKbd, &state) == Success) group_ = state.group;
    }
    return group_;
  }

  // The key and modifiers that give the character in the current group, the
  // lowest level first.
  std::optional<Stroke> strokeOf(char32_t character) {
    Display* d = x11::sharedDisplay();
    if (!d) return std::nullopt;
    if (!keymapRead_) readKeymap(d);
    auto it = strokes_.find(character);
    if (it == strokes_.end()) return std::nullopt;
    return it->second;
  }

  void readKeymap(Display* d) {
    keymapRead_ = true;
    std::unique_ptr<XkbDescRec, KeyboardDeleter> owned(XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
    XkbDescPtr xkb = owned.get();
    if (!xkb) return;
    int g = group(d);
    std::map<char32_t, int> levels;
    for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
      if (g >= XkbKeyNumGroups(xkb, keycode)) continue;
      XkbKeyTypePtr type = XkbKeyKeyType(xkb, keycode, g);
      int width = XkbKeyGroupWidth(xkb, keycode, g);
      for (int level = 0; level < width; ++level) {
        KeySym keysym = XkbKeySymEntry(xkb, keycode, level, g);
        char32_t character = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym));
        if (character == 0 || character < 0x20 || character == 0x7F) continue;
        auto mask = levelMask(type, level);
        if (!mask) continue;
        auto known = levels.find(character);
        if (known != levels.end() && known->second <= level) continue;
        levels[character] = level;
        Stroke stroke{static_cast<KeyCode>(keycode), *mask | XkbBuildCoreState(0, g), level, 0, {}};
        if (type) {
          stroke.typeModifiers = type->mods.mask;
          for (int i = 0; i < type->map_count; ++i) {
            if (type->map[i].active) stroke.levels.emplace_back(type->map[i].mods.mask, type->map[i].level);
          }
        }
        strokes_[character] = std::move(stroke);
      }
    }
  }

  // The fewest modifiers that select the level of a key of this type; Caps Lock
  // is never used, since it would stay in the app's idea of the state.
  static std::optional<unsigned int> levelMask(XkbKeyTypePtr type, int level) {
    if (level == 0) return 0u;
    if (!type) return std::nullopt;
    std::optional<unsigned int> best;
    for (int i = 0; i < type->map_count; ++i) {
      const XkbKTMapEntryRec& entry = type->map[i];
      if (!entry.active || entry.level != level) continue;
      unsigned int mask = entry.mods.mask;
      if (mask & LockMask) continue;
      if (!best || std::popcount(mask) < std::popcount(*best)) best = mask;
    }
    return best;
  }

  // Server time for the events: the time of a property change on a window of
  // our own, read once, plus the time passed since.
  Time now(Display* d) {
    auto clock = std::chrono::steady_clock::now();
    if (!timeBase_) {
      x11::WindowResource probe(
          d, XCreateWindow(d, DefaultRootWindow(d), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, nullptr));
      Window w = probe.get();
      XSelectInput(d, w, PropertyChangeMask);
      Atom name = x11::atom(d, "_VELMIRO_TIME");
      XChangeProperty(d, w, name, XA_STRING, 8, PropModeAppend, nullptr, 0);
      XEvent event{};
      XWindowEvent(d, w, PropertyChangeMask, &event);
      probe.reset();
      timeBase_ = event.xproperty.time;
      clockBase_ = clock;
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock - clockBase_).count();
    return static_cast<Time>(static_cast<std::uint32_t>(*timeBase_ + static_cast<Time>(elapsed)));
  }

  KeyDelivery delivery_ = KeyDelivery::toWindow;
  std::unique_ptr<typed::ModifierKeys> modifierKeys_;
  bool keymapRead_ = false;
  std::map<char32_t, Stroke> strokes_;
  bool groupRead_ = false;
  int group_ = 0;
  std::optional<Time> timeBase_;
  std::chrono::steady_clock::time_point clockBase_;
};

}  // namespace

std::unique_ptr<EventPoster> makeX11EventPoster() { return std::make_unique<X11EventPoster>(); }

}  // namespace velmiro::platform::input
