#include "platform/x11/ewmh.h"

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <climits>
#include <mutex>

#include "platform/x11/x11_resources.h"

namespace velmiro::platform::x11::ewmh {
namespace {

struct NamedAtom {
  xcb_atom_t Atoms::*member;
  const char* name;
};

constexpr NamedAtom kNamed[] = {
    {&Atoms::supported, "_NET_SUPPORTED"},
    {&Atoms::clientList, "_NET_CLIENT_LIST"},
    {&Atoms::clientListStacking, "_NET_CLIENT_LIST_STACKING"},
    {&Atoms::activeWindow, "_NET_ACTIVE_WINDOW"},
    {&Atoms::currentDesktop, "_NET_CURRENT_DESKTOP"},
    {&Atoms::restackWindow, "_NET_RESTACK_WINDOW"},
    {&Atoms::wmPid, "_NET_WM_PID"},
    {&Atoms::wmName, "_NET_WM_NAME"},
    {&Atoms::wmDesktop, "_NET_WM_DESKTOP"},
    {&Atoms::wmState, "_NET_WM_STATE"},
    {&Atoms::wmWindowType, "_NET_WM_WINDOW_TYPE"},
    {&Atoms::frameExtents, "_NET_FRAME_EXTENTS"},
    {&Atoms::gtkFrameExtents, "_GTK_FRAME_EXTENTS"},
    {&Atoms::gtkApplicationId, "_GTK_APPLICATION_ID"},
    {&Atoms::stateHidden, "_NET_WM_STATE_HIDDEN"},
    {&Atoms::stateAbove, "_NET_WM_STATE_ABOVE"},
    {&Atoms::stateModal, "_NET_WM_STATE_MODAL"},
    {&Atoms::typeDesktop, "_NET_WM_WINDOW_TYPE_DESKTOP"},
    {&Atoms::typeDock, "_NET_WM_WINDOW_TYPE_DOCK"},
    {&Atoms::typeNormal, "_NET_WM_WINDOW_TYPE_NORMAL"},
    {&Atoms::typeDialog, "_NET_WM_WINDOW_TYPE_DIALOG"},
    {&Atoms::typeNotification, "_NET_WM_WINDOW_TYPE_NOTIFICATION"},
    {&Atoms::typeUtility, "_NET_WM_WINDOW_TYPE_UTILITY"},
    {&Atoms::typeToolbar, "_NET_WM_WINDOW_TYPE_TOOLBAR"},
    {&Atoms::typeMenu, "_NET_WM_WINDOW_TYPE_MENU"},
    {&Atoms::utf8String, "UTF8_STRING"},
    {&Atoms::compoundText, "COMPOUND_TEXT"},
};
static_assert(sizeof(Atoms) == std::size(kNamed) * sizeof(xcb_atom_t), "every member of Atoms is named");

xcb_connection_t* xcbOf(Display* display) { return XGetXCBConnection(display); }
xcb_window_t rootOf(Display* display) { return static_cast<xcb_window_t>(DefaultRootWindow(display)); }

std::optional<Property> rootProperty(Display* display, xcb_atom_t Atoms::*name) {
  xcb_connection_t* c = xcbOf(display);
  return readProperty(c, rootOf(display), atoms(c).*name);
}

std::optional<Property> windowProperty(Display* display, std::uint32_t window, xcb_atom_t Atoms::*name) {
  xcb_connection_t* c = xcbOf(display);
  return readProperty(c, window, atoms(c).*name);
}

std::optional<std::uint32_t> cardinal(const std::optional<Property>& property) {
  return property ? property->first(XCB_ATOM_CARDINAL) : std::nullopt;
}

bool sendRootMessage(Display* display, std::uint32_t window, xcb_atom_t type, long l0, long l1, long l2) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  ErrorTrap trap(display);
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  return !trap.failed();
}

}  // namespace

const Atoms& atoms(xcb_connection_t* c) {
  static Atoms cached{};
  static std::once_flag once;
  std::call_once(once, [c] {
    std::vector<const char*> names;
    for (const auto& named : kNamed) names.push_back(named.name);
    std::vector<xcb_atom_t> interned = internAtoms(c, names);
    for (std::size_t i = 0; i < interned.size(); ++i) cached.*kNamed[i].member = interned[i];
  });
  return cached;
}

