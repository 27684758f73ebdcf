// Signal connections that end themselves.
//
//   ScopedSignal        one handler of a GObject's signal (g_signal_connect);
//                       destroyed or reset, it disconnects the handler, unless
//                       the object went first (it holds a weak pointer to it).
//   ScopedSubscription  one subscription to a D-Bus signal on a connection
//                       (g_dbus_connection_signal_subscribe); destroyed or
//                       reset, it unsubscribes. It keeps the connection alive.
//
// Both are move-only, so a member of the object whose `this` the handler takes
// ends with that object, and no callback reaches it afterwards.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>

#include <utility>

namespace velmiro {

class ScopedSignal {
 public:
  ScopedSignal() = default;
  // Connects `handler` to `signal` of `instance` (g_signal_connect_data's
  // flags: 0, or G_CONNECT_AFTER / G_CONNECT_SWAPPED).
  ScopedSignal(gpointer instance, const char* signal, GCallback handler, gpointer data,
               GConnectFlags flags = static_cast<GConnectFlags>(0))
      : instance_(instance), id_(g_signal_connect_data(instance, signal, handler, data, nullptr, flags)) {
    if (id_ == 0) {
      instance_ = nullptr;
      return;
    }
    g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
  }
  ~ScopedSignal() { reset(); }
  ScopedSignal(const ScopedSignal&) = delete;
  ScopedSignal& operator=(const ScopedSignal&) = delete;
  ScopedSignal(ScopedSignal&& other) noexcept { take(other); }
  ScopedSignal& operator=(ScopedSignal&& other) noexcept {
    if (this != &other) {
      reset();
      take(other);
    }
    return *this;
  }

  explicit operator bool() const { return instance_ != nullptr && id_ != 0; }
  gulong id() const { return id_; }

  // Disconnects now (nothing when the object is gone or nothing is connected).
  void reset() {
    if (instance_) {
      g_object_remove_weak_pointer(G_OBJECT(instance_), &instance_);
      if (g_signal_handler_is_connected(instance_, id_)) g_signal_handler_disconnect(instance_, id_);
    }
    instance_ = nullptr;
    id_ = 0;
  }

 private:
  // The weak pointer names the slot's address, which moves with the value.
  void take(ScopedSignal& other) {
    id_ = std::exchange(other.id_, 0);
    instance_ = other.instance_;
    if (instance_) {
      g_object_remove_weak_pointer(G_OBJECT(instance_), &other.instance_);
      g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
    }
    other.instance_ = nullptr;
  }

  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

class ScopedSubscription {
 public:
  ScopedSubscription() = default;
  // Subscribes on `bus` as g_dbus_connection_signal_subscribe does; a
  // `free` of the user data runs when the subscription ends.
  ScopedSubscription(GDBusConnection* bus, const char* sender, const char* interface, const char* member,
                     const char* path, const char* arg0, GDBusSignalFlags flags, GDBusSignalCallback callback,
                     gpointer data, GDestroyNotify free = nullptr)
      : bus_(bus ? static_cast<GDBusConnection*>(g_object_ref(bus)) : nullptr),
        id_(bus ? g_dbus_connection_signal_subscribe(bus, sender, interface, member, path, arg0, flags, callback,
                                                     data, free)
                : 0) {}
  ~ScopedSubscription() { reset(); }
  ScopedSubscription(const ScopedSubscription&) = delete;
  ScopedSubscription& operator=(const ScopedSubscription&) = delete;
  ScopedSubscription(ScopedSubscription&& other) noexcept
      : bus_(std::exchange(other.bus_, nullptr)), id_(std::exchange(other.id_, 0)) {}
  ScopedSubscription& operator=(ScopedSubscription&& other) noexcept {
    if (this != &other) {
      reset();
      bus_ = std::exchange(other.bus_, nullptr);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }

  explicit operator bool() const { return id_ != 0; }

  // Unsubscribes now.
  void reset() {
    if (bus_ && id_) g_dbus_connection_signal_unsubscribe(bus_, id_);
    if (bus_) g_object_unref(bus_);
    bus_ = nullptr;
    id_ = 0;
  }

 private:
  GDBusConnection* bus_ = nullptr;
  guint id_ = 0;
};

}  // namespace velmiro
