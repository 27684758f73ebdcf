#include "platform/x11/x11_typed_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xresource.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <unistd.h>

#include <climits>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "platform/x11/ewmh.h"
#include "platform/x11/x11.h"

namespace velmiro::platform::input::typed {
namespace {

bool truthy(std::string value) {
  for (auto& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value == "true" || value == "on" || value == "yes" || value == "1";
}

bool takesPings(Display* display, Window window) {
  Atom* protocols = nullptr;
  int count = 0;
  x11::ErrorTrap trap(display);
  Status got = XGetWMProtocols(display, window, &protocols, &count);
  bool failed = trap.failed();
  if (failed || !got) return false;
  Atom ping = x11::atom(display, "_NET_WM_PING");
  bool found = false;
  for (int i = 0; i < count; ++i) found = found || protocols[i] == ping;
  XFree(protocols);
  return found;
}

}  // namespace

bool key(Display* display, KeyCode keycode, bool down) {
  if (keycode == 0) return false;
  x11::ErrorTrap trap(display);
  Status sent = XTestFakeKeyEvent(display, keycode, down ? True : False, CurrentTime);
  return !trap.failed() && sent != 0;
}

void queueKey(Display* display, KeyCode keycode, bool down) {
  XTestFakeKeyEvent(display, keycode, down ? True : False, CurrentTime);
}

ModifierKeys::ModifierKeys(Display* display) : map_(XGetModifierMapping(display)) {}

ModifierKeys::~ModifierKeys() {
  if (map_) XFreeModifiermap(map_);
}

std::optional<std::vector<KeyCode>> ModifierKeys::keysOf(unsigned int mask) const {
  std::vector<KeyCode> keys;
  if (mask == 0) return keys;
  if (!map_) return std::nullopt;
  for (int bit = 0; bit < 8; ++bit) {
    if (!(mask & (1u << bit))) continue;
    KeyCode found = 0;
    for (int i = 0; i < map_->max_keypermod && !found; ++i) found = map_->modifiermap[bit * map_->max_keypermod + i];
    if (!found) return std::nullopt;
    keys.push_back(found);
  }
  return keys;
}

unsigned int lockedModifiers(Display* display) {
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return 0;
  return state.locked_mods;
}

std::string executableName(const std::string& path) {
  auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A binary replaced while it runs (an upgrade) reads "name (deleted)".
  if (auto deleted = name.find(" (deleted)"); deleted != std::string::npos) name.resize(deleted);
  return name;
}

std::optional<std::string> clientExecutable(Display* display, Window window) {
  auto pid = x11::ewmh::wmPid(display, window);
  if (!pid || *pid == 0 || *pid > static_cast<std::uint32_t>(INT_MAX)) return std::nullopt;
  // A process id names a process only on the machine the client runs on.
  {
    XTextProperty machine{};
    x11::ErrorTrap trap(display);
    bool got = XGetWMClientMachine(display, window, &machine) != 0;
    bool failed = trap.failed();
    if (got && machine.value) {
      std::string host(reinterpret_cast<char*>(machine.value), machine.nitems);
      XFree(machine.value);
      if (!failed && machine.format == 8 && host != x11::ewmh::localHostName()) return std::nullopt;
    }
  }
  std::error_code error;
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/exe", error);
  if (!error) return executableName(target.string());
  // Another user's process: its command name is still readable.
  std::ifstream comm("/proc/" + std::to_string(*pid) + "/comm");
  std::string name;
  if (comm && std::getline(comm, name) && !name.empty()) return name;
  return std::nullopt;
}

bool dropsSentEventsAlways(const std::string& executable) {
  // Firefox acts on no key or button event that another client sent.
  return executable == "firefox" || executable == "firefox-esr" || executable == "firefox-bin";
}

namespace {

// xterm's allowSendEvents resource as xterm reads it for the window's names:
// the server's resources as they are now, then the -xrm options the xterm was
// started with (WM_COMMAND), which override them.
bool xtermAllowsSentEvents(Display* display, Window window, const std::pair<std::string, std::string>& names) {
  XrmInitialize();
  XrmDatabase database = nullptr;
  {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    x11::ErrorTrap trap(display);
    if (XGetWindowProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, 0, 1 << 20, False, XA_STRING,
                           &type, &format, &count, &after, &data) == Success &&
        data) {
      if (format == 8) database = XrmGetStringDatabase(std::string(reinterpret_cast<char*>(data), count).c_str());
      XFree(data);
    }
    trap.failed();
  }
  char** argv = nullptr;
  int argc = 0;
  {
    x11::ErrorTrap trap(display);
    if (XGetCommand(display, window, &argv, &argc) && argv) {
      for (int i = 0; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-xrm") == 0) XrmPutLineResource(&database, argv[++i]);
      }
      XFreeStringList(argv);
    }
    trap.failed();
  }
  bool allowed = false;
  if (database) {
    std::string name = names.first + ".vt100.allowSendEvents";
    std::string className = names.second + ".VT100.AllowSendEvents";
    char* type = nullptr;
    XrmValue value{};
    if (XrmGetResource(database, name.c_str(), className.c_str(), &type, &value) && value.addr) {
      allowed = truthy(std::string(value.addr, value.size > 0 ? value.size - 1 : 0));
    }
    XrmDestroyDatabase(database);
  }
  return allowed;
}

}  // namespace

bool refusesSentEvents(Display* display, Window window) {
  auto names = x11::windowClass(display, window);
  // The program is known by what it runs: any app may name its windows'
  // class as it likes (xterm -class MyTerm). The class tells only where the
  // client's process cannot be read (a client of another machine).
  auto executable = clientExecutable(display, window);
  bool xterm = executable ? *executable == "xterm"
                          : names && (names->second == "XTerm" || names->second == "UXTerm");
  if (executable && dropsSentEventsAlways(*executable)) return true;
  if (!xterm) return false;
  return !xtermAllowsSentEvents(display, window, names.value_or(std::pair<std::string, std::string>{"xterm", "XTerm"}));
}

std::optional<bool> pingAnswered(Window window, double limit) {
  Display* shared = x11::sharedDisplay();
  if (!shared || !takesPings(shared, window)) return std::nullopt;
  Display* display = x11::openPrivateDisplay();
  if (!display) return std::nullopt;
  std::unique_ptr<Display, void (*)(Display*)> owned(display, x11::closePrivateDisplay);
  Window root = DefaultRootWindow(display);
  // The answer goes to the root, to clients that listen to its children.
  XSelectInput(display, root, SubstructureNotifyMask);
  Atom protocols = x11::atom(display, "WM_PROTOCOLS");
  Atom ping = x11::atom(display, "_NET_WM_PING");
  // A stamp of this ping, which the answer carries back unchanged; the window
  // manager's own pings carry server times.
  long stamp = 0x7F000000L | static_cast<long>(getpid() & 0xFFFFFF);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(ping);
  event.xclient.data.l[1] = stamp;
  event.xclient.data.l[2] = static_cast<long>(window);
  {
    x11::ErrorTrap trap(display);
    XSendEvent(display, window, False, NoEventMask, &event);
    if (trap.failed()) return false;
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
  while (true) {
    while (XPending(display)) {
      XEvent answer{};
      XNextEvent(display, &answer);
      if (answer.type == ClientMessage && answer.xclient.message_type == protocols &&
          static_cast<Atom>(answer.xclient.data.l[0]) == ping && answer.xclient.data.l[1] == stamp) {
        return true;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()) + 1);
  }
}

}  // namespace velmiro::platform::input::typed
