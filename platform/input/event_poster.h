// Keyboard and pointer events sent to one window of another app, without moving
// the person's pointer or taking their keyboard focus. The events go to the
// client that owns the window alone; whether the app acts on them is its own
// business, and nothing here can tell.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/geometry/rect.h"
#include "platform/input/clock.h"

namespace velmiro::platform::input {

// Keys are named as requests name them: "A" to "Z", "0" to "9", "RETURN",
// "TAB", "SPACE", "BACKSPACE", "ESCAPE", "DELETE", "HOME", "END", "PAGEUP",
// "PAGEDOWN", "LEFT", "RIGHT", "UP", "DOWN", "F1" to "F12", and the modifiers
// "CMD", "CTRL", "ALT" and "SHIFT".
//
// Keys go one of two ways. Sent to the window (the default), they reach its
// client alone, whatever holds the focus. Typed, they come from the keyboard
// (XTEST) and go to the window that holds the focus, as the person's keys
// would: only a brief activation, which gives that window the focus for a
// moment, types them. The pointer is never moved either way.
enum class KeyDelivery { toWindow, typed };

class EventPoster {
 public:
  explicit EventPoster(Clock& clock = systemClock()) : clock_(clock) {}
  virtual ~EventPoster() = default;

  // How postKey and postCharacter deliver from now on; `window` is ignored by
  // typed keys.
  virtual void setKeyDelivery(KeyDelivery delivery) = 0;
  // Whether the window's client takes events sent to it (xterm takes none
  // unless its allowSendEvents resource is true).
  [[nodiscard]] virtual bool takesSentEvents(std::uint32_t window) = 0;
  // Waits, at most `limit` seconds, until the window's client has read the keys
  // typed so far: it answers a ping sent after them. True when it answered, or
  // when it cannot be pinged (the keys then wait in its queue, ahead of what
  // follows).
  [[nodiscard]] virtual bool waitForKeys(std::uint32_t window, double limit) = 0;

  // Whether the current keyboard has a key of that name.
  [[nodiscard]] virtual bool hasKey(const std::string& name) = 0;
  // Whether a key of the current keyboard, at some shift level, gives the
  // character (one Unicode code point).
  [[nodiscard]] virtual bool canType(char32_t character) = 0;

  // One press or release of the named key, sent to the window with the
  // modifiers `held` in force; whether it was sent.
  [[nodiscard]] virtual bool postKey(std::uint32_t window, const std::string& name, bool down,
                                     const std::vector<std::string>& held) = 0;
  // The character's key pressed and released at the level that gives it;
  // whether both were sent.
  [[nodiscard]] virtual bool postCharacter(std::uint32_t window, char32_t character) = 0;
  // The characters one after another, as postCharacter each, sent together:
  // whether all were sent. None is sent after one that was not.
  [[nodiscard]] virtual bool postCharacters(std::uint32_t window, const std::vector<char32_t>& characters) {
    if (characters.empty()) return false;
    for (char32_t c : characters) {
      if (!postCharacter(window, c)) return false;
    }
    return true;
  }
  // One press or release of a pointer button at a global point, sent to the
  // deepest window under the point inside `window`. Buttons 1 and 3 are the
  // left and right ones; 4 and 5 turn the wheel up and down, 6 and 7 left and
  // right. Whether it was sent.
  [[nodiscard]] virtual bool postButton(std::uint32_t window, Point point, int button, bool down) = 0;

  // The window that holds the keyboard focus as the window manager says.
  virtual std::optional<std::uint32_t> activeWindow() = 0;
  // Gives the keyboard focus back to a window that had it.
  virtual void giveFocus(std::uint32_t window) = 0;
  // The app windows from the bottom of the stack to the top.
  virtual std::vector<std::uint32_t> stacking() = 0;
  // Asks the window manager to put the window just below the sibling.
  virtual void placeBelow(std::uint32_t window, std::uint32_t sibling) = 0;

  // Waits between events, so that the app takes them as a person's.
  virtual void pace(double seconds) {
    if (seconds > 0) clock_.sleep(std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1'000'000)));
  }

  // Whether pointer events can be sent at all without moving the person's own
  // pointer.
  virtual bool pointerEvents() { return true; }
  // Whether keys reach only the window with the keyboard focus: each key is
  // then sent only while the window it names has the focus (and refused
  // otherwise), so the caller gives the window the focus for a moment first.
  virtual bool keysNeedActivation() { return false; }

 private:
  Clock& clock_;
};

// Events of the X display, sent with XSendEvent; none when there is no display.
std::unique_ptr<EventPoster> makeX11EventPoster();
// Keys of a virtual keyboard on the session's wlroots compositor; no pointer
// events.
std::unique_ptr<EventPoster> makeWlrEventPoster();
// Keys through a remote-desktop session of GNOME's compositor (keysyms to
// the focused window); no pointer events.
std::unique_ptr<EventPoster> makeGnomeEventPoster();

}  // namespace velmiro::platform::input
