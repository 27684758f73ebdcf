// The Linux meaning of the session and its permissions (docs/computer.md):
//
// - A session exists when the program reaches the X display named by DISPLAY.
// - Its user is the owner of the X server process at the other end of the local
//   connection (SO_PEERCRED); a server run by root belongs to the user of the
//   login session (systemd-logind) that the server process is part of.
// - It is on the console when the connection is a local socket (not a display
//   forwarded over the network) and, where logind tracks the server's session,
//   that session is active on its seat (not switched out) and not remote.
// - Screen capture is granted when the X server lets the program read the root
//   window's pixels (a server with access control, such as an untrusted client
//   of the SECURITY extension, refuses it).
// - Accessibility is granted when the session's accessibility bus is reachable.
#include "platform/session/session.h"
#include "platform/session/session_checks.h"
#include "platform/x11/x11_console.h"
#include "platform/x11/x11.h"

namespace velmiro::platform::session {
namespace {

class X11Session final : public Session {
 public:
  std::optional<SessionInfo> currentSession() override {
    Display* display = x11::sharedDisplay();
    if (!display) return std::nullopt;
    return x11ConsoleSession(display, logindSessionOf);
  }

  bool screenCaptureAccess() override {
    Display* display = x11::sharedDisplay();
    return display && x11PixelsReadable(display);
  }

  bool accessibilityTrusted() override { return accessibilityBusAnswers(); }

  // The Linux build carries its X11 and AT-SPI2 layers on every system it runs on.
  bool controlSupported() override { return true; }
};

}  // namespace

std::unique_ptr<Session> makeX11Session() { return std::make_unique<X11Session>(); }

}  // namespace velmiro::platform::session
