// Apps and windows on X11, read from the window manager's EWMH properties.
//
// An app is a process that owns top-level client windows (_NET_CLIENT_LIST with
// _NET_WM_PID). Apps are listed in the order their first window was mapped. The
// app's name and identifier come from its desktop entry, found by WM_CLASS; an
// app without one is named by its WM_CLASS class and has no identifier. An app is
// regular when it has a normal top-level window or a desktop entry shown to the
// user; it is hidden when every window it has is hidden (_NET_WM_STATE_HIDDEN).
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <map>

#include "platform/workspace/workspace.h"
#include "platform/x11/x11.h"

namespace velmiro::platform::workspace {
namespace {

// Window levels in the same scale as the window server's numbered levels.
constexpr int kNormalLayer = 0;
constexpr int kFloatingLayer = 3;
constexpr int kDockLayer = 20;
constexpr int kStatusLayer = 25;
constexpr int kDesktopLayer = INT_MIN + 25;

struct Client {
  Window window = 0;
  std::optional<pid_t> pid;
  bool normal = false;   // an ordinary top-level window of the app (normal or dialog)
  bool desktop = false;  // draws the desktop background
  bool dock = false;
  bool hidden = false;
  int layer = kNormalLayer;
};

std::string hostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::vector<Window> clientList(Display* display, const char* name) {
  std::vector<Window> windows;
  if (auto list = x11::longProperty(display, DefaultRootWindow(display), name, XA_WINDOW)) {
    for (unsigned long w : *list) windows.push_back(static_cast<Window>(w));
  }
  return windows;
}

bool hasAtom(const std::optional<std::vector<unsigned long>>& atoms, Atom wanted) {
  if (!atoms) return false;
  for (unsigned long a : *atoms) {
    if (a == wanted) return true;
  }
  return false;
}

Client readClient(Display* display, Window window, const std::string& host) {
  Client client;
  client.window = window;
  // Any client can write the property: a value beyond the range of process ids
  // (one that would read as -1, "every process") names no owner.
  if (auto pid = x11::longProperty(display, window, "_NET_WM_PID", XA_CARDINAL);
      pid && !pid->empty() && (*pid)[0] > 0 && (*pid)[0] <= INT_MAX) {
    // A process id means something only on the machine the client runs on.
    auto machine = x11::clientMachine(display, window);
    if (!machine || *machine == host) client.pid = static_cast<pid_t>((*pid)[0]);
  }
  auto types = x11::longProperty(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
  auto state = x11::longProperty(display, window, "_NET_WM_STATE", XA_ATOM);
  auto is = [&](const char* name) { return hasAtom(types, x11::atom(display, name)); };
  bool untyped = !types || types->empty();
  client.desktop = is("_NET_WM_WINDOW_TYPE_DESKTOP");
  client.dock = is("_NET_WM_WINDOW_TYPE_DOCK");
  client.normal = untyped || is("_NET_WM_WINDOW_TYPE_NORMAL") || is("_NET_WM_WINDOW_TYPE_DIALOG");
  client.hidden = hasAtom(state, x11::atom(display, "_NET_WM_STATE_HIDDEN"));
  if (client.desktop) {
    client.layer = kDesktopLayer;
  } else if (client.dock) {
    client.layer = kDockLayer;
  } else if (is("_NET_WM_WINDOW_TYPE_NOTIFICATION")) {
    client.layer = kStatusLayer;
  } else if (is("_NET_WM_WINDOW_TYPE_UTILITY") || is("_NET_WM_WINDOW_TYPE_TOOLBAR") ||
             is("_NET_WM_WINDOW_TYPE_MENU") ||
             hasAtom(state, x11::atom(display, "_NET_WM_STATE_ABOVE"))) {
    client.layer = kFloatingLayer;
  }
  return client;
}

std::string stripDesktopSuffix(std::string id) {
  constexpr std::string_view suffix = ".desktop";
  if (id.size() > suffix.size() && id.ends_with(suffix)) id.resize(id.size() - suffix.size());
  return id;
}

// The desktop entries of the system, looked up by WM_CLASS: an entry whose
// StartupWMClass names the class (or instance), else an entry whose id is the
// class or instance (as written, then in lower case).
class DesktopEntries {
 public:
  DesktopEntries() {
    GList* all = g_app_info_get_all();
    for (GList* l = all; l; l = l->next) {
      auto* info = static_cast<GAppInfo*>(l->data);
      if (G_IS_DESKTOP_APP_INFO(info)) {
        const char* wmClass = g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(info));
        if (wmClass && !byWmClass_.count(wmClass)) {
          byWmClass_[wmClass] = G_DESKTOP_APP_INFO(g_object_ref(info));
        }
      }
    }
    g_list_free_full(all, g_object_unref);
  }
  ~DesktopEntries() {
    for (auto& [_, info] : byWmClass_) g_object_unref(info);
  }
  DesktopEntries(const DesktopEntries&) = delete;
  DesktopEntries& operator=(const DesktopEntries&) = delete;

  // A new reference, or null.
  GDesktopAppInfo* find(const std::string& instance, const std::string& klass) const {
    for (const auto& name : {klass, instance}) {
      if (name.empty()) continue;
      if (auto it = byWmClass_.find(name); it != byWmClass_.end()) {
        return G_DESKTOP_APP_INFO(g_object_ref(it->second));
      }
    }
    for (const auto& name : {klass, instance}) {
      if (name.empty()) continue;
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
      for (const auto& id : {name, lower}) {
        if (GDesktopAppInfo* info = g_desktop_app_info_new((id + ".desktop").c_str())) return info;
      }
    }
    return nullptr;
  }

 private:
  std::map<std::string, GDesktopAppInfo*> byWmClass_;
};

// Names read from X properties and /proc are bytes; the workspace hands out UTF-8.
std::string validUtf8(const std::string& bytes) {
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string text = valid;
  g_free(valid);
  return text;
}

std::optional<std::string> processName(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (comm && std::getline(comm, name) && !name.empty()) return validUtf8(name);
  return std::nullopt;
}

// The entry of a desktop id without ".desktop"; null when there is none or the
// id could name a path.
GDesktopAppInfo* entryById(const std::string& id) {
  if (id.empty() || id.find('/') != std::string::npos || id.find('\0') != std::string::npos) return nullptr;
  return g_desktop_app_info_new((id + ".desktop").c_str());
}

void describeFromEntry(GDesktopAppInfo* info, RunningApp& app) {
  if (const char* name = g_app_info_get_name(G_APP_INFO(info))) app.localizedName = name;
  if (const char* id = g_app_info_get_id(G_APP_INFO(info))) app.bundleIdentifier = stripDesktopSuffix(id);
}

// Whether the process exists and has not ended (a zombie has).
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!stat || !std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

// The desktop entry GIO launched the process from (GIO_LAUNCHED_DESKTOP_FILE in
// its environment, for that very process).
GDesktopAppInfo* launchedEntry(pid_t pid) {
  std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  if (!environ) return nullptr;
  std::string file;
  std::string launcher;
  std::string entry;
  while (std::getline(environ, entry, '\0')) {
    if (entry.starts_with("GIO_LAUNCHED_DESKTOP_FILE=")) file = entry.substr(26);
    if (entry.starts_with("GIO_LAUNCHED_DESKTOP_FILE_PID=")) launcher = entry.substr(30);
  }
  if (file.empty() || launcher != std::to_string(pid)) return nullptr;
  return g_desktop_app_info_new_from_filename(file.c_str());
}

class X11Workspace final : public Workspace {
 public:
  std::optional<RunningApp> runningApplication(pid_t pid) override {
    if (pid <= 0 || !alive(pid)) return std::nullopt;
    for (auto& app : runningApplications()) {
      if (app.pid == pid) return app;
    }
    RunningApp app;
    app.pid = pid;
    if (GDesktopAppInfo* info = launchedEntry(pid)) {
      describeFromEntry(info, app);
      app.activationPolicy = g_app_info_should_show(G_APP_INFO(info)) ? ActivationPolicy::regular
                                                                       : ActivationPolicy::accessory;
      g_object_unref(info);
    } else {
      app.activationPolicy = ActivationPolicy::accessory;
    }
    if (!app.localizedName) app.localizedName = processName(pid);
    return app;
  }

