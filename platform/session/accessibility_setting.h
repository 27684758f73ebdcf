// The desktop's accessibility setting: org.a11y.Status "IsEnabled" of the
// accessibility bus's launcher (org.a11y.Bus on the session bus). Firefox,
// Chromium and Electron apps, and Qt apps on Wayland, keep their controls off
// the accessibility bus until it is on as they start. It is the person's
// lasting setting: the launcher stores it in their GSettings
// (org.gnome.desktop.interface toolkit-accessibility). Velmiro turns it on
// only with the person's "Allow" on the setup's "Keyboard and mouse" row;
// orvanes reads it and never writes it.
#pragma once

#include <memory>
#include <optional>

#include "base/task.h"

namespace velmiro::platform::session {

class AccessibilitySetting {
 public:
  virtual ~AccessibilitySetting() = default;
  // Whether it is on; none when no accessibility bus answers (there is then
  // nothing that it could turn on). Bounded by the bus's launch time-out.
  virtual std::optional<bool> on() = 0;
  // Turns it on without blocking the calling thread; true when the bus took
  // it.
  virtual Task<bool> turnOn() = 0;
};

// The session's own, on its accessibility bus.
std::shared_ptr<AccessibilitySetting> makeAccessibilitySetting();

}  // namespace velmiro::platform::session
