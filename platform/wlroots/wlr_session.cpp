// The Linux meaning of the session and its permissions on a wlroots desktop
// (docs/computer.md):
//
// - A session exists when the program reaches the compositor's IPC socket
//   (SWAYSOCK), a local Unix socket.
// - Its user is the owner of the compositor process at the other end
//   (SO_PEERCRED); a compositor run by root belongs to the user of the login
//   session (systemd-logind) it is part of.
// - It is on the console when, where logind tracks the compositor's session,
//   that session is active on its seat and not remote (sway drives the seat's
//   own screens and input devices, so it is local).
// - Screen capture is granted when the compositor offers screen copies
//   (wlr-screencopy); wlroots asks for no consent.
// - Accessibility is granted when the session's accessibility bus is reachable.
#include "platform/session/session.h"
#include "platform/session/session_checks.h"
#include "platform/wlroots/sway_ipc.h"
#include "platform/wayland/wayland_client.h"

namespace velmiro::platform::session {
namespace {

class WlrSession final : public Session {
 public:
  std::optional<SessionInfo> currentSession() override {
    auto peer = wayland::sessionSwayPeer();
    if (!peer) return std::nullopt;
    SessionInfo info;
    if (!peer->credentials) {
      info.onConsole = false;
      return info;
    }
    info.onConsole = true;
    info.userId = static_cast<std::uint32_t>(peer->credentials->uid);
    if (auto logind = logindSessionOf(peer->credentials->pid)) {
      info.onConsole = logind->active && !logind->remote;
      if (peer->credentials->uid == 0 && logind->user) info.userId = logind->user;
    }
    return info;
  }

  bool screenCaptureAccess() override {
    auto client = wayland::WaylandClient::onSessionConnection();
    return client && client->offers("zwlr_screencopy_manager_v1");
  }

  bool accessibilityTrusted() override { return accessibilityBusAnswers(); }

  bool controlSupported() override { return true; }
};

class UnsupportedSession final : public Session {
 public:
  explicit UnsupportedSession(std::string reason) : reason_(std::move(reason)) {}
  std::optional<SessionInfo> currentSession() override { return std::nullopt; }
  bool screenCaptureAccess() override { return false; }
  bool accessibilityTrusted() override { return false; }
  bool controlSupported() override { return false; }
  std::optional<std::string> unsupportedReason() override { return reason_; }

 private:
  std::string reason_;
};

}  // namespace

std::unique_ptr<Session> makeWlrSession() { return std::make_unique<WlrSession>(); }

std::unique_ptr<Session> makeUnsupportedSession(std::string reason) {
  return std::make_unique<UnsupportedSession>(std::move(reason));
}

}  // namespace velmiro::platform::session