  std::vector<RunningApp> runningApplications() override {
    Display* display = x11::sharedDisplay();
    if (!display) return {};
    std::string host = hostName();
    struct Group {
      RunningApp app;
      std::vector<Client> clients;
    };
    std::vector<Group> groups;
    std::map<pid_t, std::size_t> indexByPid;
    for (Window window : clientList(display, "_NET_CLIENT_LIST")) {
      Client client = readClient(display, window, host);
      if (!client.pid) continue;
      auto [it, added] = indexByPid.try_emplace(*client.pid, groups.size());
      if (added) {
        groups.push_back({});
        groups.back().app.pid = *client.pid;
      }
      groups[it->second].clients.push_back(client);
    }
    if (groups.empty()) return {};
    DesktopEntries entries;
    std::vector<RunningApp> apps;
    for (auto& group : groups) {
      RunningApp& app = group.app;
      app.terminated = kill(app.pid, 0) != 0 && errno == ESRCH;
      std::optional<std::pair<std::string, std::string>> wmClass;
      for (const auto& client : group.clients) {
        if ((wmClass = x11::windowClass(display, client.window))) break;
      }
      // GTK names its application's entry in _GTK_APPLICATION_ID, where
      // WM_CLASS often names only the program.
      GDesktopAppInfo* info = nullptr;
      for (const auto& client : group.clients) {
        if (auto id = x11::utf8Property(display, client.window, "_GTK_APPLICATION_ID")) {
          info = entryById(*id);
          if (info) break;
        }
      }
      if (!info && wmClass) info = entries.find(wmClass->first, wmClass->second);
      bool shown = false;
      if (info) {
        describeFromEntry(info, app);
        shown = g_app_info_should_show(G_APP_INFO(info));
        g_object_unref(info);
      }
      if (!app.localizedName && wmClass && !wmClass->second.empty()) {
        app.localizedName = validUtf8(wmClass->second);
      }
      if (!app.localizedName) app.localizedName = processName(app.pid);
      bool normal = false;
      bool allHidden = true;
      for (const auto& client : group.clients) {
        normal = normal || (client.normal && !client.desktop && !client.dock);
        allHidden = allHidden && client.hidden;
      }
      app.activationPolicy =
          normal || shown ? ActivationPolicy::regular : ActivationPolicy::accessory;
      app.hidden = allHidden;
      apps.push_back(std::move(app));
    }
    return apps;
  }

