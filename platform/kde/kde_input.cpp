// Keys on KDE Plasma, through KWin's fake input (org_kde_kwin_fake_input),
// which KWin offers only to programs a desktop file declares
// (kde_grant.h). KWin hands the keys to the window with the keyboard focus,
// whatever window they are meant for: so a key is sent only while the window
// it is meant for is KWin's active one, and the caller makes it active for a
// moment first (keysNeedActivation). Fake input has no keymap of its own: a
// key is a key of the seat's keymap, a character the key and shift level that
// give it there. Its pointer is the person's own pointer: no pointer event is
// sent.
//
// Brief activation: KWin's active window (a KWin script) is made the target
// and then the person's window again. KWin raises a window it activates, so
// the person's window is on top again afterwards. What the person's hands do
// is not readable here (a Wayland client sees input only while it has the
// focus; KWin tells idleness only as threshold events).
#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <thread>

#include "platform/kde/kde.h"
#include "platform/kde/kwin_bus.h"
#include "platform/kde/kwin_windows.h"
#include "platform/wayland/focused_keys_poster.h"
#include "platform/wayland/wayland_client.h"
#include "protocols/fake-input-client.h"

namespace velmiro::platform::kde {
namespace {

using input::EventPoster;
using input::Front;
using input::KeyDelivery;
using input::PersonInput;

constexpr std::uint32_t kReleased = 0;
constexpr std::uint32_t kPressed = 1;

struct NamedKey {
  const char* name;
  xkb_keysym_t keysym;
};
// Linux apps bind their commands to Control (GTK's "<Primary>"), so "CMD" and
// "CTRL" are the same key, as on X11 and sway.
constexpr NamedKey kNamed[] = {
    {"SHIFT", XKB_KEY_Shift_L},   {"CTRL", XKB_KEY_Control_L}, {"CMD", XKB_KEY_Control_L}, {"ALT", XKB_KEY_Alt_L},
    {"SUPER", XKB_KEY_Super_L},   {"RETURN", XKB_KEY_Return},  {"TAB", XKB_KEY_Tab},       {"SPACE", XKB_KEY_space},
    {"BACKSPACE", XKB_KEY_BackSpace}, {"ESCAPE", XKB_KEY_Escape}, {"DELETE", XKB_KEY_Delete}, {"HOME", XKB_KEY_Home},
    {"END", XKB_KEY_End},         {"PAGEUP", XKB_KEY_Prior},   {"PAGEDOWN", XKB_KEY_Next}, {"LEFT", XKB_KEY_Left},
    {"RIGHT", XKB_KEY_Right},     {"UP", XKB_KEY_Up},          {"DOWN", XKB_KEY_Down},
};

std::optional<xkb_keysym_t> keysymOfName(const std::string& name) {
  for (const auto& n : kNamed) {
    if (name == n.name) return n.keysym;
  }
  if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') return XKB_KEY_a + (name[0] - 'A');
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return XKB_KEY_0 + (name[0] - '0');
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F') {
    int f = std::atoi(name.c_str() + 1);
    if (f >= 1 && f <= 12 && std::to_string(f) == name.substr(1)) return XKB_KEY_F1 + (f - 1);
  }
  return std::nullopt;
}

// A key of the seat's keymap: its evdev code and the shift level that gives
// the symbol.
struct KeyPlace {
  std::uint32_t code = 0;
  bool shifted = false;
};

// The seat's keymap as KWin sends it to every keyboard of a client.
class SeatKeymap {
 public:
  ~SeatKeymap() {
    if (keymap_) xkb_keymap_unref(keymap_);
    if (context_) xkb_context_unref(context_);
  }
  void load(int fd, std::uint32_t size) {
    void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (text == MAP_FAILED) return;
    if (!context_) context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (keymap_) xkb_keymap_unref(keymap_);
    keymap_ = context_ ? xkb_keymap_new_from_string(context_, static_cast<const char*>(text),
                                                    XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS)
                       : nullptr;
    munmap(text, size);
  }
  bool loaded() const { return keymap_ != nullptr; }
  // The first key of the first layout that gives the symbol at level 1 or 2.
  std::optional<KeyPlace> find(xkb_keysym_t keysym) const {
    if (!keymap_) return std::nullopt;
    for (int level = 0; level < 2; ++level) {
      for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap_); key <= xkb_keymap_max_keycode(keymap_); ++key) {
        if (key < 8) continue;
        const xkb_keysym_t* syms = nullptr;
        int n = xkb_keymap_key_get_syms_by_level(keymap_, key, 0, static_cast<xkb_level_index_t>(level), &syms);
        if (n == 1 && syms[0] == keysym) return KeyPlace{key - 8, level == 1};
      }
    }
    return std::nullopt;
  }

 private:
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
};

void onKeymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
    static_cast<SeatKeymap*>(data)->load(fd, size);
  } else {
    close(fd);
  }
}
const wl_keyboard_listener kKeyboardListener{
    onKeymap,
    [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
    [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
    [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
    [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
    [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

std::uint32_t shiftCode(const SeatKeymap& keymap) {
  auto shift = keymap.find(XKB_KEY_Shift_L);
  return shift ? shift->code : 42;  // KEY_LEFTSHIFT
}

// Every key goes to KWin's active window, and only while the window it is
// meant for is the active one; KWin hands each key on before the roundtrip
// after it returns.
class KdeEventPoster final : public input::FocusedKeysPoster {
 public:
  ~KdeEventPoster() override {
    if (keyboard_) wl_keyboard_destroy(keyboard_);
    if (seat_) wl_seat_destroy(seat_);
    if (fake_) org_kde_kwin_fake_input_destroy(fake_);
    if (client_) client_->roundtrip();
  }

  bool hasKey(const std::string& name) override {
    auto keysym = keysymOfName(name);
    return keysym && connect() && keymap_.find(*keysym);
  }

  bool canType(char32_t character) override {
    if (character < 0x20 || character == 0x7f) return false;
    xkb_keysym_t keysym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(character));
    return keysym != XKB_KEY_NoSymbol && connect() && keymap_.find(keysym);
  }

  bool postKey(std::uint32_t window, const std::string& name, bool down, const std::vector<std::string>&) override {
    auto keysym = keysymOfName(name);
    if (!keysym || !ready(window)) return false;
    auto place = keymap_.find(*keysym);
    if (!place) return false;
    // KWin keeps the modifiers from the modifier keys pressed before.
    org_kde_kwin_fake_input_keyboard_key(fake_, place->code, down ? kPressed : kReleased);
    return delivered();
  }

  bool postCharacter(std::uint32_t window, char32_t character) override {
    return postCharacters(window, {character});
  }

  // The window is checked once for the whole text: each check asks KWin.
  bool postCharacters(std::uint32_t window, const std::vector<char32_t>& characters) override {
    if (characters.empty() || !ready(window)) return false;
    std::uint32_t shift = shiftCode(keymap_);
    for (char32_t c : characters) {
      xkb_keysym_t keysym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(c));
      auto place = keysym == XKB_KEY_NoSymbol ? std::nullopt : keymap_.find(keysym);
      if (!place) return false;
      if (place->shifted) org_kde_kwin_fake_input_keyboard_key(fake_, shift, kPressed);
      org_kde_kwin_fake_input_keyboard_key(fake_, place->code, kPressed);
      org_kde_kwin_fake_input_keyboard_key(fake_, place->code, kReleased);
      if (place->shifted) org_kde_kwin_fake_input_keyboard_key(fake_, shift, kReleased);
    }
    return delivered();
  }

  std::optional<std::uint32_t> activeWindow() override {
    return activeKWinWindow();
  }

  void giveFocus(std::uint32_t window) override {
    activateKWinWindow(window);
  }

  std::vector<std::uint32_t> stacking() override {
    std::vector<std::uint32_t> order;
    if (auto list = readKWinWindows()) {
      for (const auto& w : list->windows) order.push_back(w.id);
    }
    return order;
  }

  // KWin restacks only by activating.
  void placeBelow(std::uint32_t, std::uint32_t) override {}

 private:
  // Fake input is offered, the keymap known, and the window is KWin's active
  // one now.
  bool ready(std::uint32_t window) {
    if (!connect()) return false;
    auto list = readKWinWindows();
    return list && list->active() && list->active()->id == window;
  }

  bool delivered() {
    forgetRecentKWinWindows();
    return client_->roundtrip();
  }

  bool connect() {
    if (client_ && !client_->broken()) return fake_ != nullptr && keymap_.loaded();
    fake_ = nullptr;
    seat_ = nullptr;
    keyboard_ = nullptr;
    client_ = wayland::WaylandClient::connect();
    if (!client_) return false;
    fake_ = static_cast<org_kde_kwin_fake_input*>(client_->bind(&org_kde_kwin_fake_input_interface, 4));
    seat_ = static_cast<wl_seat*>(client_->bind(&wl_seat_interface, 1));
    if (!fake_ || !seat_) return false;
    // keyboard_key came with version 4.
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(fake_)) < 4) return false;
    org_kde_kwin_fake_input_authenticate(fake_, "orvanes", "computer control asked by the person");
    keyboard_ = wl_seat_get_keyboard(seat_);
    wl_keyboard_add_listener(keyboard_, &kKeyboardListener, &keymap_);
    client_->dispatchUntil([&] { return keymap_.loaded(); });
    return keymap_.loaded();
  }

  SeatKeymap keymap_;
  std::unique_ptr<wayland::WaylandClient> client_;
  org_kde_kwin_fake_input* fake_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
};

class KdeActivation final : public input::Activation {
 public:
  bool available() override { return kwinAnswers(); }

  std::optional<Front> front() override {
    auto list = readKWinWindows();
    if (!list || !list->active() || !list->active()->pid) return std::nullopt;
    return Front{list->active()->id, *list->active()->pid};
  }

  void focus(std::uint32_t window) override {
    activateKWinWindow(window);
  }

  bool onScreen(std::uint32_t window) override {
    auto list = readKWinWindows();
    if (!list) return false;
    const auto* w = list->find(window);
    return w && w->visible();
  }

  PersonInput person() override { return PersonInput{}; }
};

}  // namespace

std::unique_ptr<input::EventPoster> makeKdeEventPoster() { return std::make_unique<KdeEventPoster>(); }
std::unique_ptr<input::Activation> makeKdeActivation() { return std::make_unique<KdeActivation>(); }

}  // namespace velmiro::platform::kde
