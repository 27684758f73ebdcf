// The permission rows of the onboarding that this desktop answers itself
// rather than the computer service: on GNOME (Wayland), "Keyboard and mouse"
// is Velmiro's companion extension in GNOME Shell, and "Screen recording" is
// the desktop portal's screen cast remembered in GNOME's "Screen Share"
// dialog (docs/computer.md). Elsewhere the service's values stand.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/task.h"

namespace velmiro::platform::session {

class DesktopPermissions {
 public:
  virtual ~DesktopPermissions() = default;
  // "granted" or "unknown" for a row this desktop answers; none for the
  // others. Quick: asks nothing that waits on the person.
  virtual std::optional<std::string> value(const std::string& id) = 0;
  // Asks the person for the permission of such a row, and ends when they
  // answered or the time is up; gives what they still have to do, if anything.
  // Waits without blocking the calling thread; cancelling the task that awaits
  // it, or the object's end, ends it (the dialog closed) with CancelledError.
  virtual Task<std::optional<std::string>> request(std::string id) = 0;
  // At the app's start: carries out what the person allowed before that the
  // desktop could act on only later; true when a row changed by it.
  virtual Task<bool> carryOnAllowed() { co_return false; }
};

// The GNOME rows while the session is GNOME Shell's, none elsewhere.
std::shared_ptr<DesktopPermissions> makeDesktopPermissions();
std::shared_ptr<DesktopPermissions> makeGnomePermissions();

}  // namespace velmiro::platform::session
