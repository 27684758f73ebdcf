#include "platform/x11/x11.h"

#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>
#include <unistd.h>

#include <map>
#include <cstdlib>
#include <mutex>

#include "platform/x11/x11_resources.h"

namespace velmiro::platform::x11 {
namespace {

// Errors are counted per connection: the capture thread's own connection must
// not see the main thread's errors, nor the other way round.
// Never destroyed: a capture thread may still close its connection while the
// process runs its exit handlers after the response is out.
std::mutex errorMutex;
std::map<Display*, unsigned long>& errorCounts() {
  static auto* counts = new std::map<Display*, unsigned long>();
  return *counts;
}
unsigned long errorsOn(Display* display) {
  std::lock_guard lock(errorMutex);
  auto it = errorCounts().find(display);
  return it == errorCounts().end() ? 0 : it->second;
}

std::function<void()>& lostHandler() {
  static auto* handler = new std::function<void()>();
  return *handler;
}

int onError(Display* display, XErrorEvent*) {
  std::lock_guard lock(errorMutex);
  ++errorCounts()[display];
  return 0;
}

int onIoError(Display*) {
  if (auto& handler = lostHandler()) handler();
  _exit(0);
}

}  // namespace

Display* sharedDisplay() {
  static std::once_flag once;
  static Display* display = nullptr;
  std::call_once(once, [] {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return;
    XSetErrorHandler(onError);
    XSetIOErrorHandler(onIoError);
    display = XOpenDisplay(name);
  });
  return display;
}

Display* openPrivateDisplay() {
  sharedDisplay();  // installs the process's handlers
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  return XOpenDisplay(name);
}

void closePrivateDisplay(Display* display) {
  if (!display) return;
  {
    std::lock_guard lock(errorMutex);
    errorCounts().erase(display);
  }
  XCloseDisplay(display);
}

void setConnectionLostHandler(std::function<void()> handler) {
  lostHandler() = std::move(handler);
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  XSync(display_, False);
  start_ = errorsOn(display_);
}

bool ErrorTrap::failed() {
  XSync(display_, False);
  return errorsOn(display_) != start_;
}

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

namespace {

// Reads a whole property of the given type and format; none when it is absent,
// of another type or format, or the window is gone.
template <class Use>
auto readProperty(Display* display, Window window, const char* name, Atom type, int wantedFormat,
                  Use use) -> std::optional<decltype(use(nullptr, 0ul))> {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  ErrorTrap trap(display);
  int status = XGetWindowProperty(display, window, atom(display, name), 0, 1 << 16, False, type,
                                  &actualType, &format, &count, &after, &data);
  XFreed<unsigned char> owned(data);
  std::optional<decltype(use(nullptr, 0ul))> result;
  if (!trap.failed() && status == Success && actualType == type && format == wantedFormat) {
    result = use(data, count);
  }
  return result;
}

// A text property as XGetWMName and its kind read it; none when it is absent
// or the window is gone. `value` owns the property's bytes.
struct TextProperty {
  XTextProperty property{};
  XFreed<unsigned char> value;
};

std::optional<TextProperty> readText(Display* display, Window window,
                                     Status (*get)(Display*, Window, XTextProperty*)) {
  TextProperty text;
  ErrorTrap trap(display);
  Status ok = get(display, window, &text.property);
  text.value.reset(text.property.value);
  if (trap.failed() || !ok || !text.property.value) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::vector<unsigned long>> longProperty(Display* display, Window window,
                                                       const char* name, Atom type) {
  return readProperty(display, window, name, type, 32, [](unsigned char* data, unsigned long count) {
    // Format-32 data comes as an array of long, whatever the size of long.
    auto* longs = reinterpret_cast<unsigned long*>(data);
    return std::vector<unsigned long>(longs, longs + count);
  });
}

std::optional<std::string> utf8Property(Display* display, Window window, const char* name) {
  return readProperty(display, window, name, atom(display, "UTF8_STRING"), 8,
                      [](unsigned char* data, unsigned long count) {
                        return std::string(reinterpret_cast<char*>(data), count);
                      });
}

std::optional<std::string> windowTitle(Display* display, Window window) {
  if (auto name = utf8Property(display, window, "_NET_WM_NAME")) return name;
  auto text = readText(display, window, XGetWMName);
  if (!text) return std::nullopt;
  std::optional<std::string> result;
  char** list = nullptr;
  int count = 0;
  if (Xutf8TextPropertyToTextList(display, &text->property, &list, &count) >= Success && list) {
    XStringListPtr owned(list);
    if (count > 0 && list[0]) result = std::string(list[0]);
  }
  return result;
}

std::optional<std::pair<std::string, std::string>> windowClass(Display* display, Window window) {
  XClassHint hint{};
  ErrorTrap trap(display);
  Status ok = XGetClassHint(display, window, &hint);
  XFreed<char> name(hint.res_name);
  XFreed<char> klass(hint.res_class);
  if (trap.failed() || !ok) return std::nullopt;
  return std::pair<std::string, std::string>{name ? name.get() : "", klass ? klass.get() : ""};
}

std::optional<std::string> clientMachine(Display* display, Window window) {
  auto text = readText(display, window, XGetWMClientMachine);
  if (!text) return std::nullopt;
  return std::string(reinterpret_cast<char*>(text->property.value), text->property.nitems);
}

std::vector<Monitor> readMonitors(Display* display) {
  Window root = DefaultRootWindow(display);
  std::vector<Monitor> monitors;
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  ErrorTrap trap(display);
  if (XRRQueryExtension(display, &event, &error) && XRRQueryVersion(display, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    if (XMonitorsPtr owned{XRRGetMonitors(display, root, True, &count)}) {
      XRRMonitorInfo* list = owned.get();
      for (int i = 0; i < count; ++i) {
        monitors.push_back({static_cast<std::uint32_t>(list[i].name),
                            Rect{static_cast<double>(list[i].x), static_cast<double>(list[i].y),
                                 static_cast<double>(list[i].width),
                                 static_cast<double>(list[i].height)},
                            list[i].primary != 0});
      }
    }
  }
  if (trap.failed()) monitors.clear();
  if (monitors.empty()) {
    int screen = DefaultScreen(display);
    monitors.push_back({1,
                        Rect{0, 0, static_cast<double>(DisplayWidth(display, screen)),
                             static_cast<double>(DisplayHeight(display, screen))},
                        true});
  }
  return monitors;
}

std::optional<double> idleSeconds(Display* display) {
  int event = 0;
  int error = 0;
  if (!XScreenSaverQueryExtension(display, &event, &error)) return std::nullopt;
  XFreed<XScreenSaverInfo> info(XScreenSaverAllocInfo());
  if (!info || !XScreenSaverQueryInfo(display, DefaultRootWindow(display), info.get())) return std::nullopt;
  return static_cast<double>(info->idle) / 1000.0;
}

}  // namespace velmiro::platform::x11
