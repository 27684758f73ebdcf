// Apps and windows on X11, read from the window manager's EWMH properties.
//
// An app is a process that owns top-level client windows (_NET_CLIENT_LIST with
// _NET_WM_PID). Apps are listed in the order their first window was mapped. The
// app's name and identifier come from its desktop entry, found by WM_CLASS; an
// app without one is named by its WM_CLASS class and has no identifier. An app is
// regular when it has a normal top-level window or a desktop entry shown to the
// user; it is hidden when every window it has is hidden (_NET_WM_STATE_HIDDEN).
//
// Every read is pipelined through the connection's XCB side: all the requests
// of one step go out before the first reply is awaited, so a list costs two
// round trips whatever the number of windows, and a window that vanishes in
// between only answers its own requests with errors.
#include <X11/Xlib-xcb.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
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
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;

enum AtomName : std::size_t {
  kNetClientList,
  kNetClientListStacking,
  kNetActiveWindow,
  kNetCurrentDesktop,
  kNetWmPid,
  kNetWmWindowType,
  kNetWmState,
  kNetWmName,
  kNetWmDesktop,
  kNetFrameExtents,
  kGtkApplicationId,
  kUtf8String,
  kCompoundText,
  kTypeDesktop,
  kTypeDock,
  kTypeNormal,
  kTypeDialog,
  kTypeNotification,
  kTypeUtility,
  kTypeToolbar,
  kTypeMenu,
  kStateHidden,
  kStateAbove,
  kAtomCount
};

constexpr std::array<const char*, kAtomCount> kAtomNames = {
    "_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING", "_NET_ACTIVE_WINDOW", "_NET_CURRENT_DESKTOP",
    "_NET_WM_PID", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_NAME", "_NET_WM_DESKTOP",
    "_NET_FRAME_EXTENTS", "_GTK_APPLICATION_ID", "UTF8_STRING", "COMPOUND_TEXT", "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_ABOVE"};

// A property as its type and bytes; none when it is absent or the window is gone.
struct Property {
  xcb_atom_t type = XCB_NONE;
  int format = 0;
  std::string bytes;

  std::vector<std::uint32_t> values() const {
    std::vector<std::uint32_t> v;
    if (format != 32) return v;
    v.resize(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
  }
};

xcb_get_property_cookie_t askProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name) {
  return xcb_get_property(c, 0, w, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16);
}

std::optional<Property> property(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
  xcb_generic_error_t* error = nullptr;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, &error);
  free(error);
  if (!reply) return std::nullopt;
  std::optional<Property> result;
  if (reply->type != XCB_NONE) {
    Property p;
    p.type = reply->type;
    p.format = reply->format;
    int length = xcb_get_property_value_length(reply);
    p.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                   static_cast<std::size_t>(std::max(0, length)));
    result = std::move(p);
  }
  free(reply);
  return result;
}

struct Client {
  xcb_window_t window = 0;
  bool exists = false;
  std::optional<pid_t> pid;
  bool normal = false;   // an ordinary top-level window of the app (normal or dialog)
  bool desktop = false;  // draws the desktop background
  bool dock = false;
  bool hidden = false;
  int layer = kNormalLayer;
  std::optional<std::pair<std::string, std::string>> wmClass;  // (instance, class)
  std::optional<std::string> title;
  std::optional<std::string> gtkApplicationId;
  bool viewable = false;
  Rect rect;    // the client area in root coordinates
  Rect outer;   // with the window manager's frame (_NET_FRAME_EXTENTS)
  std::optional<std::uint32_t> desktopIndex;
};

std::string hostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// Names read from X properties and /proc are bytes; the workspace hands out UTF-8.
std::string validUtf8(const std::string& bytes) {
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string text = valid;
  g_free(valid);
  return text;
}

