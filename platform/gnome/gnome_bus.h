// The session bus as GNOME's interfaces are reached over it: one shared
// connection for plain calls, a private one for a capture or input session
// (which the compositor ends when its connection closes), waiting a bounded
// time for a signal on the calling thread, and calls and waits that do not
// block the main thread (on its executor, ended by a GCancellable).
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/glib_ptr.h"
#include "base/glib_signal.h"
#include "base/task.h"
#include "platform/dbus/dbus_call.h"

namespace velmiro::platform::wayland::gnome {

// The session bus, shared or of its own, and whether a name has an owner
// (platform/dbus/dbus_call.h).
using dbus::nameHasOwner;
using dbus::openSessionBus;
using dbus::sessionBus;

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
  std::vector<ScopedSubscription> subscriptions_;
  std::vector<std::unique_ptr<std::function<void(GVariant*)>>> handlers_;
};

// What a call made without blocking gave: its reply, or none with the remote
// error's name ("" for a local failure, a time-out or a cancellation).
struct CallReply {
  GVariantRef value;
  std::string error;
};

// Calls a method on the calling executor's main context; the thread runs on
// while the call waits, at most `timeout` cut to the request's time left
// (platform/dbus/dbus_call.h). A cancelled `cancellable` ends it at once.
Task<CallReply> callAsync(GDBusConnection* bus, std::string name, std::string path, std::string interface,
                          std::string method, GVariant* parameters, const GVariantType* reply, GDBusCallFlags flags,
                          std::chrono::milliseconds timeout, GCancellable* cancellable);

enum class Waited { woken, timedOut, cancelled };

// Something the executor's work waits for: wake() ends a waitFor() on it (also
// one that starts later). Main thread only.
class Wakeup {
 public:
  void wake();
  bool woken() const { return woken_; }

 private:
  friend Task<Waited> waitFor(Duration, GCancellable*, std::shared_ptr<Wakeup>);
  bool woken_ = false;
  Resumer<Waited> waiter_;
};

// Waits on the executor's clock until `wakeup` (when given) is woken, `limit`
// has passed or `cancellable` is cancelled, whichever comes first.
Task<Waited> waitFor(Duration limit, GCancellable* cancellable, std::shared_ptr<Wakeup> wakeup);
inline Task<Waited> pauseFor(Duration limit, GCancellable* cancellable) { return waitFor(limit, cancellable, nullptr); }

// The remote D-Bus error name of a failed call ("" for a local failure).
std::string remoteErrorName(const GError* error);

}  // namespace velmiro::platform::wayland::gnome
