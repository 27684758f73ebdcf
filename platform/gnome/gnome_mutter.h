// GNOME's compositor (mutter) as any client of the session bus reaches it
// without a dialog: its idle time, keys through a remote-desktop session, and
// the pixels of one window (a screen cast of the window, covered and
// minimised windows complete). Those two are the compositor's own private
// interfaces; the shell shows its screen-sharing indicator while one runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "base/glib_ptr.h"

namespace velmiro::platform::wayland::gnome {

// Milliseconds since the person's last input (org.gnome.Mutter.IdleMonitor);
// none when the compositor does not answer.
std::optional<std::uint64_t> idleTimeMs();

// Whether mutter's screen casts and remote-desktop sessions are offered.
bool mutterScreenCastOffered();
bool mutterRemoteDesktopOffered();

// A remote-desktop session whose keys go to the window with the keyboard
// focus (there is no other target). The compositor drops the first key of a
// new session: `start` sends a no-op (Shift pressed and let go) first.
class RemoteKeyboard {
 public:
  RemoteKeyboard() = default;
  ~RemoteKeyboard();
  RemoteKeyboard(const RemoteKeyboard&) = delete;
  RemoteKeyboard& operator=(const RemoteKeyboard&) = delete;

  bool start();
  bool started() const { return !session_.empty(); }
  bool keysym(std::uint32_t keysym, bool down);

 private:
  GRef<GDBusConnection> bus_;
  std::string session_;
};

// A screen cast of one window; its PipeWire node once the compositor has
// made the stream. Ends when the object goes.
class WindowCast {
 public:
  WindowCast() = default;
  ~WindowCast();
  WindowCast(const WindowCast&) = delete;
  WindowCast& operator=(const WindowCast&) = delete;

  enum class Result { started, noSuchWindow, failed };
  Result start(std::uint32_t windowId, bool cursor, std::chrono::milliseconds limit);
  std::uint32_t node() const { return node_; }

 private:
  GRef<GDBusConnection> bus_;
  std::string session_;
  std::uint32_t node_ = 0;
};

}  // namespace velmiro::platform::wayland::gnome
