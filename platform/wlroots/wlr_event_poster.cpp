// Keys on a wlroots desktop, through a virtual keyboard of this program's own
// (Wayland's virtual-keyboard protocol). The compositor hands its keys to the
// window with the keyboard focus, whatever window they are meant for: so a
// key is sent only while the window it is meant for has the focus (sway's
// seat says which), and the caller gives it the focus for a moment first
// (keysNeedActivation). Pointer events would move the person's own pointer
// (wlr-virtual-pointer drives the seat's one pointer), so none is sent.
#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/wayland/focused_keys_poster.h"
#include "platform/input/virtual_keymap.h"
#include "platform/wlroots/sway_ipc.h"
#include "platform/wayland/window_tree.h"
#include "platform/wlroots/sway_tree.h"
#include "platform/wayland/wayland_client.h"
#include "protocols/virtual-keyboard-unstable-v1-client.h"

namespace velmiro::platform::input {
namespace {

constexpr std::uint32_t kKeymapFormatXkbV1 = 1;  // WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1
constexpr std::uint32_t kReleased = 0;
constexpr std::uint32_t kPressed = 1;
// A keyboard that has been quiet a while (kQuietLimit) may no longer be the
// seat's current one (the person typed meanwhile), and the window may have
// got the focus just now: the compositor drops the first key of a keyboard it
// switches to, and an app that got the focus a moment ago drops the keys that
// come before it has taken it (GTK 3 loses one or two). So a key that changes
// nothing goes first, and the first real key waits a moment.

std::uint32_t milliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

class WlrEventPoster final : public FocusedKeysPoster {
 public:
  bool hasKey(const std::string& name) override { return keymap_.keycodeOf(name).has_value(); }
  // A text is checked whole before it is typed: each character gets its key
  // now, so that the keymap goes to the compositor once, before the first key.
  bool canType(char32_t character) override {
    if (!VirtualKeymap::typable(character)) return false;
    keymap_.keycodeFor(character);
    return true;
  }

  bool postKey(std::uint32_t window, const std::string& name, bool down,
               const std::vector<std::string>& held) override {
    auto keycode = keymap_.keycodeOf(name);
    if (!keycode || !ready(window)) return false;
    std::uint32_t mask = 0;
    for (const auto& m : held) mask |= keymap_.modifierMask(m);
    if (down) mask |= keymap_.modifierMask(name);
    zwp_virtual_keyboard_v1_key(keyboard_, milliseconds(), *keycode - 8, down ? kPressed : kReleased);
    zwp_virtual_keyboard_v1_modifiers(keyboard_, mask, 0, 0, 0);
    return delivered();
  }

  bool postCharacter(std::uint32_t window, char32_t character) override {
    auto keycode = keymap_.keycodeFor(character);
    if (!keycode) {
      // Every keycode holds a character already: start the characters anew.
      keymap_.forgetCharacters();
      keycode = keymap_.keycodeFor(character);
    }
    if (!keycode || !ready(window)) return false;
    zwp_virtual_keyboard_v1_key(keyboard_, milliseconds(), *keycode - 8, kPressed);
    zwp_virtual_keyboard_v1_key(keyboard_, milliseconds(), *keycode - 8, kReleased);
    return delivered();
  }

  std::optional<std::uint32_t> activeWindow() override {
    auto tree = wayland::readSessionSwayTree();
    if (!tree || !tree->focused()) return std::nullopt;
    return tree->focused()->id;
  }

  void giveFocus(std::uint32_t window) override {
    wayland::sessionSwayCommand(wayland::windowCriteria(window) + " focus");
  }

  std::vector<std::uint32_t> stacking() override { return stackingOf(wayland::readSessionSwayTree()); }

  // sway restacks only by focusing.
  void placeBelow(std::uint32_t, std::uint32_t) override {}

  ~WlrEventPoster() override {
    if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
    if (manager_) zwp_virtual_keyboard_manager_v1_destroy(manager_);
    if (seat_) wl_seat_destroy(seat_);
    if (client_) client_->roundtrip();
  }

 private:
  // The keyboard exists with the current keymap, and the window has the
  // keyboard focus now.
  bool ready(std::uint32_t window) {
    if (!connect()) return false;
    if (keymap_.changed() && !sendKeymap()) return false;
    if (focusedWindow() != std::optional<std::uint32_t>(window)) return false;
    if (quiet()) {
      // The no-op: Shift pressed and let go.
      auto shift = *keymap_.keycodeOf("SHIFT") - 8;
      zwp_virtual_keyboard_v1_key(keyboard_, milliseconds(), shift, kPressed);
      zwp_virtual_keyboard_v1_modifiers(keyboard_, 1, 0, 0, 0);
      zwp_virtual_keyboard_v1_key(keyboard_, milliseconds(), shift, kReleased);
      zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
      if (!client_->roundtrip()) return false;
      pace(std::chrono::duration<double>(kSettle).count());
    }
    return true;
  }

  // The compositor has handled what was sent (and given it to the focused
  // client) before anything else happens, such as the focus going back.
  bool delivered() {
    markSent();
    return client_->roundtrip();
  }

  bool connect() {
    if (client_ && !client_->broken()) return keyboard_ != nullptr;
    keyboard_ = nullptr;
    manager_ = nullptr;
    seat_ = nullptr;
    client_ = wayland::WaylandClient::onSessionConnection();
    if (!client_) return false;
    seat_ = static_cast<wl_seat*>(client_->bind(&wl_seat_interface, 1));
    manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
        client_->bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    if (!seat_ || !manager_) return false;
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat_);
    keymapSent_ = false;
    forgetSent();
    return keyboard_ != nullptr;
  }

  bool sendKeymap() {
    std::string text = keymap_.text();
    int fd = memfd_create("velmiro-keymap", MFD_CLOEXEC);
    if (fd < 0) return false;
    bool written = ::write(fd, text.c_str(), text.size() + 1) == static_cast<ssize_t>(text.size() + 1);
    if (written) {
      zwp_virtual_keyboard_v1_keymap(keyboard_, kKeymapFormatXkbV1, fd, static_cast<std::uint32_t>(text.size() + 1));
    }
    close(fd);
    if (!written || !client_->roundtrip()) return false;
    keymap_.markSent();
    keymapSent_ = true;
    return true;
  }

  std::optional<std::uint32_t> focusedWindow() {
    auto seats = wayland::sessionSwayRequest(wayland::SwayMessage::getSeats);
    if (!seats || !seats->is_array() || seats->empty()) return std::nullopt;
    auto focus = integerAt((*seats)[0], "focus");
    if (!focus || *focus <= 0 || *focus > static_cast<std::int64_t>(UINT32_MAX)) return std::nullopt;
    return static_cast<std::uint32_t>(*focus);
  }

  VirtualKeymap keymap_;
  std::unique_ptr<wayland::WaylandClient> client_;
  wl_seat* seat_ = nullptr;
  zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  bool keymapSent_ = false;
};

}  // namespace

std::unique_ptr<EventPoster> makeWlrEventPoster() { return std::make_unique<WlrEventPoster>(); }

}  // namespace velmiro::platform::input
