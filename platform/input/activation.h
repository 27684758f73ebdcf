// What making an app the active one for a moment needs of the person's
// desktop: which window is active and whose it is, giving the keyboard focus to
// a window without raising it, whether a window is on screen, what the person
// is doing with the pointer and keyboard, and the clock and sleep the moment is
// measured and paced with.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/input/clock.h"

namespace velmiro::platform::input {

// The active window and the process that owns it.
struct Front {
  std::uint32_t window = 0;
  pid_t pid = 0;
  bool operator==(const Front&) const = default;
};

// The person's hands at one moment.
struct PersonInput {
  bool buttonHeld = false;
  // Shift, Control, Alt or Super held down.
  bool modifierHeld = false;
  // Since the last key or pointer event; none when the server cannot tell.
  std::optional<double> idleSeconds;
};

class Activation {
 public:
  explicit Activation(Clock& clock = systemClock()) : clock_(clock) {}
  virtual ~Activation() = default;

  // Whether a window manager keeps an active window here (EWMH), which is what
  // lets an app be made active through the keyboard focus alone.
  virtual bool available() = 0;
  // None when no window is active or its owner is not known.
  virtual std::optional<Front> front() = 0;
  // Gives the keyboard focus to the window; the window manager then reports it
  // as the active one. Nothing is raised or moved.
  virtual void focus(std::uint32_t window) = 0;
  // Viewable, on the current desktop and not hidden.
  virtual bool onScreen(std::uint32_t window) = 0;
  virtual PersonInput person() = 0;

  // The clock the moment is measured with, and its sleep of the calling
  // thread.
  virtual std::chrono::nanoseconds uptime() { return clock_.uptime(); }
  virtual void sleep(std::chrono::microseconds duration) { clock_.sleep(duration); }

 private:
  Clock& clock_;
};

// The X display's window manager, pointer and keyboard.
std::unique_ptr<Activation> makeX11Activation();
// The session's sway: its focus, and nothing of the person's hands.
std::unique_ptr<Activation> makeWlrActivation();
// GNOME Shell: the companion extension's focus without a raise.
std::unique_ptr<Activation> makeGnomeActivation();

}  // namespace velmiro::platform::input