const Atoms& atoms(Display* display) { return atoms(xcbOf(display)); }

std::vector<std::uint32_t> windowsIn(const std::optional<Property>& property) {
  if (!property || property->type != XCB_ATOM_WINDOW) return {};
  return property->values();
}

bool listsAtom(const std::optional<Property>& property, xcb_atom_t atom) {
  if (!property || property->type != XCB_ATOM_ATOM) return false;
  auto values = property->values();
  return std::find(values.begin(), values.end(), atom) != values.end();
}

std::optional<Extents> extentsIn(const std::optional<Property>& property) {
  if (!property || property->type != XCB_ATOM_CARDINAL) return std::nullopt;
  auto v = property->values();
  if (v.size() < 4) return std::nullopt;
  return Extents{v[0], v[1], v[2], v[3]};
}

std::optional<pid_t> localPid(const std::optional<Property>& pid, const std::optional<Property>& machine,
                              const std::string& host) {
  std::optional<std::uint32_t> value = pid ? pid->first(XCB_ATOM_CARDINAL) : std::nullopt;
  if (!value || *value == 0 || *value > static_cast<std::uint32_t>(INT_MAX)) return std::nullopt;
  // A process id means something only on the machine the client runs on.
  bool local = !machine || machine->format != 8 || machine->bytes == host;
  if (!local) return std::nullopt;
  return static_cast<pid_t>(*value);
}

std::string localHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::optional<std::uint32_t> activeWindow(Display* display) {
  auto windows = windowsIn(rootProperty(display, &Atoms::activeWindow));
  if (windows.empty() || windows.front() == 0) return std::nullopt;
  return windows.front();
}

std::vector<std::uint32_t> clientList(Display* display) {
  return windowsIn(rootProperty(display, &Atoms::clientList));
}

std::vector<std::uint32_t> stackingOrder(Display* display) {
  return windowsIn(rootProperty(display, &Atoms::clientListStacking));
}

std::optional<std::uint32_t> currentDesktop(Display* display) {
  return cardinal(rootProperty(display, &Atoms::currentDesktop));
}

bool supports(Display* display, xcb_atom_t Atoms::*hint) {
  return listsAtom(rootProperty(display, &Atoms::supported), atoms(display).*hint);
}

std::optional<std::uint32_t> wmPid(Display* display, std::uint32_t window) {
  return cardinal(windowProperty(display, window, &Atoms::wmPid));
}

std::optional<std::uint32_t> wmDesktop(Display* display, std::uint32_t window) {
  return cardinal(windowProperty(display, window, &Atoms::wmDesktop));
}

bool hasState(Display* display, std::uint32_t window, xcb_atom_t Atoms::*state) {
  return listsAtom(windowProperty(display, window, &Atoms::wmState), atoms(display).*state);
}

std::optional<Extents> frameExtents(Display* display, std::uint32_t window) {
  return extentsIn(windowProperty(display, window, &Atoms::frameExtents));
}

std::optional<Extents> gtkFrameExtents(Display* display, std::uint32_t window) {
  return extentsIn(windowProperty(display, window, &Atoms::gtkFrameExtents));
}

bool requestActivation(Display* display, std::uint32_t window) {
  return sendRootMessage(display, window, atoms(display).activeWindow, 2, CurrentTime, 0);
}

bool requestRestack(Display* display, std::uint32_t window, std::uint32_t sibling, int detail) {
  return sendRootMessage(display, window, atoms(display).restackWindow, 2, static_cast<long>(sibling), detail);
}

void setTitle(Display* display, Window window, const std::string& title) {
  XStoreName(display, window, title.c_str());
  XChangeProperty(display, window, atoms(display).wmName, atoms(display).utf8String, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
}

void markAsOwn(Display* display, Window window) {
  long pid = static_cast<long>(getpid());
  XChangeProperty(display, window, atoms(display).wmPid, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  std::string host = localHostName();
  if (host.empty()) return;
  XTextProperty machine{};
  char* list[] = {host.data()};
  if (XStringListToTextProperty(list, 1, &machine)) {
    XFreed<unsigned char> value(machine.value);
    XSetWMClientMachine(display, window, &machine);
  }
}

Atom compositorSelection(Display* display, int screen) {
  std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  return atom(display, name.c_str());
}

}  // namespace velmiro::platform::x11::ewmh
