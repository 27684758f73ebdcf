// Installed apps as the desktop entries GIO indexes, launched through GIO; the
// windows around a launch are the display server's (launch_windows.h).
#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstring>

#include "base/glib_ptr.h"
#include "platform/dbus/dbus_call.h"
#include "platform/launch/launch_windows.h"
#include "platform/launch/launcher.h"

namespace velmiro::platform::launch {
namespace {

std::string folded(const std::string& text) {
  GCharPtr normal(g_utf8_normalize(text.c_str(), -1, G_NORMALIZE_DEFAULT));
  if (!normal) return {};
  return takeString(g_utf8_casefold(normal.get(), -1));
}

// The owner process of a name on the session bus; 0 when unknown.
pid_t ownerOf(const std::string& name) {
  auto session = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  return dbus::ownerPid(session.get(), name, dbus::kServiceCallTimeout).value_or(0);
}

struct LaunchState {
  Resumer<pid_t> resumer;
  pid_t spawned = 0;
  std::string entryId;
  guint timer = 0;
  GRef<GCancellable> cancellable = GRef<GCancellable>::adopt(g_cancellable_new());
};

void onLaunched(GAppLaunchContext*, GAppInfo*, GVariant* platformData, gpointer data) {
  auto* state = static_cast<std::shared_ptr<LaunchState>*>(data);
  gint32 pid = 0;
  if (platformData && g_variant_lookup(platformData, "pid", "i", &pid) && pid > 0) {
    (*state)->spawned = pid;
  }
}

void onFinished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<LaunchState>> holder(static_cast<std::shared_ptr<LaunchState>*>(data));
  std::shared_ptr<LaunchState> state = *holder;
  if (state->timer) g_source_remove(state->timer);
  state->timer = 0;
  GErrorSlot error;
  if (!g_app_info_launch_uris_finish(G_APP_INFO(source), result, error.out())) {
    std::string message = error ? error.message() : "launch failed";
    state->resumer.fail(std::make_exception_ptr(LaunchError(message)));
    return;
  }
  pid_t pid = state->spawned;
  if (pid == 0) {
    std::string name = state->entryId;
    if (name.ends_with(".desktop")) name.resize(name.size() - 8);
    pid = ownerOf(name);
  }
  state->resumer.resume(pid);
}

// In the child between fork and exec: a session of its own, so that nothing
// of the launching process's terminal or process group reaches it.
void ownSession(gpointer) { setsid(); }

void onSpawned(GDesktopAppInfo*, GPid pid, gpointer data) { *static_cast<pid_t*>(data) = pid; }

// Starts the entry's command line as a process of its own: standard input,
// output and error on /dev/null, in a session of its own. Nothing of the
// launching process is held by it: a caller that reads the launcher's output
// to its end gets it when the launcher is done, whatever the app does.
pid_t spawnDetached(GDesktopAppInfo* info, GAppLaunchContext* context) {
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) throw LaunchError("/dev/null could not be opened");
  pid_t pid = 0;
  GErrorSlot error;
  gboolean started = g_desktop_app_info_launch_uris_as_manager_with_fds(
      info, nullptr, context, G_SPAWN_SEARCH_PATH, ownSession, nullptr, onSpawned, &pid, null, null, null,
      error.out());
  close(null);
  if (!started) throw LaunchError(error ? error.message() : "launch failed");
  return pid;
}

gboolean onTooLong(gpointer data) {
  auto* state = static_cast<LaunchState*>(data);
  state->timer = 0;
  g_cancellable_cancel(state->cancellable.get());
  state->resumer.fail(std::make_exception_ptr(LaunchError("the launch did not finish in time")));
  return G_SOURCE_REMOVE;
}

class DesktopLauncher final : public Launcher {
 public:
  explicit DesktopLauncher(std::unique_ptr<LaunchWindows> windows) : windows_(std::move(windows)) {}

