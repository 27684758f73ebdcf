#include "platform/x11/x11.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace velmiro::platform::x11 {
namespace {

std::atomic<unsigned long> errorCount{0};
std::function<void()>& lostHandler() {
  static std::function<void()> handler;
  return handler;
}

int onError(Display*, XErrorEvent*) {
  errorCount.fetch_add(1);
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

void setConnectionLostHandler(std::function<void()> handler) {
  lostHandler() = std::move(handler);
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  XSync(display_, False);
  start_ = errorCount.load();
}

bool ErrorTrap::failed() {
  XSync(display_, False);
  return errorCount.load() != start_;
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
  std::optional<decltype(use(nullptr, 0ul))> result;
  if (!trap.failed() && status == Success && actualType == type && format == wantedFormat) {
    result = use(data, count);
  }
  if (data) XFree(data);
  return result;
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
  XTextProperty property{};
  ErrorTrap trap(display);
  Status ok = XGetWMName(display, window, &property);
  if (trap.failed() || !ok || !property.value) {
    if (property.value) XFree(property.value);
    return std::nullopt;
  }
  std::optional<std::string> result;
  char** list = nullptr;
  int count = 0;
  if (Xutf8TextPropertyToTextList(display, &property, &list, &count) >= Success && list) {
    if (count > 0 && list[0]) result = std::string(list[0]);
    XFreeStringList(list);
  }
  XFree(property.value);
  return result;
}

std::optional<std::pair<std::string, std::string>> windowClass(Display* display, Window window) {
  XClassHint hint{};
  ErrorTrap trap(display);
  Status ok = XGetClassHint(display, window, &hint);
  if (trap.failed() || !ok) return std::nullopt;
  std::pair<std::string, std::string> result{hint.res_name ? hint.res_name : "",
                                             hint.res_class ? hint.res_class : ""};
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return result;
}

std::optional<std::string> clientMachine(Display* display, Window window) {
  XTextProperty property{};
  ErrorTrap trap(display);
  Status ok = XGetWMClientMachine(display, window, &property);
  if (trap.failed() || !ok || !property.value) {
    if (property.value) XFree(property.value);
    return std::nullopt;
  }
  std::string machine(reinterpret_cast<char*>(property.value), property.nitems);
  XFree(property.value);
  return machine;
}

}  // namespace velmiro::platform::x11
