// Test support (velmiro_ui_probe_testing): other processes' windows and accessible items.
#include "platform/ui/probe/probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "base/glib_ptr.h"
#include "platform/gnome/gnome_bus.h"
#include "platform/gnome/gnome_companion.h"
#include "platform/session/display_server.h"
#include "platform/wlroots/sway_ipc.h"
#include "platform/wayland/window_tree.h"
#include "platform/wlroots/sway_tree.h"
#include "platform/x11/x11.h"

namespace velmiro::platform::ui::probe {

namespace {

// Windows of other clients may vanish between the client list and the reads of
// their properties; such an error must not end the process.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// Calls `read` with a connection of its own whose errors are ignored.
template <typename Read>
void withDisplay(Read read) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  auto previous = XSetErrorHandler(ignoreErrors);
  read(display);
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
}

// The window's properties; none when it is gone.
std::optional<ProbedWindow> describe(Display* display, unsigned long id) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, id, &attributes)) return std::nullopt;
  ProbedWindow window;
  window.id = id;
  window.title = x11::utf8Property(display, id, "_NET_WM_NAME").value_or("");
  window.width = attributes.width;
  window.height = attributes.height;
  window.viewable = attributes.map_state == IsViewable;
  auto pids = x11::longProperty(display, id, "_NET_WM_PID", XA_CARDINAL);
  if (pids && !pids->empty()) window.pid = static_cast<pid_t>((*pids)[0]);
  Window owner = 0;
  if (XGetTransientForHint(display, id, &owner)) window.transientFor = owner;
  return window;
}

// The managed windows of process `pid`; only the first when `first`.
std::vector<ProbedWindow> managedWindowsOf(pid_t pid, bool first) {
  std::vector<ProbedWindow> found;
  withDisplay([&](Display* display) {
    auto clients = x11::longProperty(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW);
    for (unsigned long id : clients.value_or(std::vector<unsigned long>{})) {
      auto pids = x11::longProperty(display, id, "_NET_WM_PID", XA_CARDINAL);
      if (!pids || pids->empty() || static_cast<pid_t>((*pids)[0]) != pid) continue;
      auto window = describe(display, id);
      if (!window) continue;
      found.push_back(*window);
      if (first) break;
    }
  });
  return found;
}

// A Wayland desktop's windows as the X11 side describes its own.
ProbedWindow describe(const wayland::TreeWindow& w) {
  ProbedWindow window;
  window.id = w.id;
  window.title = w.title.value_or("");
  window.width = static_cast<int>(w.frame.width);
  window.height = static_cast<int>(w.frame.height);
  window.pid = w.pid.value_or(0);
  window.viewable = w.visible && !w.scratchpad;
  return window;
}

// The Wayland desktop's windows: sway's tree, or GNOME Shell's as the
// companion extension lists them.
std::optional<wayland::WindowTree> waylandTree() {
  return onSway() ? wayland::readSessionSwayTree() : wayland::gnome::readCompanionWindows();
}

// The windows of process `pid` in the desktop's tree, oldest first (sway's
// container ids and mutter's window ids grow as windows come); every window
// when `pid` is 0.
std::vector<ProbedWindow> waylandWindowsOf(pid_t pid) {
  std::vector<ProbedWindow> found;
  auto tree = waylandTree();
  if (!tree) return found;
  for (const auto& w : tree->windows) {
    if (pid == 0 || w.pid == pid) found.push_back(describe(w));
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return found;
}

bool swayCommand(const std::string& commands) {
  auto ipc = wayland::SwayIpc::connectToSession();
  return ipc && ipc->command(commands);
}

// Runs a program (no shell); whether it ended with status 0.
bool run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int status = 0;
  if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, &status,
                    nullptr)) {
    return false;
  }
  return g_spawn_check_wait_status(status, nullptr);
}

// wtype's arguments for keys in xdotool's syntax; none for a modifier it does
// not know. Each wtype brings a virtual keyboard of its own; its keys reach the
// focused client at once because the session's seat has a keyboard all along
// (scripts/with-wayland-desktop.sh keeps one), so the client has bound it.
std::optional<std::vector<std::string>> wtypeArguments(const std::string& keys) {
  std::vector<std::string> argv = {"wtype"};
  std::istringstream combinations(keys);
  std::string combination;
  while (combinations >> combination) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // "ctrl++" is Ctrl with the key named "+": a "+" right after a "+" is a key.
    while (start < combination.size()) {
      std::size_t plus = combination.find('+', start + 1);
      if (plus == std::string::npos) plus = combination.size();
      parts.push_back(combination.substr(start, plus - start));
      start = plus + 1;
    }
    if (parts.empty()) continue;
    std::string key = parts.back();
    parts.pop_back();
    std::vector<std::string> modifiers;
    for (const auto& m : parts) {
      static const std::pair<const char*, const char*> names[] = {
          {"ctrl", "ctrl"}, {"control", "ctrl"}, {"shift", "shift"}, {"alt", "alt"}, {"super", "logo"}};
      auto known = std::find_if(std::begin(names), std::end(names), [&](const auto& n) { return m == n.first; });
      if (known == std::end(names)) return std::nullopt;
      modifiers.push_back(known->second);
    }
    for (const auto& m : modifiers) argv.insert(argv.end(), {"-M", m});
    argv.insert(argv.end(), {"-k", key});
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) argv.insert(argv.end(), {"-m", *m});
  }
  return argv;
}

}  // namespace

