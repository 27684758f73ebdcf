// Accessibility elements of other apps: attributes read by name, actions,
// parameterized reads and a messaging time-out. The interface is the small set
// that both the system's element model and AT-SPI2 can serve (an AT-SPI2
// accessible maps each attribute name to its role, name, description, state,
// component extents, children and action interface).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/geometry/rect.h"

namespace velmiro::platform::accessibility {

// Result codes of accessibility calls; success is 0, every failure is negative.
// A caller that has no use for one says so with a (void) and a word of why.
enum class [[nodiscard]] AxError : int {
  success = 0,
  failure = -25200,
  illegalArgument = -25201,
  invalidElement = -25202,
  cannotComplete = -25204,
  attributeUnsupported = -25205,
  actionUnsupported = -25206,
  apiDisabled = -25211,
  noValue = -25212,
  parameterizedAttributeUnsupported = -25213,
};

class Element;
using ElementRef = std::shared_ptr<Element>;

struct TextRange {
  std::int64_t location = 0;
  std::int64_t length = 0;
  bool operator==(const TextRange&) const = default;
};

// A geometry value: one of a point, a size, a rectangle or a text range.
using GeometryValue = std::variant<Point, Size, Rect, TextRange>;

// An attribute value. Numbers come as integers or as floating point; lists hold
// elements or texts.
using Value = std::variant<std::monostate, std::string, bool, std::int64_t, double, ElementRef,
                           std::vector<ElementRef>, std::vector<std::string>, GeometryValue>;

template <class T>
struct [[nodiscard]] AxResult {
  AxError error = AxError::noValue;
  std::optional<T> value;  // present exactly when error is success
};

// The UI toolkit an app is built with, as it names itself ("GTK", "Qt"...).
struct Toolkit {
  std::string name;
  std::string version;
};

// An action invoked without waiting on the app longer than a bound: an app
// may run what the action opens (a modal dialog's loop) before it answers,
// or answer first and then run it inside the call, on the connection the call
// came over.
struct Invocation {
  // The app's answer; success too while it has not answered.
  AxError error = AxError::failure;
  // Whether the app answered within the bound.
  bool answered = true;
  // The descriptor of the connection the call went over, the caller's to
  // close, where the app may still be running the action inside the call:
  // closing it then leaves the app a message it cannot take while the action
  // runs, and the app locks up at its next key (GTK's bridge). -1 for none.
  int connection = -1;
};

class Element {
 public:
  virtual ~Element() = default;

  virtual AxResult<Value> copyAttributeValue(const std::string& attribute) = 0;
  virtual AxError setAttributeValue(const std::string& attribute, const Value& value) = 0;
  virtual AxResult<Value> copyParameterizedAttributeValue(const std::string& attribute,
                                                          const Value& parameter) = 0;
  virtual AxResult<std::vector<std::string>> copyActionNames() = 0;
  virtual AxError performAction(const std::string& action) = 0;
  // The action, with the app's answer awaited for `bound` at most, over a
  // connection of its own where the backend has connections.
  virtual Invocation invokeAction(const std::string& action, std::chrono::milliseconds bound) {
    (void)bound;
    return Invocation{performAction(action), true, -1};
  }
  // How long calls on this element (or, on an app element, on all of the app's
  // elements) wait for the app before they fail with cannotComplete; 0 restores
  // the default.
  virtual AxError setMessagingTimeout(float seconds) = 0;
  virtual std::optional<pid_t> pid() = 0;
  // A hint that these attributes of the element will be read soon (an attribute
  // named twice, twice): a backend may ask the app for them now. Each answer
  // still serves one read, so what is read is what the app said at that time.
  virtual void readAhead(const std::vector<std::string>& attributes) { (void)attributes; }
  // Whether both handles name the same element of the same app.
  virtual bool sameElement(const Element& other) const = 0;
  // A text two handles share exactly when they name the same element: what a
  // walk remembers so that it visits no element twice. The default, the
  // handle's address, fits elements that have no other handle.
  virtual std::string identity() const { return std::to_string(reinterpret_cast<std::uintptr_t>(this)); }
  // On an app element: the deepest element of the app's windows at this point
  // (global points); on a window: of that window alone. None when nothing
  // answers there.
  virtual ElementRef elementAtPosition(Point point) {
    (void)point;
    return nullptr;
  }
  // The toolkit of the element's app; none when the app does not take part in
  // accessibility.
  virtual std::optional<Toolkit> toolkit() { return std::nullopt; }
};

// The end of the time that calls to apps may take; none for no end.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Reads the window number of an accessibility window element into `number`.
using WindowNumberGetter = std::function<AxError(Element& window, std::uint32_t* number)>;

class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // The root element of the app with this process.
  virtual ElementRef applicationElement(pid_t pid) = 0;

  // From now on no call to an app waits past the deadline, and a call made
  // after it fails at once, as with an app that does not answer.
  virtual void setDeadline(Deadline deadline) { (void)deadline; }

  // Whether the desktop's accessibility setting asks every app for its
  // controls; none when that cannot be read. Toolkits that keep their tree off
  // otherwise (Firefox, Chromium and Electron apps, Qt on Wayland) expose it
  // only while the setting asks, some of them only when it asked as they
  // started.
  virtual std::optional<bool> appTreesRequested() { return std::nullopt; }

  // The platform's optional getter of a window element's window number, looked
  // up on the first call; the outcome holds for the life of this object.
  const std::optional<WindowNumberGetter>& windowNumberGetter() {
    std::call_once(getterOnce_, [this] { getter_ = lookUpWindowNumberGetter(); });
    return getter_;
  }

 protected:
  virtual std::optional<WindowNumberGetter> lookUpWindowNumberGetter() = 0;

 private:
  std::once_flag getterOnce_;
  std::optional<WindowNumberGetter> getter_;
};

}  // namespace velmiro::platform::accessibility

namespace velmiro::platform::accessibility {

// The accessibility of the running system: apps read over AT-SPI2 on the
// session's accessibility bus. An app that is not on the bus answers every read
// with cannotComplete.
std::unique_ptr<Accessibility> makeSystemAccessibility();

namespace atspi {
class WindowSystem;
}
// The same with the given display server's window system
// (platform/accessibility/window_system.h).
std::unique_ptr<Accessibility> makeSystemAccessibility(std::unique_ptr<atspi::WindowSystem> windows);

}  // namespace velmiro::platform::accessibility
