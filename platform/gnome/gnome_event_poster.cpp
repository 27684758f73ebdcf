// Keys on GNOME Shell, through a remote-desktop session of mutter's as
// keysyms. The compositor hands them to the window with the keyboard focus,
// whatever window they are meant for: so a key is sent only while the window
// it is meant for has the focus (the companion extension says which), and the
// caller gives it the focus for a moment first (keysNeedActivation). A key's
// call returns before mutter hands the key on; the companion moves the focus
// only once the keys sent so far went out. Mutter finds each keysym's key in
// the person's layout (with the level's modifiers), so a character the layout
// has no key for is not typed. Pointer
// events would move the person's own pointer (the session has the seat's one
// pointer), so none is sent.
#include <xkbcommon/xkbcommon.h>

#include <map>
#include <thread>

#include "platform/wayland/focused_keys_poster.h"
#include "platform/gnome/gnome_companion.h"
#include "platform/gnome/gnome_mutter.h"

namespace velmiro::platform::input {
namespace {

namespace gnome = wayland::gnome;

// The named keys; "CMD" is Control, as everywhere on Linux.
const std::map<std::string, std::uint32_t>& namedKeys() {
  static const std::map<std::string, std::uint32_t> keys = [] {
    std::map<std::string, std::uint32_t> k{
        {"SHIFT", XKB_KEY_Shift_L}, {"CTRL", XKB_KEY_Control_L}, {"CMD", XKB_KEY_Control_L},
        {"ALT", XKB_KEY_Alt_L},     {"SUPER", XKB_KEY_Super_L},  {"RETURN", XKB_KEY_Return},
        {"TAB", XKB_KEY_Tab},       {"SPACE", XKB_KEY_space},    {"BACKSPACE", XKB_KEY_BackSpace},
        {"ESCAPE", XKB_KEY_Escape}, {"DELETE", XKB_KEY_Delete},  {"HOME", XKB_KEY_Home},
        {"END", XKB_KEY_End},       {"PAGEUP", XKB_KEY_Prior},   {"PAGEDOWN", XKB_KEY_Next},
        {"LEFT", XKB_KEY_Left},     {"RIGHT", XKB_KEY_Right},    {"UP", XKB_KEY_Up},
        {"DOWN", XKB_KEY_Down}};
    for (char c = 'A'; c <= 'Z'; ++c) k[std::string(1, c)] = XKB_KEY_a + (c - 'A');
    for (char c = '0'; c <= '9'; ++c) k[std::string(1, c)] = XKB_KEY_0 + (c - '0');
    for (int f = 1; f <= 12; ++f) k["F" + std::to_string(f)] = XKB_KEY_F1 + (f - 1);
    return k;
  }();
  return keys;
}

std::optional<std::uint32_t> keysymOf(char32_t character) {
  if (character < 0x20 || character == 0x7f) return std::nullopt;
  xkb_keysym_t keysym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(character));
  if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
  return keysym;
}

class GnomeEventPoster final : public FocusedKeysPoster {
 public:
  bool hasKey(const std::string& name) override { return namedKeys().count(name) != 0; }
  bool canType(char32_t character) override { return keysymOf(character).has_value(); }

  bool postKey(std::uint32_t window, const std::string& name, bool down, const std::vector<std::string>&) override {
    auto it = namedKeys().find(name);
    if (it == namedKeys().end() || !ready(window)) return false;
    return sent(keyboard_.keysym(it->second, down));
  }

  bool postCharacter(std::uint32_t window, char32_t character) override {
    auto keysym = keysymOf(character);
    if (!keysym || !ready(window)) return false;
    return sent(keyboard_.keysym(*keysym, true) && keyboard_.keysym(*keysym, false));
  }

  std::optional<std::uint32_t> activeWindow() override { return focusedWindow(); }

  void giveFocus(std::uint32_t window) override { gnome::companionFocus(window); }

  std::vector<std::uint32_t> stacking() override { return stackingOf(gnome::readCompanionWindows()); }

  // The focus is given without a raise: nothing to put back.
  void placeBelow(std::uint32_t, std::uint32_t) override {}

 private:
  bool ready(std::uint32_t window) {
    if (!keyboard_.started() && !keyboard_.start()) return false;
    // The keys sent before have gone where the focus was: the focus is read
    // once mutter has handed them on, so a focus that moved meanwhile stops
    // the next key (and none is sent into the window that took it).
    if (!quiet()) {
      auto after = gnome::companionFocusAfterInput();
      if (after && *after != window) return false;
      if (after) return true;
    }
    if (focusedWindow() != std::optional<std::uint32_t>(window)) return false;
    if (quiet()) pace(std::chrono::duration<double>(kSettle).count());
    return true;
  }

  bool sent(bool ok) {
    markSent();
    return ok;
  }

  std::optional<std::uint32_t> focusedWindow() {
    auto tree = gnome::readCompanionWindows();
    if (!tree || !tree->focused()) return std::nullopt;
    return tree->focused()->id;
  }

  gnome::RemoteKeyboard keyboard_;
};

}  // namespace

std::unique_ptr<EventPoster> makeGnomeEventPoster() { return std::make_unique<GnomeEventPoster>(); }

}  // namespace velmiro::platform::input
