// The session bus as GNOME's interfaces are reached over it: one shared
// connection for plain calls, a private one for a capture or input session
// (which the compositor ends when its connection closes), and waiting a
// bounded time for a signal on the calling thread.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>

#include "base/glib_ptr.h"

namespace velmiro::platform::wayland::gnome {

// This process's session bus, or null when there is none.
GDBusConnection* sessionBus();
// A connection of its own to the session bus; null when there is none.
GRef<GDBusConnection> openSessionBus();

// Whether a name has an owner on the bus (asked without starting anything).
bool nameHasOwner(GDBusConnection* bus, const char* name);

// Runs the calling thread's own main context until `done` says so or the
// time is up. Signals subscribed while `SignalWait` lives arrive there.
class SignalWait {
 public:
  SignalWait();
  ~SignalWait();
  SignalWait(const SignalWait&) = delete;
  SignalWait& operator=(const SignalWait&) = delete;

  // Subscribes (on `bus`) to the signal; `handler` gets its parameters.
  void subscribe(GDBusConnection* bus, const char* sender, const char* interface, const char* member,
                 const char* path, std::function<void(GVariant*)> handler);
  // True when `done` became true in time.
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit);

 private:
  GMainContext* context_;
  struct Subscription {
    GDBusConnection* bus;
    guint id;
  };
  std::vector<Subscription> subscriptions_;
  std::vector<std::unique_ptr<std::function<void(GVariant*)>>> handlers_;
};

// The remote D-Bus error name of a failed call ("" for a local failure).
std::string remoteErrorName(const GError* error);

}  // namespace velmiro::platform::wayland::gnome