  std::optional<std::string> findEntry(const std::string& name) override {
    if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
      return std::nullopt;
    }
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return std::nullopt;
    std::string id = name.ends_with(".desktop") ? name : name + ".desktop";
    if (GRef<GDesktopAppInfo>::adopt(g_desktop_app_info_new(id.c_str()))) return id;
    std::string wanted = name;
    if (wanted.ends_with(".app")) wanted.resize(wanted.size() - 4);
    wanted = folded(wanted);
    GObjectListPtr all(g_app_info_get_all());
    for (GList* l = all.get(); l; l = l->next) {
      auto* info = static_cast<GAppInfo*>(l->data);
      const char* entryName = g_app_info_get_name(info);
      const char* entryId = g_app_info_get_id(info);
      if (!entryName || !entryId || !g_app_info_should_show(info)) continue;
      if (folded(entryName) == wanted) return std::string(entryId);
    }
    return std::nullopt;
  }

  Task<pid_t> launch(std::string entryId) override {
    auto info = GRef<GDesktopAppInfo>::adopt(g_desktop_app_info_new(entryId.c_str()));
    if (!info) throw LaunchError("no such entry");
    // An app the session bus starts is the bus's child; the launch is awaited,
    // since such apps open their window only once it is done. Any other is
    // spawned here, detached.
    auto context = GRef<GAppLaunchContext>::adopt(g_app_launch_context_new());
    // Firefox, Chromium and Electron apps join the accessibility bus with
    // GNOME_ACCESSIBILITY=1, for this process alone and without the person's
    // lasting setting; the display server may add what its toolkits need.
    g_app_launch_context_setenv(context.get(), "GNOME_ACCESSIBILITY", "1");
    for (const auto& [name, value] : windows_->launchEnvironment()) {
      g_app_launch_context_setenv(context.get(), name.c_str(), value.c_str());
    }
    if (!g_desktop_app_info_get_boolean(info.get(), "DBusActivatable")) {
      co_return spawnDetached(info.get(), context.get());
    }
    auto state = std::make_shared<LaunchState>();
    state->entryId = entryId;
    auto* launchedHolder = new std::shared_ptr<LaunchState>(state);
    g_signal_connect_data(
        context.get(), "launched", G_CALLBACK(onLaunched), launchedHolder,
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<LaunchState>*>(data); },
        G_CONNECT_DEFAULT);
    auto start = [state, info, context](Resumer<pid_t> resumer) {
      state->resumer = resumer;
      state->timer = g_timeout_add(static_cast<guint>(std::chrono::milliseconds(kLaunchLimit).count()),
                                   onTooLong, state.get());
      g_app_info_launch_uris_async(G_APP_INFO(info.get()), nullptr, context.get(), state->cancellable.get(),
                                   onFinished, new std::shared_ptr<LaunchState>(state));
    };
    std::exception_ptr failure;
    pid_t pid = 0;
    try {
      pid = co_await withContinuation<pid_t>(start);
    } catch (...) {
      failure = std::current_exception();
    }
    if (state->timer) g_source_remove(state->timer);
    state->timer = 0;
    if (failure) std::rethrow_exception(failure);
    co_return pid;
  }

  std::optional<std::uint32_t> activeWindow() override { return windows_->activeWindow(); }
  void activateWindow(std::uint32_t window) override { windows_->activateWindow(window); }
  void unhide(pid_t pid) override { windows_->unhide(pid); }

 private:
  std::unique_ptr<LaunchWindows> windows_;
};

}  // namespace

std::unique_ptr<Launcher> makeDesktopLauncher(std::unique_ptr<LaunchWindows> windows) {
  return std::make_unique<DesktopLauncher>(std::move(windows));
}

std::unique_ptr<Launcher> makeDesktopLauncher() { return makeDesktopLauncher(makeX11LaunchWindows()); }

}  // namespace velmiro::platform::launch
