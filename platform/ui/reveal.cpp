#include "platform/ui/reveal.h"

#include <gio/gio.h>

#include "platform/log/log.h"

namespace velmiro::platform::ui {
namespace {

constexpr int kAnswerTimeoutMS = 5000;

bool showItems(const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  const char* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kAnswerTimeoutMS, nullptr,
      &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

bool openWithDefaultHandler(const std::string& uri) {
  GError* error = nullptr;
  bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  g_clear_error(&error);
  return ok;
}

}  // namespace

bool revealInFileManager(const std::string& path, const std::function<bool(const std::string&)>& openFolder) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return false;
  std::string fileUri = uri;
  g_free(uri);
  if (showItems(fileUri)) return true;

  char* dir = g_path_get_dirname(path.c_str());
  char* dirUri = g_filename_to_uri(dir, nullptr, nullptr);
  g_free(dir);
  if (!dirUri) return false;
  std::string folder = dirUri;
  g_free(dirUri);
  return openFolder ? openFolder(folder) : openWithDefaultHandler(folder);
}

}  // namespace velmiro::platform::ui
