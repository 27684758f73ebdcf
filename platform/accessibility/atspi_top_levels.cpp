// The apps' top-level objects, over the element client's connection and
// decoders (atspi_answers.cpp), all asked at once.
#include <mutex>

#include "platform/accessibility/accessibility_bus.h"
#include "platform/accessibility/atspi_internal.h"
#include "platform/dbus/dbus_call.h"

namespace velmiro::platform::accessibility {

namespace {

using atspi::Backend;
using atspi::ReplyRef;

// One connection for the process's reads of top-level objects; it asks
// nothing of windows.
Backend* topLevelClient() {
  static std::once_flag once;
  static Backend* backend = nullptr;
  std::call_once(once, [] { backend = new Backend(nullptr); });
  return backend->connected() ? backend : nullptr;
}

}  // namespace

std::optional<std::vector<AccessibleTopLevel>> readTopLevels(std::optional<pid_t> skip) {
  Backend* bus = topLevelClient();
  if (!bus) return std::nullopt;
  bus->setDeadline(dbus::requestDeadline());
  // Each read stands alone: an app busy for a moment (a GTK app making a
  // popup's elements answers nothing for half a second) is asked again by the
  // next read, its calls bounded as every call is.
  bus->forgetUnanswering();
  float t = std::chrono::duration<float>(dbus::kBusCallTimeout).count();
  auto apps = bus->send(atspi::kRegistry, atspi::kRootPath, atspi::getChildren(), t);
  bus->wait(*apps);
  if (!apps->value) return std::nullopt;
  struct App {
    std::string name, path;
    ReplyRef owner, children;
  };
  std::vector<App> asked;
  for (const auto& [name, path] : atspi::referencesOf(*apps)) {
    asked.push_back({name, path,
                     bus->send(dbus::kBusName, dbus::kBusPath,
                               {dbus::kBusInterface, dbus::kOwnerPidMethod, dbus::ownerPidParameters(name), "(u)"},
                               t),
                     bus->send(name, path, atspi::getChildren(), t)});
  }
  struct Asked {
    pid_t pid;
    std::string name, path;
    ReplyRef states, title, extents;
  };
  std::vector<Asked> objects;
  for (auto& app : asked) {
    bus->wait(*app.owner);
    bus->wait(*app.children);
    auto pid = dbus::ownerPidOf(app.owner->value.get());
    if (!pid || pid == skip) continue;
    for (const auto& [name, path] : atspi::referencesOf(*app.children)) {
      // Window coordinates: what every toolkit gives on Wayland anyway.
      objects.push_back({*pid, name, path, bus->send(name, path, atspi::getState(), t),
                         bus->send(name, path, atspi::getProperty(atspi::kAccessible, "Name"), t),
                         bus->send(name, path,
                                   {ATSPI_DBUS_INTERFACE_COMPONENT, "GetExtents",
                                    g_variant_new("(u)", ATSPI_COORD_TYPE_WINDOW), "((iiii))"},
                                   t)});
    }
  }
  std::vector<AccessibleTopLevel> read;
  for (auto& o : objects) {
    bus->wait(*o.states);
    bus->wait(*o.title);
    bus->wait(*o.extents);
    AccessibleTopLevel object;
    object.pid = o.pid;
    object.busName = o.name;
    object.path = o.path;
    if (auto states = atspi::statesOf(*o.states)) {
      object.active = atspi::hasState(*states, ATSPI_STATE_ACTIVE);
      object.showing = atspi::hasState(*states, ATSPI_STATE_SHOWING);
      object.iconified = atspi::hasState(*states, ATSPI_STATE_ICONIFIED);
    }
    if (auto name = atspi::stringProperty(*o.title); name && !name->empty()) object.name = *name;
    if (auto r = atspi::extentsOf(*o.extents); r && r->width > 0 && r->height > 0) {
      object.extents = Rect{0, 0, r->width, r->height};
    }
    read.push_back(std::move(object));
  }
  return read;
}

}  // namespace velmiro::platform::accessibility
