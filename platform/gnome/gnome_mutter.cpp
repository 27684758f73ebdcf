#include "platform/gnome/gnome_mutter.h"

#include "platform/dbus/dbus_call.h"
#include "platform/gnome/gnome_bus.h"

namespace velmiro::platform::wayland::gnome {
namespace {

constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kScreenCast = "org.gnome.Mutter.ScreenCast";
constexpr std::uint32_t kShiftL = 0xffe1;

GVariantRef callOn(GDBusConnection* bus, const char* name, const std::string& path, const std::string& interface,
                   const char* method, GVariant* parameters, const GVariantType* reply, GError** error = nullptr) {
  return dbus::call(bus, name, path.c_str(), interface.c_str(), method, parameters, reply,
                    dbus::kCompositorCallTimeout, G_DBUS_CALL_FLAGS_NO_AUTO_START, error);
}

std::string objectPathIn(const GVariantRef& reply) {
  if (!reply) return "";
  const char* path = nullptr;
  g_variant_get(reply.get(), "(&o)", &path);
  return path ? path : "";
}

}  // namespace

std::optional<std::uint64_t> idleTimeMs() {
  GDBusConnection* bus = sessionBus();
  if (!bus) return std::nullopt;
  auto reply = callOn(bus, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                      "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"));
  if (!reply) return std::nullopt;
  guint64 idle = 0;
  g_variant_get(reply.get(), "(t)", &idle);
  return idle;
}

bool mutterScreenCastOffered() { return nameHasOwner(sessionBus(), kScreenCast); }
bool mutterRemoteDesktopOffered() { return nameHasOwner(sessionBus(), kRemoteDesktop); }

RemoteKeyboard::~RemoteKeyboard() {
  if (bus_ && !session_.empty()) {
    callOn(bus_.get(), kRemoteDesktop, session_, std::string(kRemoteDesktop) + ".Session", "Stop", nullptr, nullptr);
  }
}

bool RemoteKeyboard::start() {
  if (started()) return true;
  bus_ = openSessionBus();
  if (!bus_) return false;
  std::string session = objectPathIn(callOn(bus_.get(), kRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop",
                                            kRemoteDesktop, "CreateSession", nullptr, G_VARIANT_TYPE("(o)")));
  if (session.empty()) return false;
  if (!callOn(bus_.get(), kRemoteDesktop, session, std::string(kRemoteDesktop) + ".Session", "Start", nullptr,
              nullptr)) {
    return false;
  }
  session_ = session;
  // The compositor drops the first key of a new session.
  return keysym(kShiftL, true) && keysym(kShiftL, false);
}

bool RemoteKeyboard::keysym(std::uint32_t keysym, bool down) {
  if (!started()) return false;
  return static_cast<bool>(callOn(bus_.get(), kRemoteDesktop, session_, std::string(kRemoteDesktop) + ".Session",
                                  "NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, down ? TRUE : FALSE),
                                  nullptr));
}

WindowCast::~WindowCast() {
  if (bus_ && !session_.empty()) {
    callOn(bus_.get(), kScreenCast, session_, std::string(kScreenCast) + ".Session", "Stop", nullptr, nullptr);
  }
}

WindowCast::Result WindowCast::start(std::uint32_t windowId, bool cursor, std::chrono::milliseconds limit) {
  bus_ = openSessionBus();
  if (!bus_) return Result::failed;
  GVariantBuilder none;
  g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
  std::string session = objectPathIn(callOn(bus_.get(), kScreenCast, "/org/gnome/Mutter/ScreenCast", kScreenCast,
                                            "CreateSession", g_variant_new("(a{sv})", &none), G_VARIANT_TYPE("(o)")));
  if (session.empty()) return Result::failed;
  session_ = session;
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&properties, "{sv}", "window-id", g_variant_new_uint64(windowId));
  // 0: no pointer; 1: drawn in.
  g_variant_builder_add(&properties, "{sv}", "cursor-mode", g_variant_new_uint32(cursor ? 1 : 0));
  GErrorSlot error;
  std::string stream =
      objectPathIn(callOn(bus_.get(), kScreenCast, session, std::string(kScreenCast) + ".Session", "RecordWindow",
                          g_variant_new("(a{sv})", &properties), G_VARIANT_TYPE("(o)"), error.out()));
  if (stream.empty()) {
    // "Window not found" is the compositor's answer for an id it does not know.
    return remoteErrorName(error.get()).empty() ? Result::failed : Result::noSuchWindow;
  }
  SignalWait wait;
  std::uint32_t node = 0;
  // The compositor's signal only: anyone on the bus may send one on the path.
  wait.subscribe(bus_.get(), kScreenCast, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded",
                 stream.c_str(), [&node](GVariant* parameters) {
                   if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) g_variant_get(parameters, "(u)", &node);
                 });
  if (!callOn(bus_.get(), kScreenCast, session, std::string(kScreenCast) + ".Session", "Start", nullptr, nullptr)) {
    return Result::failed;
  }
  if (!wait.until([&] { return node != 0; }, limit)) return Result::failed;
  node_ = node;
  return Result::started;
}

}  // namespace velmiro::platform::wayland::gnome
