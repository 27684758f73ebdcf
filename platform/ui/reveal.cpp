#include "platform/ui/reveal.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "base/glib_ptr.h"
#include "platform/log/log.h"

namespace velmiro::platform::ui {
namespace {

constexpr int kAnswerTimeoutMS = 5000;

bool showItems(const std::string& uri) {
  GErrorSlot error;
  auto bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return false;
  const char* uris[] = {uri.c_str(), nullptr};
  auto reply = GVariantRef::adopt(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kAnswerTimeoutMS, nullptr,
      error.out()));
  return static_cast<bool>(reply);
}

bool openWithDefaultHandler(const std::string& uri) {
  GErrorSlot error;
  return g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out());
}

}  // namespace

bool openPermissionSettings(const std::string& permission) {
  const char* desktop = g_getenv("XDG_CURRENT_DESKTOP");
  return openPermissionSettings(permission, desktop ? desktop : "", [](const std::string& id) {
    auto app = GRef<GDesktopAppInfo>::adopt(g_desktop_app_info_new(id.c_str()));
    GErrorSlot error;
    return app && g_app_info_launch(G_APP_INFO(app.get()), nullptr, nullptr, error.out());
  });
}

bool openPermissionSettings(const std::string& permission, const std::string& currentDesktop,
                            const std::function<bool(const std::string&)>& desktopApp) {
  // XDG_CURRENT_DESKTOP is a colon-separated list ("ubuntu:GNOME").
  bool gnome = (":" + currentDesktop + ":").find(":GNOME:") != std::string::npos;
  if (gnome && permission == "accessibility") return desktopApp("org.gnome.Extensions.desktop");
  return false;
}

bool revealInFileManager(const std::string& path, const std::function<bool(const std::string&)>& openFolder) {
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) return false;
  if (showItems(uri.get())) return true;

  GCharPtr dir(g_path_get_dirname(path.c_str()));
  GCharPtr dirUri(g_filename_to_uri(dir.get(), nullptr, nullptr));
  if (!dirUri) return false;
  std::string folder = dirUri.get();
  return openFolder ? openFolder(folder) : openWithDefaultHandler(folder);
}

}  // namespace velmiro::platform::ui
