// Test support: a second X connection that creates client windows with known
// sizes, titles, classes and owners, and waits until the window manager has
// taken them in. Free of X headers so that tests anywhere can use it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velmiro::platform::x11 {

struct TestWindowSpec {
  std::string title;
  int width = 200;
  int height = 150;
  std::string instance;  // WM_CLASS
  std::string klass;
  std::optional<pid_t> pid;         // _NET_WM_PID
  std::optional<std::string> machine;  // WM_CLIENT_MACHINE; the local host when unset
  std::string type;                 // "" or an EWMH type suffix such as "UTILITY", "DOCK"
  // When set, the title goes only into WM_NAME as these STRING (Latin-1) bytes,
  // as older toolkits write it, and `title` is not used.
  std::optional<std::string> latin1Name;
  // When set, _NET_WM_PID holds this raw 32-bit value in place of `pid`.
  std::optional<std::uint32_t> rawPid;
  int x = 40;  // asked-for position in root coordinates
  int y = 40;
  std::uint32_t background = 0xffffff;  // 0xRRGGBB, painted by the server
  // Not managed by the window manager (menus, tooltips, the agent's pointer).
  bool overrideRedirect = false;
  std::vector<std::string> states;  // _NET_WM_STATE suffixes such as "ABOVE"
  // False asks the window manager not to give the window the focus when it
  // maps (_NET_WM_USER_TIME 0, and no input hint), so that the person's
  // active window stays as it is.
  bool takesFocus = true;
};

class TestClient {
 public:
  // None when no X display is reachable.
  static std::unique_ptr<TestClient> connect();
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  // Creates and maps a top-level window.
  std::uint32_t create(const TestWindowSpec& spec);
  void destroy(std::uint32_t window);
  void activate(std::uint32_t window);
  void iconify(std::uint32_t window);

  // Each waits (a few seconds at most) for the window manager and tells
  // whether the state was reached.
  bool waitManaged(const std::vector<std::uint32_t>& windows);
  bool waitActive(std::uint32_t window);
  bool waitHidden(std::uint32_t window);

  // The managed windows, front to back.
  std::vector<std::uint32_t> stackingFrontToBack();

  // The window's client area in root coordinates and whether it is viewable.
  struct Placement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool viewable = false;
    bool operator==(const Placement&) const = default;
  };
  Placement placement(std::uint32_t window);
  // Whether the window was unmapped, moved or resized since it was created (or
  // since the last call).
  bool changedSince(std::uint32_t window);

  // Moves the pointer (XTEST).
  void movePointer(int x, int y);
  // Adds a RandR monitor named `name` over the given area of the screen, and
  // removes it again.
  bool addMonitor(const std::string& name, int x, int y, int width, int height);
  void removeMonitor(const std::string& name);

 private:
  explicit TestClient(void* display) : display_(display) {}
  void* display_;
};

// What of the person's desktop input to other apps must leave alone: the
// pointer, the active window and the stacking order (root properties as read).
struct DesktopState {
  int x = 0;
  int y = 0;
  std::optional<std::vector<unsigned long>> active;
  std::optional<std::vector<unsigned long>> stacking;
  bool operator==(const DesktopState&) const = default;
};
DesktopState desktopState();
// For test failures: "pointer (x, y), active [w], stacking [w w …]".
void PrintTo(const DesktopState& state, std::ostream* out);
// The _NET_WM_PID of a window.
std::optional<pid_t> windowPid(std::uint32_t window);
void iconifyWindow(std::uint32_t window);

// Acting as the person (XTEST): the pointer to a root point, a button held or
// let go, a key (by keysym name, e.g. "Tab") pressed and released.
void personMovesPointer(int x, int y);
void personButton(int button, bool down);
void personTapsKey(const std::string& keysym);

// Whether some client holds the keyboard or the pointer: a grab of each on
// the root (Xlib, apart from the program's own probe), released at once.
struct Grabs {
  bool keyboard = false;
  bool pointer = false;
};
Grabs grabsHeld();
// Whether another client holds either of them.
bool keyboardOrPointerGrabbed();

}  // namespace velmiro::platform::x11
