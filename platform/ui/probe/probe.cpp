// Test support (velmiro_ui_probe_testing): other processes' windows and accessible items.
#include "platform/ui/probe/probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <atspi/atspi.h>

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

}  // namespace

std::optional<ProbedWindow> findWindow(pid_t pid) {
  auto found = managedWindowsOf(pid, true);
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::vector<ProbedWindow> windowsOf(pid_t pid) { return managedWindowsOf(pid, false); }

std::optional<ProbedWindow> activeWindow() {
  std::optional<ProbedWindow> found;
  withDisplay([&](Display* display) {
    auto active = x11::longProperty(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (active && !active->empty() && (*active)[0] != 0) found = describe(display, (*active)[0]);
  });
  return found;
}

bool closeWindow(unsigned long id) {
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
