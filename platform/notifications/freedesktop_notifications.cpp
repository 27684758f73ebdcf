#include "platform/notifications/freedesktop_notifications.h"

#include <gio/gio.h>

#include <algorithm>
#include <vector>

#include "base/glib_ptr.h"
#include "base/glib_signal.h"

namespace velmiro::platform {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// D-Bus strings must be UTF-8; a stray byte becomes U+FFFD rather than no call.
std::string validText(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  return takeString(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
}

std::string messageOf(GError* error) { return error && error->message ? error->message : "unknown error"; }

// Whether the string array of a "(as)" reply holds `wanted`.
bool listHolds(GVariant* reply, const char* wanted) {
  bool found = false;
  GVariantIter* raw = nullptr;
  g_variant_get(reply, "(as)", &raw);
  GVariantIterPtr iter(raw);
  const char* item = nullptr;
  while (g_variant_iter_loop(iter.get(), "&s", &item)) {
    if (g_strcmp0(item, wanted) == 0) found = true;
  }
  return found;
}

class FreedesktopCenter final : public NotificationCenter, public std::enable_shared_from_this<FreedesktopCenter> {
 public:
  explicit FreedesktopCenter(FreedesktopNotificationsOptions options) : options_(std::move(options)) {}

  ~FreedesktopCenter() override {
    if (!bus_) return;
    if (nameWatch_) g_bus_unwatch_name(nameWatch_);
  }

  // Connects to the session bus and starts following the server; called once,
  // right after construction (it needs a weak reference to itself).
  void connect() {
    GErrorSlot error;
    if (options_.busAddress.empty()) {
      bus_ = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    } else {
      bus_ = GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
          options_.busAddress.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, error.out()));
    }
    if (!bus_) return;
    auto* weak = new std::weak_ptr<FreedesktopCenter>(weak_from_this());
    auto freeWeak = [](gpointer p) { delete static_cast<std::weak_ptr<FreedesktopCenter>*>(p); };
    // No sender filter: the bus then hands us these signals from anyone, and the
    // owner check below is the one that decides.
    closedSubscription_ = ScopedSubscription(bus(), nullptr, kInterface, "NotificationClosed", kPath, nullptr,
                                             G_DBUS_SIGNAL_FLAGS_NONE, onSignal,
                                             new std::weak_ptr<FreedesktopCenter>(*weak), freeWeak);
    actionSubscription_ = ScopedSubscription(bus(), nullptr, kInterface, "ActionInvoked", kPath, nullptr,
                                             G_DBUS_SIGNAL_FLAGS_NONE, onSignal,
                                             new std::weak_ptr<FreedesktopCenter>(*weak), freeWeak);
    tokenSubscription_ = ScopedSubscription(bus(), nullptr, kInterface, "ActivationToken", kPath, nullptr,
                                            G_DBUS_SIGNAL_FLAGS_NONE, onSignal,
                                            new std::weak_ptr<FreedesktopCenter>(*weak), freeWeak);
    nameWatch_ = g_bus_watch_name_on_connection(bus(), kName, G_BUS_NAME_WATCHER_FLAGS_NONE, onNameAppeared,
                                                onNameVanished, weak, freeWeak);
  }

  void setDelegate(NotificationCenterDelegate* delegate) override { delegate_ = delegate; }

