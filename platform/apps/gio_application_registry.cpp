// Desktop entries through GIO's application registry.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/apps/application_registry.h"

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
  GList* uris = nullptr;
  ~LaunchOp() { g_list_free_full(uris, g_free); }
};

void launched(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<LaunchOp> op(static_cast<LaunchOp*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_uris_finish(G_APP_INFO(source), result, &error)) {
    op->resumer.resume();
  } else {
    op->resumer.fail(ApplicationError(error && error->message ? error->message : "The application could not open."));
    g_clear_error(&error);
  }
}

Task<void> launch(Url url, std::string path) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str());
  if (!info) throw ApplicationError("The application can't be found.");
  GAppLaunchContext* context = g_app_launch_context_new();
  std::string text = url.str();
  auto starting = withContinuation<void>([info, context, text](Resumer<void> r) {
    auto* op = new LaunchOp{r, g_list_append(nullptr, g_strdup(text.c_str()))};
    g_app_info_launch_uris_async(G_APP_INFO(info), op->uris, context, nullptr, launched, op);
  });
  std::exception_ptr failure;
  try {
    co_await starting;
  } catch (...) {
    failure = std::current_exception();
  }
  g_object_unref(context);
  g_object_unref(info);
  if (failure) std::rethrow_exception(failure);
}

// The mimeapps.list files in the order the desktop reads them.
std::vector<std::string> mimeappsLists() {
  std::vector<std::string> files;
  std::vector<std::string> desktops;
  if (const char* current = g_getenv("XDG_CURRENT_DESKTOP")) {
    gchar** names = g_strsplit(current, ":", -1);
    for (gchar** n = names; *n; ++n) {
      if (**n) desktops.push_back(g_ascii_strdown(*n, -1));
    }
    g_strfreev(names);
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
    GKeyFile* keys = g_key_file_new();
    if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
      gchar** ids = g_key_file_get_string_list(keys, "Default Applications", type.c_str(), nullptr, nullptr);
      bool named = false;
      for (gchar** i = ids; i && *i; ++i) named = named || g_strcmp0(*i, id) == 0;
      g_strfreev(ids);
      if (named) {
        g_key_file_free(keys);
        return true;
      }
    }
    g_key_file_free(keys);
  }
  return false;
}

class GioApplicationRegistry final : public ApplicationRegistry {
 public:
  std::optional<std::string> defaultApplication(const Url& url) override {
    std::string type = handlerType(url);
    GAppInfo* info = g_app_info_get_default_for_type(type.c_str(), FALSE);
    std::optional<std::string> path;
    if (info && configuredAsDefault(type, g_app_info_get_id(info))) path = pathOf(info);
    if (info) g_object_unref(info);
    return path;
  }

  std::vector<std::string> applications(const Url& url) override {
    std::vector<std::string> paths;
    GList* all = g_app_info_get_all_for_type(handlerType(url).c_str());
    for (GList* it = all; it; it = it->next) {
      if (auto path = pathOf(static_cast<GAppInfo*>(it->data))) paths.push_back(*path);
    }
    g_list_free_full(all, g_object_unref);
    return paths;
  }

  std::string resolveLinks(const std::string& path) override {
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) return path;
    return resolved;
  }

  std::optional<ApplicationInfo> read(const std::string& path) override {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str());
    if (!info) return std::nullopt;
    ApplicationInfo result;
    std::string file = path.substr(path.rfind('/') + 1);
    if (file.size() > 8 && file.ends_with(".desktop")) result.identifier = file.substr(0, file.size() - 8);
    // The entry's own Name: GIO gives a placeholder ("Unnamed") for an entry without one.
    char* name = g_desktop_app_info_get_locale_string(info, G_KEY_FILE_DESKTOP_KEY_NAME);
    if (name && *name) result.name = name;
    g_free(name);
    g_object_unref(info);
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