std::string latin1ToUtf8(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::optional<std::string> processName(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (comm && std::getline(comm, name) && !name.empty()) return validUtf8(name);
  return std::nullopt;
}

std::string stripDesktopSuffix(std::string id) {
  constexpr std::string_view suffix = ".desktop";
  if (id.size() > suffix.size() && id.ends_with(suffix)) id.resize(id.size() - suffix.size());
  return id;
}

// The desktop entries of the system, read only for the apps a request finds.
//
// An entry is found by its desktop id, or by WM_CLASS: an entry whose
// StartupWMClass names the class (or instance), else an entry whose id is the
// class or instance (as written, then in lower case). The folders are listed
// on the first lookup; only the entries looked up are parsed, and the
// StartupWMClass lines are read (not parsed) from the entry files only when a
// class is looked up. GIO's own registry would parse every entry and start
// watching every folder on each run.
class DesktopEntries {
 public:
  // A found entry: a new reference and its desktop id without ".desktop".
  struct Entry {
    GDesktopAppInfo* info = nullptr;
    std::string id;
  };

  std::optional<Entry> byId(const std::string& id) {
    if (id.empty() || id.find('/') != std::string::npos || id.find('\0') != std::string::npos) {
      return std::nullopt;
    }
    index();
    auto it = pathById_.find(id + ".desktop");
    if (it == pathById_.end()) return std::nullopt;
    return load(it->second, id);
  }

  std::optional<Entry> byPath(const std::string& path) {
    index();
    for (const auto& [id, file] : ordered_) {
      if (file == path) return load(file, stripDesktopSuffix(id));
    }
    return std::nullopt;
  }

  std::optional<Entry> find(const std::string& instance, const std::string& klass) {
    indexWmClasses();
    for (const auto& name : {klass, instance}) {
      if (name.empty()) continue;
      if (auto it = idByWmClass_.find(name); it != idByWmClass_.end()) {
        if (auto entry = byId(stripDesktopSuffix(it->second))) return entry;
      }
    }
    for (const auto& name : {klass, instance}) {
      if (name.empty()) continue;
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
      for (const auto& id : {name, lower}) {
        if (auto entry = byId(id)) return entry;
      }
    }
    return std::nullopt;
  }

 private:
  // Entries that exist, load, and are not deleted (Hidden); TryExec is checked
  // by GIO's loader.
  static std::optional<Entry> load(const std::string& path, std::string id) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str());
    if (!info) return std::nullopt;
    if (g_desktop_app_info_get_is_hidden(info)) {
      g_object_unref(info);
      return std::nullopt;
    }
    return Entry{info, std::move(id)};
  }

  // The data folders in precedence order; an id found in an earlier one hides
  // the same id in later ones. Subfolders add their name and "-" to the id.
  void index() {
    if (indexed_) return;
    indexed_ = true;
    std::vector<std::string> roots{g_get_user_data_dir()};
    for (const gchar* const* dir = g_get_system_data_dirs(); dir && *dir; ++dir) roots.emplace_back(*dir);
    for (const auto& root : roots) scan(root + "/applications", "", 0);
  }

  void scan(const std::string& folder, const std::string& prefix, int depth) {
    GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
    if (!dir) return;
    std::vector<std::string> names;
    while (const gchar* name = g_dir_read_name(dir)) names.emplace_back(name);
    g_dir_close(dir);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      std::string path = folder + "/" + name;
      if (name.ends_with(".desktop")) {
        std::string id = prefix + name;
        if (pathById_.emplace(id, path).second) ordered_.emplace_back(id, path);
      } else if (depth < 4 && g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
        scan(path, prefix + name + "-", depth + 1);
      }
    }
  }

  // StartupWMClass of each entry, first entry wins.
  void indexWmClasses() {
    if (wmClassesIndexed_) return;
    wmClassesIndexed_ = true;
    index();
    for (const auto& [id, path] : ordered_) {
      gchar* text = nullptr;
      gsize length = 0;
      if (!g_file_get_contents(path.c_str(), &text, &length, nullptr)) continue;
      std::string_view body(text, length);
      bool inEntry = false;
      std::size_t start = 0;
      while (start < body.size()) {
        std::size_t end = body.find('\n', start);
        if (end == std::string_view::npos) end = body.size();
        std::string_view line = body.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with("[")) {
          inEntry = line == "[Desktop Entry]";
          continue;
        }
        if (!inEntry || !line.starts_with("StartupWMClass")) continue;
        std::string_view rest = line.substr(14);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        if (rest.empty() || rest.front() != '=') continue;
        rest.remove_prefix(1);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
        if (!rest.empty()) idByWmClass_.emplace(std::string(rest), id);
      }
      g_free(text);
    }
  }

  bool indexed_ = false;
  bool wmClassesIndexed_ = false;
  std::map<std::string, std::string> pathById_;
  std::vector<std::pair<std::string, std::string>> ordered_;
  std::map<std::string, std::string> idByWmClass_;
};

