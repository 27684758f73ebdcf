#include "platform/x11/testing/x11_test_client.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/x11/x11.h"

#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

namespace velmiro::platform::x11 {
namespace {

Display* d(void* p) { return static_cast<Display*>(p); }

template <class F>
bool waitFor(Display* display, F condition,
             std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    XSync(display, False);
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void sendRootMessage(Display* display, Window window, const char* type, long l0, long l1, long l2) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom(display, type);
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

}  // namespace

std::unique_ptr<TestClient> TestClient::connect() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  sharedDisplay();  // installs the error handlers
  Display* display = XOpenDisplay(name);
  if (!display) return nullptr;
  std::unique_ptr<TestClient> client(new TestClient(display));
  // A window manager that has only just started can drop the map requests it
  // gets before it is ready: map a probe until the manager takes it in. The
  // probe asks not to take the focus, and it is gone from the manager's lists,
  // with the focus where it was, before the client is handed out, so that the
  // person's desktop is as it was when this returns.
  auto list = [&] {
    return longProperty(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW);
  };
  auto active = [&] {
    auto value = longProperty(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return value && !value->empty() ? (*value)[0] : 0ul;
  };
  unsigned long activeBefore = active();
  TestWindowSpec spec{"probe", 10, 10};
  spec.takesFocus = false;
  std::uint32_t probe = client->create(spec);
  auto listed = [&] {
    auto clients = list();
    return clients && std::find(clients->begin(), clients->end(), probe) != clients->end();
  };
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (waitFor(display, listed, std::chrono::milliseconds(500))) break;
    XUnmapWindow(display, probe);
    XMapWindow(display, probe);
  }
  client->destroy(probe);
  waitFor(display, [&] {
    auto clients = list();
    bool backBefore = activeBefore == 0 || !clients ||
                      std::find(clients->begin(), clients->end(), activeBefore) == clients->end() ||
                      active() == activeBefore;
    return !listed() && active() != probe && backBefore;
  }, std::chrono::seconds(5));
  return client;
}

TestClient::~TestClient() { XCloseDisplay(d(display_)); }

std::uint32_t TestClient::create(const TestWindowSpec& spec) {
  Display* display = d(display_);
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), spec.x, spec.y,
                                      static_cast<unsigned>(spec.width),
                                      static_cast<unsigned>(spec.height), 0, 0, spec.background);
  if (spec.overrideRedirect) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    XChangeWindowAttributes(display, window, CWOverrideRedirect, &attributes);
  }
  XSelectInput(display, window, StructureNotifyMask);
  XSizeHints hints{};
  hints.flags = USPosition | USSize | PMinSize | PMaxSize;
  hints.x = spec.x;
  hints.y = spec.y;
  hints.width = hints.min_width = hints.max_width = spec.width;
  hints.height = hints.min_height = hints.max_height = spec.height;
  XSetWMNormalHints(display, window, &hints);
  if (spec.latin1Name) {
    XChangeProperty(display, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(spec.latin1Name->data()),
                    static_cast<int>(spec.latin1Name->size()));
  } else {
    Atom utf8 = atom(display, "UTF8_STRING");
    XChangeProperty(display, window, atom(display, "_NET_WM_NAME"), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(spec.title.data()),
                    static_cast<int>(spec.title.size()));
  }
  if (!spec.klass.empty() || !spec.instance.empty()) {
    XClassHint hint{const_cast<char*>(spec.instance.c_str()), const_cast<char*>(spec.klass.c_str())};
    XSetClassHint(display, window, &hint);
  }
  if (spec.pid || spec.rawPid) {
    long pid = spec.rawPid ? static_cast<long>(*spec.rawPid) : *spec.pid;
    XChangeProperty(display, window, atom(display, "_NET_WM_PID"), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
  }
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  std::string machine = spec.machine.value_or(host);
  XChangeProperty(display, window, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(machine.data()),
                  static_cast<int>(machine.size()));
  if (!spec.type.empty()) {
    Atom type = atom(display, ("_NET_WM_WINDOW_TYPE_" + spec.type).c_str());
    XChangeProperty(display, window, atom(display, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&type), 1);
  }
  if (!spec.states.empty()) {
    std::vector<Atom> states;
    for (const auto& state : spec.states) states.push_back(atom(display, ("_NET_WM_STATE_" + state).c_str()));
    XChangeProperty(display, window, atom(display, "_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(states.data()), static_cast<int>(states.size()));
  }
  if (!spec.takesFocus) {
    long time = 0;
    XChangeProperty(display, window, atom(display, "_NET_WM_USER_TIME"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&time), 1);
    XWMHints wmHints{};
    wmHints.flags = InputHint;
    wmHints.input = False;
    XSetWMHints(display, window, &wmHints);
  }
  XMapWindow(display, window);
  XSync(display, False);
  if (spec.overrideRedirect) {
    // Nothing manages it: it is on screen once mapped.
    XEvent event;
    XWindowEvent(display, window, StructureNotifyMask, &event);
    while (XCheckWindowEvent(display, window, StructureNotifyMask, &event)) {
    }
  }
  return static_cast<std::uint32_t>(window);
}

void TestClient::destroy(std::uint32_t window) {
  XDestroyWindow(d(display_), window);
  XSync(d(display_), False);
}

void TestClient::activate(std::uint32_t window) {
  // Source 2: a pager, which window managers obey without focus-stealing checks.
  sendRootMessage(d(display_), window, "_NET_ACTIVE_WINDOW", 2, CurrentTime, 0);
}

void TestClient::iconify(std::uint32_t window) {
  XIconifyWindow(d(display_), window, DefaultScreen(d(display_)));
  XFlush(d(display_));
}

bool TestClient::waitManaged(const std::vector<std::uint32_t>& windows) {
  Display* display = d(display_);
  return waitFor(display, [&] {
    auto list = longProperty(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW);
    if (!list) return false;
    return std::all_of(windows.begin(), windows.end(), [&](std::uint32_t w) {
      XWindowAttributes attributes{};
      return std::find(list->begin(), list->end(), w) != list->end() &&
             XGetWindowAttributes(display, w, &attributes) && attributes.map_state == IsViewable;
    });
  });
}

bool TestClient::waitActive(std::uint32_t window) {
  Display* display = d(display_);
  return waitFor(display, [&] {
    auto active = longProperty(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return active && !active->empty() && (*active)[0] == window;
  });
}

bool TestClient::waitHidden(std::uint32_t window) {
  Display* display = d(display_);
  Atom hidden = atom(display, "_NET_WM_STATE_HIDDEN");
  return waitFor(display, [&] {
    auto state = longProperty(display, window, "_NET_WM_STATE", XA_ATOM);
    XWindowAttributes attributes{};
    return state && std::find(state->begin(), state->end(), hidden) != state->end() &&
           XGetWindowAttributes(display, window, &attributes) && attributes.map_state != IsViewable;
  });
}

std::vector<std::uint32_t> TestClient::stackingFrontToBack() {
  Display* display = d(display_);
  std::vector<std::uint32_t> result;
  if (auto list = longProperty(display, DefaultRootWindow(display), "_NET_CLIENT_LIST_STACKING",
                               XA_WINDOW)) {
    for (auto it = list->rbegin(); it != list->rend(); ++it) result.push_back(static_cast<std::uint32_t>(*it));
  }
  return result;
}

TestClient::Placement TestClient::placement(std::uint32_t window) {
  Display* display = d(display_);
  XWindowAttributes attributes{};
  Placement p;
  Window child = 0;
  if (!XGetWindowAttributes(display, window, &attributes)) return p;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &p.x, &p.y, &child);
  p.width = attributes.width;
  p.height = attributes.height;
  p.viewable = attributes.map_state == IsViewable;
  return p;
}

bool TestClient::changedSince(std::uint32_t window) {
  Display* display = d(display_);
  XSync(display, False);
  bool changed = false;
  XEvent event;
  while (XCheckWindowEvent(display, window, StructureNotifyMask, &event)) {
    if (event.type == UnmapNotify || event.type == ConfigureNotify || event.type == ReparentNotify) {
      changed = true;
    }
  }
  return changed;
}

void TestClient::movePointer(int x, int y) {
  Display* display = d(display_);
  XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
  XSync(display, False);
}

bool TestClient::addMonitor(const std::string& name, int x, int y, int width, int height) {
  Display* display = d(display_);
  XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 0);
  if (!monitor) return false;
  monitor->name = atom(display, name.c_str());
  monitor->x = x;
  monitor->y = y;
  monitor->width = width;
  monitor->height = height;
  monitor->mwidth = width / 4;
  monitor->mheight = height / 4;
  monitor->noutput = 0;
  ErrorTrap trap(display);
  XRRSetMonitor(display, DefaultRootWindow(display), monitor);
  bool ok = !trap.failed();
  XRRFreeMonitors(monitor);
  return ok;
}

void TestClient::removeMonitor(const std::string& name) {
  Display* display = d(display_);
  ErrorTrap trap(display);
  XRRDeleteMonitor(display, DefaultRootWindow(display), atom(display, name.c_str()));
  trap.failed();
}

DesktopState desktopState() {
  DesktopState s;
  Display* display = sharedDisplay();
  if (!display) return s;
  Window root = DefaultRootWindow(display), rootReturn = 0, child = 0;
  int wx = 0, wy = 0;
  unsigned int mask = 0;
  XQueryPointer(display, root, &rootReturn, &child, &s.x, &s.y, &wx, &wy, &mask);
  s.active = longProperty(display, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
  s.stacking = longProperty(display, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  return s;
}

void PrintTo(const DesktopState& state, std::ostream* out) {
  auto list = [&](const std::optional<std::vector<unsigned long>>& windows) {
    if (!windows) return *out << "(none)", void();
    *out << "[";
    for (std::size_t i = 0; i < windows->size(); ++i) *out << (i ? " " : "") << "0x" << std::hex << (*windows)[i] << std::dec;
    *out << "]";
  };
  *out << "pointer (" << state.x << ", " << state.y << "), active ";
  list(state.active);
  *out << ", stacking ";
  list(state.stacking);
}

std::optional<pid_t> windowPid(std::uint32_t window) {
  Display* display = sharedDisplay();
  if (!display || window == 0) return std::nullopt;
  auto owner = longProperty(display, static_cast<Window>(window), "_NET_WM_PID", XA_CARDINAL);
  if (!owner || owner->empty()) return std::nullopt;
  return static_cast<pid_t>((*owner)[0]);
}

void iconifyWindow(std::uint32_t window) {
  Display* display = sharedDisplay();
  if (!display) return;
  XIconifyWindow(display, window, DefaultScreen(display));
  XSync(display, False);
}

void personMovesPointer(int x, int y) {
  Display* display = sharedDisplay();
  if (!display) return;
  XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
  XSync(display, False);
}

void personButton(int button, bool down) {
  Display* display = sharedDisplay();
  if (!display) return;
  XTestFakeButtonEvent(display, static_cast<unsigned int>(button), down ? True : False, CurrentTime);
  XSync(display, False);
}

void personTapsKey(const std::string& keysym) {
  Display* display = sharedDisplay();
  if (!display) return;
  KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysym.c_str()));
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XSync(display, False);
}

Grabs grabsHeld() {
  Grabs held;
  Display* display = sharedDisplay();
  if (!display) return held;
  Window root = DefaultRootWindow(display);
  int keyboard = XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (keyboard == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
  int pointer = XGrabPointer(display, root, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  if (pointer == GrabSuccess) XUngrabPointer(display, CurrentTime);
  XSync(display, False);
  held.keyboard = keyboard == AlreadyGrabbed;
  held.pointer = pointer == AlreadyGrabbed;
  return held;
}

bool keyboardOrPointerGrabbed() {
  Grabs held = grabsHeld();
  return held.keyboard || held.pointer;
}

}  // namespace velmiro::platform::x11