namespace {
// The session's display server does not change while the process runs.
session::DisplayServer displayServer() {
  static const session::DisplayServer server =
      session::chooseDisplayServer(session::SessionEnvironment::fromProcess());
  return server;
}
}  // namespace

bool onSway() { return displayServer() == session::DisplayServer::wlroots; }
bool onGnome() { return displayServer() == session::DisplayServer::gnome; }
bool onWayland() { return onSway() || onGnome(); }

std::optional<ProbedWindow> findWindow(pid_t pid) {
  auto found = onWayland() ? waylandWindowsOf(pid) : managedWindowsOf(pid, true);
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::vector<ProbedWindow> windowsOf(pid_t pid) {
  return onWayland() ? waylandWindowsOf(pid) : managedWindowsOf(pid, false);
}

std::optional<ProbedWindow> activeWindow() {
  std::optional<ProbedWindow> found;
  if (onWayland()) {
    auto tree = waylandTree();
    if (tree && tree->focused()) found = describe(*tree->focused());
    return found;
  }
  withDisplay([&](Display* display) {
    auto active = x11::longProperty(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (active && !active->empty() && (*active)[0] != 0) found = describe(display, (*active)[0]);
  });
  return found;
}

std::optional<std::pair<int, int>> offCentre(unsigned long id) {
  std::optional<std::pair<int, int>> off;
  if (onSway()) return off;
  withDisplay([&](Display* display) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, id, &attributes)) return;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, id, attributes.root, -attributes.border_width, -attributes.border_width, &x,
                               &y, &child)) {
      return;
    }
    int screen = XScreenNumberOfScreen(attributes.screen);
    off = std::pair{x + attributes.width / 2 - DisplayWidth(display, screen) / 2,
                    y + attributes.height / 2 - DisplayHeight(display, screen) / 2};
  });
  return off;
}

std::optional<SwayPlace> swayPlace(unsigned long id) {
  if (!onSway()) return std::nullopt;
  auto tree = wayland::readSessionSwayTree();
  const wayland::TreeWindow* w = tree ? tree->find(static_cast<std::uint32_t>(id)) : nullptr;
  if (!w) return std::nullopt;
  return SwayPlace{w->frame, w->floating};
}

std::optional<Rect> shownFrame(unsigned long id) {
  if (!onWayland()) return std::nullopt;
  auto tree = waylandTree();
  const wayland::TreeWindow* w = tree ? tree->find(static_cast<std::uint32_t>(id)) : nullptr;
  if (!w) return std::nullopt;
  return w->frame;
}

bool setFloating(unsigned long id, bool floating) {
  if (!onSway()) return false;
  return swayCommand(wayland::windowCriteria(static_cast<std::uint32_t>(id)) +
                     (floating ? " floating enable" : " floating disable"));
}