void describeFromEntry(const DesktopEntries::Entry& entry, RunningApp& app) {
  if (const char* name = g_app_info_get_name(G_APP_INFO(entry.info))) app.localizedName = name;
  app.bundleIdentifier = entry.id;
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
std::optional<std::string> launchedEntryFile(pid_t pid) {
  std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  if (!environ) return nullptr;
  std::string file;
  std::string launcher;
  std::string entry;
  while (std::getline(environ, entry, '\0')) {
    if (entry.starts_with("GIO_LAUNCHED_DESKTOP_FILE=")) file = entry.substr(26);
    if (entry.starts_with("GIO_LAUNCHED_DESKTOP_FILE_PID=")) launcher = entry.substr(30);
  }
  if (file.empty() || launcher != std::to_string(pid)) return std::nullopt;
  return file;
}

class X11Workspace final : public Workspace {
 public:
  std::vector<RunningApp> runningApplications() override {
    Reader reader;
    if (!reader.open()) return {};
    auto root = reader.rootState();
    return reader.apps(reader.clients(root.clientList), std::nullopt);
  }

  std::optional<RunningApp> runningApplication(pid_t pid) override {
    if (pid <= 0 || !alive(pid)) return std::nullopt;
    Reader reader;
    if (reader.open()) {
      auto root = reader.rootState();
      auto apps = reader.apps(reader.clients(root.clientList), pid);
      if (!apps.empty()) return apps.front();
    }
    // A process before its first window: named from the entry it was launched from.
    RunningApp app;
    app.pid = pid;
    DesktopEntries entries;
    std::optional<DesktopEntries::Entry> entry;
    if (auto file = launchedEntryFile(pid)) {
      entry = entries.byPath(*file);
      if (!entry) {
        // A file outside the data folders: named, without a desktop id.
        if (GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file->c_str())) entry = {info, ""};
      }
    }
    if (entry) {
      describeFromEntry(*entry, app);
      if (entry->id.empty()) app.bundleIdentifier.reset();
      app.activationPolicy = g_app_info_should_show(G_APP_INFO(entry->info)) ? ActivationPolicy::regular
                                                                              : ActivationPolicy::accessory;
      g_object_unref(entry->info);
    } else {
      app.activationPolicy = ActivationPolicy::accessory;
    }
    if (!app.localizedName) app.localizedName = processName(pid);
    return app;
  }

  std::optional<pid_t> frontmostApplication() override {
    Reader reader;
    if (!reader.open()) return std::nullopt;
    auto root = reader.rootState();
    if (!root.active) return std::nullopt;
    auto clients = reader.clients({root.active});
    return clients.front().pid;
  }

  std::vector<WindowInfo> shareableWindows(bool excludeDesktopWindows, bool onScreenOnly) override {
    Reader reader;
    if (!reader.open()) throw WorkspaceError("no display");
    auto root = reader.rootState();
    // Front to back: the stacking list is bottom to top.
    std::vector<xcb_window_t> windows = root.stacking;
    if (windows.empty()) {
      windows = root.clientList;
    } else {
      std::reverse(windows.begin(), windows.end());
    }
    std::vector<WindowInfo> result;
    for (const Client& client : reader.clients(windows)) {
      if (!client.exists) continue;  // closed meanwhile
      if (excludeDesktopWindows && client.desktop) continue;
      if (onScreenOnly && !client.viewable) continue;
      WindowInfo info;
      info.windowId = client.window;
      info.ownerPid = client.pid;
      info.layer = client.layer;
      info.frame = client.rect;
      info.onScreen = client.viewable;
      info.title = client.title;
      result.push_back(std::move(info));
    }
    return result;
  }

  std::optional<std::vector<Rect>> windowsInFront(std::uint32_t windowId) override {
    Reader reader;
    if (!reader.open()) return std::nullopt;
    auto root = reader.rootState();
    auto it = std::find(root.stacking.begin(), root.stacking.end(), windowId);
    if (it == root.stacking.end()) return std::nullopt;
    std::vector<xcb_window_t> above(it + 1, root.stacking.end());
    std::vector<Rect> covering;
    for (const Client& client : reader.clients(above)) {
      if (!client.exists || !client.viewable || client.layer != kNormalLayer) continue;
      if (client.desktopIndex && root.currentDesktop && *client.desktopIndex != kAllDesktops &&
          *client.desktopIndex != *root.currentDesktop) {
        continue;
      }
      covering.push_back(client.outer);
    }
    return covering;
  }

  std::vector<Rect> screens() override {
    Display* display = x11::sharedDisplay();
    if (!display) return {};
    std::vector<Rect> result;
    for (const auto& m : x11::readMonitors(display)) result.push_back(m.bounds);
    return result;
  }

 private:
  struct RootState {
    std::vector<xcb_window_t> clientList;
    std::vector<xcb_window_t> stacking;  // bottom to top
    xcb_window_t active = 0;
    std::optional<std::uint32_t> currentDesktop;
  };

  // One request's reads over the shared connection.
  class Reader {
   public:
    bool open() {
      Display* display = x11::sharedDisplay();
      if (!display) return false;
      c_ = XGetXCBConnection(display);
      root_ = static_cast<xcb_window_t>(DefaultRootWindow(display));
      display_ = display;
      atoms_ = &atoms(c_);
      host_ = hostName();
      return true;
    }

    RootState rootState() {
      auto list = askProperty(c_, root_, atom(kNetClientList));
      auto stacking = askProperty(c_, root_, atom(kNetClientListStacking));
      auto active = askProperty(c_, root_, atom(kNetActiveWindow));
      auto desktop = askProperty(c_, root_, atom(kNetCurrentDesktop));
      RootState state;
      auto windows = [](const std::optional<Property>& p) {
        std::vector<xcb_window_t> w;
        if (p && p->type == XCB_ATOM_WINDOW) {
          for (auto v : p->values()) w.push_back(v);
        }
        return w;
      };
      state.clientList = windows(property(c_, list));
      state.stacking = windows(property(c_, stacking));
      auto activeWindows = windows(property(c_, active));
      if (!activeWindows.empty()) state.active = activeWindows.front();
      if (auto p = property(c_, desktop); p && p->type == XCB_ATOM_CARDINAL && !p->values().empty()) {
        state.currentDesktop = p->values().front();
      }
      return state;
    }

    // Every property of every window, in one pipelined batch.
    std::vector<Client> clients(const std::vector<xcb_window_t>& windows) {
      struct Cookies {
        xcb_get_property_cookie_t pid, machine, type, state, wmClass, netName, wmName, desktop, extents,
            gtkId;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
      };
      std::vector<Cookies> cookies;
      cookies.reserve(windows.size());
      for (xcb_window_t w : windows) {
        Cookies k;
        k.pid = askProperty(c_, w, atom(kNetWmPid));
        k.machine = askProperty(c_, w, XCB_ATOM_WM_CLIENT_MACHINE);
        k.type = askProperty(c_, w, atom(kNetWmWindowType));
        k.state = askProperty(c_, w, atom(kNetWmState));
        k.wmClass = askProperty(c_, w, XCB_ATOM_WM_CLASS);
        k.netName = askProperty(c_, w, atom(kNetWmName));
        k.wmName = askProperty(c_, w, XCB_ATOM_WM_NAME);
        k.desktop = askProperty(c_, w, atom(kNetWmDesktop));
        k.extents = askProperty(c_, w, atom(kNetFrameExtents));
        k.gtkId = askProperty(c_, w, atom(kGtkApplicationId));
        k.attributes = xcb_get_window_attributes(c_, w);
        k.geometry = xcb_get_geometry(c_, w);
        k.origin = xcb_translate_coordinates(c_, w, root_, 0, 0);
        cookies.push_back(k);
      }
      std::vector<Client> result;
      result.reserve(windows.size());
      for (std::size_t i = 0; i < windows.size(); ++i) {
        const Cookies& k = cookies[i];
        Client client;
        client.window = windows[i];
        auto pid = property(c_, k.pid);
        auto machine = property(c_, k.machine);
        auto type = property(c_, k.type);
        auto state = property(c_, k.state);
        auto wmClass = property(c_, k.wmClass);
        auto netName = property(c_, k.netName);
        auto wmName = property(c_, k.wmName);
        auto desktop = property(c_, k.desktop);
        auto extents = property(c_, k.extents);
        if (auto id = property(c_, k.gtkId); id && id->type == atom(kUtf8String) && id->format == 8) {
          client.gtkApplicationId = id->bytes;
        }
        xcb_generic_error_t* error = nullptr;
        auto* attributes = xcb_get_window_attributes_reply(c_, k.attributes, &error);
        free(error);
        error = nullptr;
        auto* geometry = xcb_get_geometry_reply(c_, k.geometry, &error);
        free(error);
        error = nullptr;
        auto* origin = xcb_translate_coordinates_reply(c_, k.origin, &error);
        free(error);
        client.exists = attributes && geometry && origin;
        if (client.exists) {
          client.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
          client.rect = Rect{static_cast<double>(origin->dst_x), static_cast<double>(origin->dst_y),
                             static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
        }
        free(attributes);
        free(geometry);
        free(origin);
        fill(client, pid, machine, type, state, wmClass, netName, wmName, desktop, extents);
        result.push_back(std::move(client));
      }
      return result;
    }

    std::vector<RunningApp> apps(const std::vector<Client>& clients, std::optional<pid_t> only) {
      struct Group {
        RunningApp app;
        std::vector<const Client*> clients;
      };
      std::vector<Group> groups;
      std::map<pid_t, std::size_t> indexByPid;
      for (const Client& client : clients) {
        if (!client.exists || !client.pid) continue;
        if (only && *client.pid != *only) continue;
        auto [it, added] = indexByPid.try_emplace(*client.pid, groups.size());
        if (added) {
          groups.push_back({});
          groups.back().app.pid = *client.pid;
        }
        groups[it->second].clients.push_back(&client);
      }
      std::vector<RunningApp> result;
      for (auto& group : groups) {
        RunningApp& app = group.app;
        app.terminated = kill(app.pid, 0) != 0 && errno == ESRCH;
        std::optional<std::pair<std::string, std::string>> wmClass;
        for (const Client* client : group.clients) {
          if ((wmClass = client->wmClass)) break;
        }
        // GTK names its application's entry in _GTK_APPLICATION_ID, where
        // WM_CLASS often names only the program.
        std::optional<DesktopEntries::Entry> entry;
        for (const Client* client : group.clients) {
          if (client->gtkApplicationId && (entry = entries_.byId(*client->gtkApplicationId))) break;
        }
        if (!entry && wmClass) entry = entries_.find(wmClass->first, wmClass->second);
        bool shown = false;
        if (entry) {
          describeFromEntry(*entry, app);
          shown = g_app_info_should_show(G_APP_INFO(entry->info));
          g_object_unref(entry->info);
        }
        if (!app.localizedName && wmClass && !wmClass->second.empty()) {
          app.localizedName = validUtf8(wmClass->second);
        }
        if (!app.localizedName) app.localizedName = processName(app.pid);
        bool normal = false;
        bool allHidden = true;
        for (const Client* client : group.clients) {
          normal = normal || (client->normal && !client->desktop && !client->dock);
          allHidden = allHidden && client->hidden;
        }
        app.activationPolicy = normal || shown ? ActivationPolicy::regular : ActivationPolicy::accessory;
        app.hidden = allHidden;
        result.push_back(std::move(app));
      }
      return result;
    }

   private:
    using Atoms = std::array<xcb_atom_t, kAtomCount>;
    static const Atoms& atoms(xcb_connection_t* c) {
      static Atoms cached{};
      static bool interned = false;
      if (!interned) {
        std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies;
        for (std::size_t i = 0; i < kAtomCount; ++i) {
          cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])),
                                       kAtomNames[i]);
        }
        for (std::size_t i = 0; i < kAtomCount; ++i) {
          xcb_generic_error_t* error = nullptr;
          auto* reply = xcb_intern_atom_reply(c, cookies[i], &error);
          free(error);
          cached[i] = reply ? reply->atom : XCB_NONE;
          free(reply);
        }
        interned = true;
      }
      return cached;
    }
    xcb_atom_t atom(AtomName name) const { return (*atoms_)[name]; }

    bool hasAtom(const std::optional<Property>& list, AtomName wanted) const {
      if (!list || list->type != XCB_ATOM_ATOM) return false;
      for (auto a : list->values()) {
        if (a == atom(wanted)) return true;
      }
      return false;
    }

    std::optional<std::string> text(const Property& p) const {
      if (p.format != 8) return std::nullopt;
      if (p.type == atom(kUtf8String)) return p.bytes;
      if (p.type == XCB_ATOM_STRING) return latin1ToUtf8(p.bytes);
      if (p.type != atom(kCompoundText)) return std::nullopt;
      // A local conversion; no request goes to the server.
      XTextProperty property{};
      property.value = reinterpret_cast<unsigned char*>(const_cast<char*>(p.bytes.data()));
      property.encoding = p.type;
      property.format = 8;
      property.nitems = p.bytes.size();
      char** list = nullptr;
      int count = 0;
      std::optional<std::string> result;
      if (Xutf8TextPropertyToTextList(display_, &property, &list, &count) >= Success && list) {
        if (count > 0 && list[0]) result = std::string(list[0]);
        XFreeStringList(list);
      }
      return result;
    }

    void fill(Client& client, const std::optional<Property>& pid, const std::optional<Property>& machine,
              const std::optional<Property>& types, const std::optional<Property>& state,
              const std::optional<Property>& wmClass, const std::optional<Property>& netName,
              const std::optional<Property>& wmName, const std::optional<Property>& desktop,
              const std::optional<Property>& extents) const {
      // Any client can write the property: a value beyond the range of process
      // ids (one that would read as -1, "every process") names no owner.
      if (pid && pid->type == XCB_ATOM_CARDINAL && !pid->values().empty()) {
        std::uint32_t value = pid->values().front();
        // A process id means something only on the machine the client runs on.
        bool local = !machine || machine->format != 8 || machine->bytes == host_;
        if (value > 0 && value <= INT_MAX && local) client.pid = static_cast<pid_t>(value);
      }
      auto is = [&](AtomName name) { return hasAtom(types, name); };
      bool untyped = !types || types->type != XCB_ATOM_ATOM || types->values().empty();
      client.desktop = is(kTypeDesktop);
      client.dock = is(kTypeDock);
      client.normal = untyped || is(kTypeNormal) || is(kTypeDialog);
      client.hidden = hasAtom(state, kStateHidden);
      if (client.desktop) {
        client.layer = kDesktopLayer;
      } else if (client.dock) {
        client.layer = kDockLayer;
      } else if (is(kTypeNotification)) {
        client.layer = kStatusLayer;
      } else if (is(kTypeUtility) || is(kTypeToolbar) || is(kTypeMenu) || hasAtom(state, kStateAbove)) {
        client.layer = kFloatingLayer;
      }
      if (wmClass && wmClass->format == 8) {
        const std::string& b = wmClass->bytes;
        auto nul = b.find('\0');
        std::string instance = b.substr(0, nul);
        std::string klass;
        if (nul != std::string::npos) {
          klass = b.substr(nul + 1);
          if (auto end = klass.find('\0'); end != std::string::npos) klass.resize(end);
        }
        client.wmClass = std::make_pair(instance, klass);
      }
      if (netName && netName->type == atom(kUtf8String)) {
        client.title = netName->bytes;
      } else if (wmName) {
        client.title = text(*wmName);
      }
      if (desktop && desktop->type == XCB_ATOM_CARDINAL && !desktop->values().empty()) {
        client.desktopIndex = desktop->values().front();
      }
      client.outer = client.rect;
      if (extents && extents->type == XCB_ATOM_CARDINAL && extents->values().size() == 4) {
        auto e = extents->values();  // left, right, top, bottom
        client.outer = Rect{client.rect.x - e[0], client.rect.y - e[2],
                            client.rect.width + e[0] + e[1], client.rect.height + e[2] + e[3]};
      }
    }

    xcb_connection_t* c_ = nullptr;
    Display* display_ = nullptr;
    xcb_window_t root_ = 0;
    const Atoms* atoms_ = nullptr;
    std::string host_;
    DesktopEntries entries_;
  };
};

}  // namespace

std::unique_ptr<Workspace> makeX11Workspace() { return std::make_unique<X11Workspace>(); }

}  // namespace velmiro::platform::workspace
