// Desktop entries through GIO's application registry.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/glib_ptr.h"
#include "platform/app_registry/application_registry.h"

namespace velmiro::platform {

namespace {

std::string handlerType(const Url& url) {
  std::string scheme = url.scheme();
  for (char& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  return "x-scheme-handler/" + scheme;
}

std::optional<std::string> pathOf(GAppInfo* info) {
  if (!info || !G_IS_DESKTOP_APP_INFO(info)) return std::nullopt;
  const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info));
  if (!file) return std::nullopt;
  return std::string(file);
}

struct LaunchOp {
  Resumer<void> resumer;
  GStringListPtr uris;
};

void launched(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<LaunchOp> op(static_cast<LaunchOp*>(data));
  GErrorSlot error;
  if (g_app_info_launch_uris_finish(G_APP_INFO(source), result, error.out())) {
    op->resumer.resume();
  } else {
    op->resumer.fail(ApplicationError(error && error->message ? error.message() : "The application could not open."));
  }
}

Task<void> launch(Url url, std::string path) {
  auto info = GRef<GDesktopAppInfo>::adopt(g_desktop_app_info_new_from_filename(path.c_str()));
  if (!info) throw ApplicationError("The application can't be found.");
  auto context = GRef<GAppLaunchContext>::adopt(g_app_launch_context_new());
  std::string text = url.str();
  // Named, not a temporary of the co_await: GCC 12 may destroy such a
  // temporary's captures twice.
  auto starting = withContinuation<void>([info, context, text](Resumer<void> r) {
    auto* op = new LaunchOp{r, GStringListPtr(g_list_append(nullptr, g_strdup(text.c_str())))};
    g_app_info_launch_uris_async(G_APP_INFO(info.get()), op->uris.get(), context.get(), nullptr, launched, op);
  });
  co_await starting;
}

// The mimeapps.list files in the order the desktop reads them.
std::vector<std::string> mimeappsLists() {
  std::vector<std::string> files;
  std::vector<std::string> desktops;
  if (const char* current = g_getenv("XDG_CURRENT_DESKTOP")) {
    GStrvPtr names(g_strsplit(current, ":", -1));
    for (gchar** n = names.get(); *n; ++n) {
      if (**n) desktops.push_back(takeString(g_ascii_strdown(*n, -1)));
    }
  }
  auto add = [&](const std::string& dir) {
    for (const auto& d : desktops) files.push_back(dir + "/" + d + "-mimeapps.list");
    files.push_back(dir + "/mimeapps.list");
  };
  add(g_get_user_config_dir());
  for (const gchar* const* d = g_get_system_config_dirs(); *d; ++d) add(*d);
  add(std::string(g_get_user_data_dir()) + "/applications");
  for (const gchar* const* d = g_get_system_data_dirs(); *d; ++d) add(std::string(*d) + "/applications");
  return files;
}

// Whether a mimeapps.list names the desktop entry as the default for the type.
// GIO answers its default question with the first handler it knows when none
// is configured; only a configured one is the default.
bool configuredAsDefault(const std::string& type, const char* id) {
  if (!id) return false;
  for (const auto& file : mimeappsLists()) {
    GKeyFilePtr keys(g_key_file_new());
    if (!g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, nullptr)) continue;
    GStrvPtr ids(g_key_file_get_string_list(keys.get(), "Default Applications", type.c_str(), nullptr, nullptr));
    for (gchar** i = ids.get(); i && *i; ++i) {
      if (g_strcmp0(*i, id) == 0) return true;
    }
  }
  return false;
}

class GioApplicationRegistry final : public ApplicationRegistry {
 public:
  std::optional<std::string> defaultApplication(const Url& url) override {
    std::string type = handlerType(url);
    auto info = GRef<GAppInfo>::adopt(g_app_info_get_default_for_type(type.c_str(), FALSE));
    if (info && configuredAsDefault(type, g_app_info_get_id(info.get()))) return pathOf(info.get());
    return std::nullopt;
  }

  std::vector<std::string> applications(const Url& url) override {
    std::vector<std::string> paths;
    GObjectListPtr all(g_app_info_get_all_for_type(handlerType(url).c_str()));
    for (GList* it = all.get(); it; it = it->next) {
      if (auto path = pathOf(static_cast<GAppInfo*>(it->data))) paths.push_back(*path);
    }
    return paths;
  }

  std::string resolveLinks(const std::string& path) override {
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) return path;
    return resolved;
  }

  std::optional<ApplicationInfo> read(const std::string& path) override {
    auto info = GRef<GDesktopAppInfo>::adopt(g_desktop_app_info_new_from_filename(path.c_str()));
    if (!info) return std::nullopt;
    ApplicationInfo result;
    std::string file = path.substr(path.rfind('/') + 1);
    if (file.size() > 8 && file.ends_with(".desktop")) result.identifier = file.substr(0, file.size() - 8);
    // The entry's own Name: GIO gives a placeholder ("Unnamed") for an entry without one.
    std::string name = takeString(g_desktop_app_info_get_locale_string(info.get(), G_KEY_FILE_DESKTOP_KEY_NAME));
    if (!name.empty()) result.name = name;
    return result;
  }

  Task<void> open(const Url& url, const std::string& applicationPath) override { return launch(url, applicationPath); }
};

}  // namespace

ApplicationRegistry& systemApplicationRegistry() {
  static GioApplicationRegistry registry;
  return registry;
}

}  // namespace velmiro::platform