  std::optional<pid_t> frontmostApplication() override {
    Display* display = x11::sharedDisplay();
    if (!display) return std::nullopt;
    auto active =
        x11::longProperty(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!active || active->empty() || (*active)[0] == 0) return std::nullopt;
    return readClient(display, static_cast<Window>((*active)[0]), hostName()).pid;
  }

  std::vector<WindowInfo> shareableWindows(bool excludeDesktopWindows, bool onScreenOnly) override {
    Display* display = x11::sharedDisplay();
    if (!display) throw WorkspaceError("no display");
    std::string host = hostName();
    // Front to back: the stacking list is bottom to top.
    std::vector<Window> windows = clientList(display, "_NET_CLIENT_LIST_STACKING");
    if (windows.empty()) {
      windows = clientList(display, "_NET_CLIENT_LIST");
    } else {
      std::reverse(windows.begin(), windows.end());
    }
    Window root = DefaultRootWindow(display);
    std::vector<WindowInfo> result;
    for (Window window : windows) {
      Client client = readClient(display, window, host);
      if (excludeDesktopWindows && client.desktop) continue;
      XWindowAttributes attributes{};
      int x = 0;
      int y = 0;
      Window child = 0;
      x11::ErrorTrap trap(display);
      Status ok = XGetWindowAttributes(display, window, &attributes);
      Bool translated = ok && XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
      if (trap.failed() || !ok || !translated) continue;  // closed meanwhile
      bool viewable = attributes.map_state == IsViewable;
      if (onScreenOnly && !viewable) continue;
      WindowInfo info;
      info.windowId = static_cast<std::uint32_t>(window);
      info.ownerPid = client.pid;
      info.layer = client.layer;
      info.frame = Rect{static_cast<double>(x), static_cast<double>(y),
                        static_cast<double>(attributes.width), static_cast<double>(attributes.height)};
      info.onScreen = viewable;
      info.title = x11::windowTitle(display, window);
      result.push_back(std::move(info));
    }
    return result;
  }
};

}  // namespace

std::unique_ptr<Workspace> makeX11Workspace() { return std::make_unique<X11Workspace>(); }

}  // namespace velmiro::platform::workspace
