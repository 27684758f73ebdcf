// Nothing here speaks D-Bus: a program without GIO (the app list of orvanes)
// builds its session of this file alone.
#include "platform/x11/x11_console.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/x11/x11.h"
#include "platform/x11/x11_resources.h"

namespace velmiro::platform::session {

SessionInfo x11ConsoleSession(Display* display, LogindLookup logind) {
  SessionInfo info;
  int fd = ConnectionNumber(display);
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  bool local =
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.ss_family == AF_UNIX;
  if (!local) {
    info.onConsole = false;
    return info;
  }
  ucred peer{};
  socklen_t peerLength = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0) {
    info.onConsole = false;
    return info;
  }
  info.onConsole = true;
  info.userId = static_cast<std::uint32_t>(peer.uid);
  if (auto found = logind(peer.pid)) {
    info.onConsole = found->active && !found->remote;
    if (peer.uid == 0 && found->user) info.userId = found->user;
  }
  return info;
}

bool x11PixelsReadable(Display* display) {
  x11::ErrorTrap trap(display);
  x11::XImagePtr image(XGetImage(display, DefaultRootWindow(display), 0, 0, 1, 1, AllPlanes, ZPixmap));
  bool failed = trap.failed();
  return image && !failed;
}

// The session of a program that carries no D-Bus: it knows the answer only
// where no system bus is there to ask.
class BuslessX11Session final : public Session {
 public:
  std::optional<SessionInfo> currentSession() override {
    Display* display = x11::sharedDisplay();
    if (!display) return std::nullopt;
    if (systemBusMayExist()) throw SystemBusNeeded();
    return x11ConsoleSession(display, [](pid_t) { return std::optional<LogindSession>(); });
  }
  bool screenCaptureAccess() override {
    Display* display = x11::sharedDisplay();
    return display && x11PixelsReadable(display);
  }
  bool accessibilityTrusted() override { throw SystemBusNeeded(); }
  bool controlSupported() override { return true; }
};

std::unique_ptr<Session> makeBuslessX11Session() { return std::make_unique<BuslessX11Session>(); }

}  // namespace velmiro::platform::session
