#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cstring>

#include "platform/launch/launcher.h"
#include "platform/x11/x11.h"

namespace velmiro::platform::launch {
namespace {

std::string folded(const std::string& text) {
  gchar* normal = g_utf8_normalize(text.c_str(), -1, G_NORMALIZE_DEFAULT);
  if (!normal) return {};
  gchar* fold = g_utf8_casefold(normal, -1);
  std::string result = fold;
  g_free(fold);
  g_free(normal);
  return result;
}

// The owner process of a name on the session bus; 0 when unknown.
pid_t ownerOf(const std::string& name) {
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!session) return 0;
  GVariant* reply = g_dbus_connection_call_sync(
      session, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  g_object_unref(session);
  if (!reply) return 0;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

struct LaunchState {
  Resumer<pid_t> resumer;
  pid_t spawned = 0;
  std::string entryId;
  guint timer = 0;
  GCancellable* cancellable = g_cancellable_new();
  ~LaunchState() { g_object_unref(cancellable); }
};

void onLaunched(GAppLaunchContext*, GAppInfo*, GVariant* platformData, gpointer data) {
  auto* state = static_cast<std::shared_ptr<LaunchState>*>(data);
  gint32 pid = 0;
  if (platformData && g_variant_lookup(platformData, "pid", "i", &pid) && pid > 0) {
    (*state)->spawned = pid;
  }
}

void onFinished(GObject* source, GAsyncResult* result, gpointer data) {
  auto* holder = static_cast<std::shared_ptr<LaunchState>*>(data);
  std::shared_ptr<LaunchState> state = *holder;
  delete holder;
  if (state->timer) g_source_remove(state->timer);
  state->timer = 0;
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_uris_finish(G_APP_INFO(source), result, &error);
  if (!ok) {
    std::string message = error ? error->message : "launch failed";
    g_clear_error(&error);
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

gboolean onTooLong(gpointer data) {
  auto* state = static_cast<LaunchState*>(data);
  state->timer = 0;
  g_cancellable_cancel(state->cancellable);
  state->resumer.fail(std::make_exception_ptr(LaunchError("the launch did not finish in time")));
  return G_SOURCE_REMOVE;
}

class DesktopLauncher final : public Launcher {
 public:
  std::optional<std::string> findEntry(const std::string& name) override {
    if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
      return std::nullopt;
    }
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return std::nullopt;
    std::string id = name.ends_with(".desktop") ? name : name + ".desktop";
    if (GDesktopAppInfo* info = g_desktop_app_info_new(id.c_str())) {
      g_object_unref(info);
      return id;
    }
    std::string wanted = name;
    if (wanted.ends_with(".app")) wanted.resize(wanted.size() - 4);
    wanted = folded(wanted);
    std::optional<std::string> found;
    GList* all = g_app_info_get_all();
    for (GList* l = all; l && !found; l = l->next) {
      auto* info = static_cast<GAppInfo*>(l->data);
      const char* entryName = g_app_info_get_name(info);
      const char* entryId = g_app_info_get_id(info);
      if (!entryName || !entryId || !g_app_info_should_show(info)) continue;
      if (folded(entryName) == wanted) found = entryId;
    }
    g_list_free_full(all, g_object_unref);
    return found;
  }

  Task<pid_t> launch(std::string entryId) override {
    GDesktopAppInfo* info = g_desktop_app_info_new(entryId.c_str());
    if (!info) throw LaunchError("no such entry");
    auto state = std::make_shared<LaunchState>();
    state->entryId = entryId;
    GAppLaunchContext* context = g_app_launch_context_new();
    auto* launchedHolder = new std::shared_ptr<LaunchState>(state);
    g_signal_connect_data(
        context, "launched", G_CALLBACK(onLaunched), launchedHolder,
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<LaunchState>*>(data); },
        G_CONNECT_DEFAULT);
    auto start = [state, info, context](Resumer<pid_t> resumer) {
      state->resumer = resumer;
      state->timer = g_timeout_add(static_cast<guint>(std::chrono::milliseconds(kLaunchLimit).count()),
                                   onTooLong, state.get());
      g_app_info_launch_uris_async(G_APP_INFO(info), nullptr, context, state->cancellable, onFinished,
                                   new std::shared_ptr<LaunchState>(state));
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
    g_object_unref(context);
    g_object_unref(info);
    if (failure) std::rethrow_exception(failure);
    co_return pid;
  }

  std::optional<std::uint32_t> activeWindow() override {
    Display* display = x11::sharedDisplay();
    if (!display) return std::nullopt;
    auto active = x11::longProperty(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!active || active->empty() || (*active)[0] == 0) return std::nullopt;
    return static_cast<std::uint32_t>((*active)[0]);
  }

  void activateWindow(std::uint32_t window) override {
    Display* display = x11::sharedDisplay();
    if (!display) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x11::atom(display, "_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager: the window manager does not refuse it
    event.xclient.data.l[1] = CurrentTime;
    x11::ErrorTrap trap(display);
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    (void)trap.failed();
  }

  void unhide(pid_t pid) override {
    Display* display = x11::sharedDisplay();
    if (!display) return;
    auto list = x11::longProperty(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW);
    if (!list) return;
    Atom hidden = x11::atom(display, "_NET_WM_STATE_HIDDEN");
    x11::ErrorTrap trap(display);
    for (unsigned long id : *list) {
      auto window = static_cast<Window>(id);
      auto owner = x11::longProperty(display, window, "_NET_WM_PID", XA_CARDINAL);
      if (!owner || owner->empty() || (*owner)[0] != static_cast<unsigned long>(pid)) continue;
      auto state = x11::longProperty(display, window, "_NET_WM_STATE", XA_ATOM);
      bool isHidden = false;
      for (unsigned long a : state.value_or(std::vector<unsigned long>{})) isHidden = isHidden || a == hidden;
      // The ICCCM way back from an icon: the client maps its window again.
      if (isHidden) XMapWindow(display, window);
    }
    (void)trap.failed();
  }
};

}  // namespace

std::unique_ptr<Launcher> makeDesktopLauncher() { return std::make_unique<DesktopLauncher>(); }

}  // namespace velmiro::platform::launch
