// Test and benchmark support: looks at top-level windows from a second X
// connection the way a person's desktop sees them. Free of X headers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmiro::platform::overlay {

struct WindowFacts {
  int x = 0;  // root coordinates of the top-left corner
  int y = 0;
  int width = 0;
  int height = 0;
  int depth = 0;
  bool overrideRedirect = false;
  bool viewable = false;
  bool boundingShaped = false;
  std::optional<std::uint32_t> pid;  // _NET_WM_PID
  std::string wmClass;               // WM_CLASS instance "/" class
  bool takesInput = true;            // WM_HINTS input
};

class OverlayProbe {
 public:
  // The display named by DISPLAY, or by `name` when it is given.
  static std::unique_ptr<OverlayProbe> connect(const std::string& name = "");
  ~OverlayProbe();
  OverlayProbe(const OverlayProbe&) = delete;
  OverlayProbe& operator=(const OverlayProbe&) = delete;

  // The viewable child of the root titled `title` (_NET_WM_NAME).
  std::optional<std::uint32_t> findByTitle(const std::string& title);
  // The managed client (in _NET_CLIENT_LIST) titled `title`.
  std::optional<std::uint32_t> findClient(const std::string& title);
  std::optional<WindowFacts> facts(std::uint32_t window);
  std::vector<std::uint32_t> clientList();
  // The root's children bottom to top.
  std::vector<std::uint32_t> stacking();
  std::optional<std::uint32_t> activeWindow();
  std::uint32_t focusWindow();
  bool compositorRuns();
  // The root window's pixels in the rectangle, as 0xRRGGBB row by row (what the
  // screen shows there, every window included).
  std::vector<std::uint32_t> grabRoot(int x, int y, int width, int height);

  // An XTEST click of the first button at (x, y) in root coordinates.
  void click(int x, int y);

  // A managed top-level window that counts the button presses it receives.
  std::uint32_t createClickTarget(const std::string& title, int x, int y, int width, int height);
  int pressesReceived(std::uint32_t window);
  // Raises and activates a client window through the window manager.
  void activate(std::uint32_t window);

  // Polls (bounded: `limitMs` of wall time) until `condition` holds.
  bool waitFor(const std::function<bool()>& condition, int limitMs = 5000);

  // For the latency benchmark: from now on, ConfigureNotify events of `window`
  // are watched; waitPlaced returns once one reports the top-left (x, y).
  void watchConfigure(std::uint32_t window);
  bool waitPlaced(std::uint32_t window, int x, int y, int limitMs = 2000);
  bool waitUnmapped(std::uint32_t window, int limitMs = 2000);

 private:
  explicit OverlayProbe(void* display) : display_(display) {}
  void* display_;
  bool waitEvent(const std::function<bool(const void* event)>& wanted, int limitMs);

  std::vector<std::pair<std::uint32_t, int>> presses_;
};

}  // namespace velmiro::platform::overlay
