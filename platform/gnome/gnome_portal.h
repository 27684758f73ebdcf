// The desktop portal's screen cast (org.freedesktop.portal.ScreenCast) of one
// monitor, with a restore token: the person chooses once in GNOME's "Screen
// Share" dialog, with "Remember this selection", and later casts with the
// token show no dialog, also after a restart. The token is this desktop's
// "Screen Recording" permission; it is kept in the user's state folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "base/glib_ptr.h"
#include "base/task.h"
#include "platform/geometry/rect.h"

namespace velmiro::platform::wayland::gnome {

// Where the token lives: $XDG_STATE_HOME/velmiro/gnome-screen-cast-token
// (by default ~/.local/state/...). "" when neither is set.
std::string screenCastTokenPath();
// The stored token; none when there is none or the file is not this user's
// own private file (mode 0600, no link).
std::optional<std::string> readScreenCastToken();
// Stores a token (folder 0700, file 0600, replaced whole). False when it
// cannot be written or the token is not one.
bool storeScreenCastToken(const std::string& token);
// Removes the stored token when it is this one (the portal turned it down).
void forgetScreenCastToken(const std::string& token);
// A token is printable ASCII of 1 to 512 characters.
bool validScreenCastToken(const std::string& token);

class PortalCast {
 public:
  PortalCast() = default;
  ~PortalCast();
  PortalCast(const PortalCast&) = delete;
  PortalCast& operator=(const PortalCast&) = delete;

  enum class Result {
    started,
    // The person cancelled the dialog, or the portal refused.
    refused,
    // No answer within the limit (a dialog nobody answered), or no portal.
    failed,
  };
  // Starts the cast with the stored token. Without one, only `ask` starts
  // it (the portal's dialog asks the person); otherwise it is refused at once.
  // The token the portal hands back is stored.
  Result start(bool cursor, bool ask, std::chrono::milliseconds limit);

  std::uint32_t node() const { return node_; }
  // The PipeWire connection the portal opened for this cast (owned here).
  int pipewireFd() const { return fd_; }
  // The monitor's place and size as the portal reports them.
  std::optional<Rect> bounds() const { return bounds_; }

 private:
  GRef<GDBusConnection> bus_;
  std::string session_;
  std::uint32_t node_ = 0;
  int fd_ = -1;
  std::optional<Rect> bounds_;
};

// The portal's dialog for the cast of one monitor, asked without blocking the
// thread: the requests of PortalCast::start with `ask`, on the calling
// executor's main context and the shared session bus. The token the portal
// hands back is stored and the cast is closed at once. Gives `failed` once
// `limit` has passed; a cancelled `cancellable` closes the dialog and ends it
// as `failed` as well.
Task<PortalCast::Result> askForScreenCast(std::chrono::milliseconds limit, GCancellable* cancellable);

}  // namespace velmiro::platform::wayland::gnome
