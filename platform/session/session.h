// The login session the program runs in, and the permissions it has there.
//
// What each answer means on Linux is decided in one place, docs/computer.md
// ("Session and permissions"); x11_session.cpp implements exactly that.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace velmiro::platform::session {

// The program's graphical session as the display server reports it.
struct SessionInfo {
  // The session is the active local one (the person's own screen, not a remote
  // display and not switched out).
  std::optional<bool> onConsole;
  // The user the session belongs to.
  std::optional<std::uint32_t> userId;
};

class Session {
 public:
  virtual ~Session() = default;

  // The current session, or none when the program reaches no display server.
  virtual std::optional<SessionInfo> currentSession() = 0;
  // Whether the program may read the screen's pixels. Never prompts.
  virtual bool screenCaptureAccess() = 0;
  // Whether the program may read and drive other apps' accessibility trees.
  virtual bool accessibilityTrusted() = 0;
  // Whether this system has what app and screen control need at all.
  virtual bool controlSupported() = 0;
  // Whether the display server tells this program where its windows are and
  // lets it move the keyboard focus (brief activation, keys to the focused
  // window). Where it does not, the other apps' elements may still be read
  // and acted on.
  virtual bool windowControl() { return true; }
  // When control is not supported, the sentence that says why, in place of
  // the platform's own; none keeps the platform's.
  virtual std::optional<std::string> unsupportedReason() { return std::nullopt; }
};

// The session of the X display named by DISPLAY (see docs/computer.md).
std::unique_ptr<Session> makeX11Session();

// Thrown by the session below where its answer needs the system bus.
class SystemBusNeeded : public std::exception {
 public:
  const char* what() const noexcept override { return "the system bus is needed"; }
};
// The same session for a program that carries no D-Bus: the same answers
// where no system bus is there to ask (logind could tell no more);
// currentSession() throws SystemBusNeeded where one may be, and
// accessibilityTrusted() always does.
std::unique_ptr<Session> makeBuslessX11Session();
// The session of the wlroots compositor that WAYLAND_DISPLAY and SWAYSOCK name
// (see docs/computer.md).
std::unique_ptr<Session> makeWlrSession();
// The session of GNOME Shell on Wayland (see docs/computer.md).
std::unique_ptr<Session> makeGnomeSession();
// A session where control is not supported, for the reason given: no session,
// no permission, every request refused with that sentence.
std::unique_ptr<Session> makeUnsupportedSession(std::string reason);

}  // namespace velmiro::platform::session