bool closeWindow(unsigned long id) {
  if (onSway()) return swayCommand(wayland::windowCriteria(static_cast<std::uint32_t>(id)) + " kill");
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = id;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  Status sent = XSendEvent(display, id, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return sent != 0;
}

bool activateWindow(unsigned long id) {
  if (!onWayland()) return run({"xdotool", "windowactivate", "--sync", std::to_string(id)});
  // On GNOME the tests' own extension of scripts/with-gnome-desktop.sh raises
  // and focuses it, as the person's click in the overview would.
  bool asked = onSway() ? swayCommand(wayland::windowCriteria(static_cast<std::uint32_t>(id)) + " focus")
                        : run({"gdbus", "call", "--session", "--dest", "org.velmiro.TestDesktop", "--object-path",
                               "/org/velmiro/TestDesktop", "--method", "org.velmiro.TestDesktop.Activate",
                               std::to_string(id)});
  if (!asked) return false;
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (true) {
    auto active = activeWindow();
    if (active && active->id == id) return true;
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool personPointer(int x, int y, bool click) {
  if (!onGnome()) return false;
  auto bus = platform::wayland::gnome::openSessionBus();
  if (!bus) return false;
  auto call = [&](const std::string& path, const char* interface, const char* method, GVariant* parameters,
                  const GVariantType* reply) {
    return GVariantRef::adopt(g_dbus_connection_call_sync(bus.get(), "org.gnome.Mutter.RemoteDesktop", path.c_str(),
                                                          interface, method, parameters, reply,
                                                          G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
  };
  auto created = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr,
                      G_VARIANT_TYPE("(o)"));
  if (!created) return false;
  const char* path = nullptr;
  g_variant_get(created.get(), "(&o)", &path);
  std::string session = path;
  const char* kSession = "org.gnome.Mutter.RemoteDesktop.Session";
  if (!call(session, kSession, "Start", nullptr, nullptr)) return false;
  // Relative motion needs no screen cast: from where the pointer is now.
  bool ok = false;
  for (int step = 0; step < 3; ++step) {
    auto now = platform::wayland::gnome::companionPointer();
    if (!now) break;
    if (now->x == x && now->y == y) {
      ok = true;
      break;
    }
    call(session, kSession, "NotifyPointerMotionRelative",
         g_variant_new("(dd)", static_cast<double>(x - now->x), static_cast<double>(y - now->y)), nullptr);
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (auto moved = platform::wayland::gnome::companionPointer();
         !(moved && moved->x == x && moved->y == y) && std::chrono::steady_clock::now() < limit;
         moved = platform::wayland::gnome::companionPointer()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  constexpr std::int32_t kLeft = 0x110;  // BTN_LEFT
  if (ok && click) {
    ok = call(session, kSession, "NotifyPointerButton", g_variant_new("(ib)", kLeft, TRUE), nullptr) &&
         call(session, kSession, "NotifyPointerButton", g_variant_new("(ib)", kLeft, FALSE), nullptr);
  }
  call(session, kSession, "Stop", nullptr, nullptr);
  return ok;
}

bool pressKeys(const std::string& keys) {
  if (!onSway()) {
    std::vector<std::string> argv = {"xdotool", "key"};
    std::istringstream combinations(keys);
    std::string combination;
    while (combinations >> combination) argv.push_back(combination);
    return run(argv);
  }
  auto argv = wtypeArguments(keys);
  return argv && run(*argv);
}

bool nudgeInput() {
  if (!onSway()) return run({"xdotool", "mousemove_relative", "--", "3", "3"});
  return run({"wtype", "-k", "Shift_L"});
}

namespace {

// Visits node and its descendants depth first; stops when visit returns true.
template <typename Visit>
bool walk(AtspiAccessible* node, Visit& visit, int depth) {
  if (!node || depth > 64) return false;
  if (visit(node)) return true;
  gint count = atspi_accessible_get_child_count(node, nullptr);
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
    bool stop = walk(child, visit, depth + 1);
    if (child) g_object_unref(child);
    if (stop) return true;
  }
  return false;
}

AccessibleItem describe(AtspiAccessible* node) {
  AccessibleItem item;
  if (gchar* role = atspi_accessible_get_role_name(node, nullptr)) {
    item.role = role;
    g_free(role);
  }
  if (gchar* name = atspi_accessible_get_name(node, nullptr)) {
    item.name = name;
    g_free(name);
  }
  if (AtspiStateSet* states = atspi_accessible_get_state_set(node)) {
    item.enabled = atspi_state_set_contains(states, ATSPI_STATE_SENSITIVE);
    item.showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    g_object_unref(states);
  }
  return item;
}

// Walks the trees of the applications of process `pid`.
template <typename Visit>
void walkApplicationsOf(pid_t pid, Visit visit) {
  static bool initialised = atspi_init() >= 0;
  if (!initialised) return;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return;
  gint apps = atspi_accessible_get_child_count(desktop, nullptr);
  bool stop = false;
  for (gint i = 0; i < apps && !stop; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    if (static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == pid) {
      atspi_accessible_set_cache_mask(app, ATSPI_CACHE_NONE);
      atspi_accessible_clear_cache(app);
      stop = walk(app, visit, 0);
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
}

}  // namespace

std::vector<AccessibleItem> accessibleItems(pid_t pid) {
  std::vector<AccessibleItem> items;
  auto visit = [&items](AtspiAccessible* node) {
    items.push_back(describe(node));
    return false;
  };
  walkApplicationsOf(pid, visit);
  return items;
}

bool pressItem(pid_t pid, const std::string& role, const std::string& name) {
  bool pressed = false;
  auto visit = [&](AtspiAccessible* node) {
    AccessibleItem item = describe(node);
    if (item.role != role || item.name != name) return false;
    if (AtspiAction* action = atspi_accessible_get_action_iface(node)) {
      pressed = atspi_action_do_action(action, 0, nullptr);
      g_object_unref(action);
    }
    return true;
  };
  walkApplicationsOf(pid, visit);
  return pressed;
}

}  // namespace velmiro::platform::ui::probe
