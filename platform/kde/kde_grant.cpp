#include "platform/kde/kde_grant.h"

#include <glib.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/glib_ptr.h"
#include "platform/process/process.h"

namespace velmiro::platform::kde {
namespace {

namespace fs = std::filesystem;

constexpr char kGroup[] = "Desktop Entry";
constexpr char kDbusKey[] = "X-KDE-DBUS-Restricted-Interfaces";
constexpr char kWaylandKey[] = "X-KDE-Wayland-Interfaces";

bool plainPath(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  for (char c : path) {
    if (c == '"' || c == '\\' || c == '$' || c == '`' || c == '%' || c == '\n' || c == '\r' || c == '\'' ||
        static_cast<unsigned char>(c) < 0x20) {
      return false;
    }
  }
  return true;
}

bool listed(GKeyFile* file, const char* key, const char* value) {
  GStrvPtr values(g_key_file_get_string_list(file, kGroup, key, nullptr, nullptr));
  if (!values) return false;
  for (char** v = values.get(); *v; ++v) {
    if (g_strcmp0(g_strstrip(*v), value) == 0) return true;
  }
  return false;
}

}  // namespace

std::string userApplicationsFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + "/applications";
  if (home && *home == '/') return std::string(home) + "/.local/share/applications";
  return "";
}

std::optional<std::string> grantFileText(const Grant& grant) {
  if (!plainPath(grant.executable)) return std::nullopt;
  std::ostringstream text;
  text << "[Desktop Entry]\n"
          "Type=Application\n"
          "Name=orvanes\n"
          "Comment=Computer control for Velmiro\n"
          "Exec="
       << grant.executable
       << "\n"
          "NoDisplay=true\n";
  if (grant.screenshots) text << kDbusKey << '=' << kScreenshotInterface << '\n';
  if (grant.keys) text << kWaylandKey << '=' << kFakeInputInterface << '\n';
  return text.str();
}

std::optional<Grant> readGrantFile(const std::string& path) {
  GKeyFilePtr file(g_key_file_new());
  if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) return std::nullopt;
  GCharPtr exec(g_key_file_get_string(file.get(), kGroup, "Exec", nullptr));
  if (!exec || !plainPath(exec.get())) return std::nullopt;
  Grant grant;
  grant.executable = exec.get();
  grant.screenshots = listed(file.get(), kDbusKey, kScreenshotInterface);
  grant.keys = listed(file.get(), kWaylandKey, kFakeInputInterface);
  return grant;
}

bool writeGrantFile(const Grant& wanted, const std::string& folder) {
  if (folder.empty()) return false;
  Grant grant = wanted;
  fs::path path = fs::path(folder) / kGrantFileName;
  if (auto earlier = readGrantFile(path.string()); earlier && earlier->executable == grant.executable) {
    grant.screenshots = grant.screenshots || earlier->screenshots;
    grant.keys = grant.keys || earlier->keys;
  }
  auto text = grantFileText(grant);
  if (!text) return false;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return false;
  // Written whole or not at all: a reader never sees half a file.
  fs::path temporary = path;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << *text;
    out.close();
    if (!out) {
      fs::remove(temporary, error);
      return false;
    }
  }
  fs::rename(temporary, path, error);
  if (error) fs::remove(temporary, error);
  return !error;
}

Task<bool> rebuildDesktopCache(std::chrono::milliseconds limit) {
  GCharPtr program(g_find_program_in_path("kbuildsycoca5"));
  if (!program) co_return false;
  ProcessSpec spec;
  spec.executable = program.get();
  spec.input = StreamMode::Null;
  spec.output = StreamMode::Null;
  spec.error = StreamMode::Null;
  std::unique_ptr<ChildProcess> child;
  try {
    child = systemProcessLauncher().spawn(spec);
  } catch (const ProcessError&) {
    co_return false;
  }
  pid_t pid = child->pid();
  // Stopped when it outlives the limit.
  GSourcePtr timer(g_timeout_source_new(static_cast<guint>(limit.count())));
  g_source_set_callback(
      timer.get(),
      +[](gpointer data) {
        kill(static_cast<pid_t>(GPOINTER_TO_INT(data)), SIGKILL);
        return G_SOURCE_REMOVE;
      },
      GINT_TO_POINTER(pid), nullptr);
  g_source_attach(timer.get(), g_main_context_get_thread_default());
  ExitStatus status = co_await child->wait();
  g_source_destroy(timer.get());
  co_return status.success();
}

std::optional<std::string> orvanesExecutable() {
  GCharPtr found(g_find_program_in_path("orvanes"));
  if (!found) return std::nullopt;
  std::error_code error;
  auto canonical = fs::canonical(found.get(), error);
  if (error) return std::nullopt;
  return canonical.string();
}

}  // namespace velmiro::platform::kde