  void getAuthorizationStatus(std::function<void(AuthorizationStatus)> completion) override {
    if (!bus_) {
      completion(AuthorizationStatus::denied);
      return;
    }
    // A server that owns the name is there. One the bus can start on demand
    // (dunst, xfce4-notifyd and most servers outside GNOME and KDE start so)
    // counts once it has started: a listed server that cannot start shows
    // nothing, so it reads as none.
    auto self = shared_from_this();
    call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
         g_variant_new("(s)", kName), G_VARIANT_TYPE("(b)"), [self, completion](GVariant* result, GError*) {
           gboolean owned = FALSE;
           if (result) g_variant_get(result, "(b)", &owned);
           if (owned) {
             completion(AuthorizationStatus::authorized);
             return;
           }
           self->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "StartServiceByName",
                      g_variant_new("(su)", kName, 0u), G_VARIANT_TYPE("(u)"), [completion](GVariant* started, GError*) {
                        completion(started ? AuthorizationStatus::authorized : AuthorizationStatus::denied);
                      });
         });
  }

  void requestAuthorization(AuthorizationOptions,
                            std::function<void(bool, std::optional<std::string>)> completion) override {
    // Nobody to ask: the answer is whether a server is there.
    getAuthorizationStatus(
        [completion](AuthorizationStatus status) { completion(status == AuthorizationStatus::authorized, std::nullopt); });
  }

  void add(const NotificationRequest& request, std::function<void(std::optional<std::string>)> completion) override {
    if (!bus_) {
      completion(std::string("There is no session bus."));
      return;
    }
    auto self = shared_from_this();
    callOrFail(kName, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), completion,
               [self, request, completion](GVariant* caps) {
                 self->notify(request, listHolds(caps, "body-markup"), completion);
               });
  }

  void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override {
    std::vector<std::uint32_t> ids;
    std::erase_if(held_, [&](const Held& h) {
      bool named = std::find(identifiers.begin(), identifiers.end(), h.notification.request.identifier) !=
                   identifiers.end();
      if (named) ids.push_back(h.id);
      return named;
    });
    for (auto id : ids) {
      call(kName, kPath, kInterface, "CloseNotification", g_variant_new("(u)", id), nullptr,
           [](GVariant*, GError*) {});
    }
  }

  void getDeliveredNotifications(std::function<void(std::vector<DeliveredNotification>)> completion) override {
    std::vector<DeliveredNotification> list;
    for (const auto& h : held_) list.push_back(h.notification);
    completion(std::move(list));
  }

 private:
  struct Held {
    std::uint32_t id;
    DeliveredNotification notification;
  };

  struct Call {
    std::function<void(GVariant*, GError*)> done;
  };

  // One asynchronous method call; `done` runs exactly once, with the reply or the
  // error (a missing server, a time-out).
  void call(const char* name, const char* path, const char* interface, const char* method, GVariant* params,
            const GVariantType* replyType, std::function<void(GVariant*, GError*)> done) {
    auto* c = new Call{std::move(done)};
    g_dbus_connection_call(
        bus(), name, path, interface, method, params, replyType, G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(options_.callTimeout.count()), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Call> c(static_cast<Call*>(data));
          GErrorSlot error;
          auto reply = GVariantRef::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
          c->done(reply.get(), error.get());
        },
        c);
  }

  // A call whose failure is the answer of `completion` (its message); a reply
  // goes to `then`.
  void callOrFail(const char* name, const char* path, const char* interface, const char* method, GVariant* params,
                  const GVariantType* replyType, std::function<void(std::optional<std::string>)> completion,
                  std::function<void(GVariant*)> then) {
    call(name, path, interface, method, params, replyType,
         [completion = std::move(completion), then = std::move(then)](GVariant* reply, GError* error) {
           if (!reply) {
             completion(messageOf(error));
             return;
           }
           then(reply);
         });
  }

  void notify(const NotificationRequest& request, bool markup,
              std::function<void(std::optional<std::string>)> completion) {
    std::uint32_t replaces = 0;
    for (const auto& h : held_) {
      if (h.notification.request.identifier == request.identifier) replaces = h.id;
    }
    std::string title = validText(request.content.title);
    std::string body = validText(request.content.body);
    if (markup) body = escapeNotificationMarkup(body);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(options_.desktopEntry.c_str()));
    if (!request.content.sound) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    GVariant* params = g_variant_new("(susssasa{sv}i)", options_.appName.c_str(), replaces, options_.appIcon.c_str(),
                                     title.c_str(), body.c_str(), &actions, &hints, -1);
    auto self = shared_from_this();
    callOrFail(kName, kPath, kInterface, "Notify", params, G_VARIANT_TYPE("(u)"), completion,
               [self, request, completion](GVariant* reply) {
                 std::uint32_t id = 0;
                 g_variant_get(reply, "(u)", &id);
                 std::erase_if(self->held_, [&](const Held& h) {
                   return h.id == id || h.notification.request.identifier == request.identifier;
                 });
                 self->held_.push_back({id, {request, Executor::current().now()}});
                 completion(std::nullopt);
               });
  }

  static void onSignal(GDBusConnection*, const char* sender, const char*, const char*, const char* signal,
                       GVariant* parameters, gpointer data) {
    auto self = static_cast<std::weak_ptr<FreedesktopCenter>*>(data)->lock();
    if (!self || self->owner_.empty() || g_strcmp0(sender, self->owner_.c_str()) != 0) return;
    if (g_strcmp0(signal, "NotificationClosed") == 0) {
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
      std::uint32_t id = 0, reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      std::erase_if(self->held_, [&](const Held& h) { return h.id == id; });
      return;
    }
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    std::uint32_t id = 0;
    const char* text = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &text);
    if (g_strcmp0(signal, "ActivationToken") == 0) {
      // It comes just before the action it belongs to (notifications 1.2).
      self->token_ = {id, text};
      return;
    }
    std::string token = self->token_.first == id ? std::exchange(self->token_, {}).second : std::string();
    if (g_strcmp0(text, "default") != 0) return;
    for (const auto& h : self->held_) {
      if (h.id != id) continue;
      if (self->delegate_) self->delegate_->didReceive({h.notification, "default", token}, [] {});
      return;
    }
  }

  static void onNameAppeared(GDBusConnection*, const char*, const char* owner, gpointer data) {
    auto self = static_cast<std::weak_ptr<FreedesktopCenter>*>(data)->lock();
    if (!self) return;
    // Ids belong to the server that gave them; another one starts afresh.
    if (self->owner_ != owner) self->held_.clear();
    self->owner_ = owner;
  }

  static void onNameVanished(GDBusConnection*, const char*, gpointer data) {
    auto self = static_cast<std::weak_ptr<FreedesktopCenter>*>(data)->lock();
    if (!self) return;
    self->owner_.clear();
    self->held_.clear();
  }

  GDBusConnection* bus() const { return bus_.get(); }

  FreedesktopNotificationsOptions options_;
  GRef<GDBusConnection> bus_;
  ScopedSubscription closedSubscription_;
  ScopedSubscription actionSubscription_;
  ScopedSubscription tokenSubscription_;
  // The last activation token and the notification it came for.
  std::pair<std::uint32_t, std::string> token_;
  guint nameWatch_ = 0;
  std::string owner_;
  std::vector<Held> held_;
  NotificationCenterDelegate* delegate_ = nullptr;
};

}  // namespace

std::shared_ptr<NotificationCenter> makeFreedesktopNotificationCenter(FreedesktopNotificationsOptions options) {
  auto center = std::make_shared<FreedesktopCenter>(std::move(options));
  center->connect();
  return center;
}

std::shared_ptr<NotificationCenter> currentNotificationCenter(const std::string& desktopEntry,
                                                              const std::string& appIcon) {
  static std::shared_ptr<NotificationCenter> center = [&] {
    FreedesktopNotificationsOptions options;
    options.desktopEntry = desktopEntry;
    options.appIcon = appIcon;
    return makeFreedesktopNotificationCenter(options);
  }();
  return center;
}

std::string escapeNotificationMarkup(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace velmiro::platform
