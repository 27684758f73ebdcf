// The window system over a window tree (tree_window_system.h).
#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/accessibility/window_system.h"
#include "platform/wayland/tree_window_system.h"

namespace velmiro::platform::accessibility::atspi {
namespace {

// The widest client-side shadow a toolkit draws on one side of its window.
constexpr double kLargestShadow = 100.0;

class TreeWindowSystem final : public ListedWindowSystem {
 public:
  explicit TreeWindowSystem(wayland::WindowTreeReader read) : read_(std::move(read)) {}

  WindowMatch matchOf(const ClientWindow& client, const TopLevelObject& object, bool gtk4) override {
    WindowMatch match;
    match.number = client.id;
    // An X client of Xwayland knows its place in the global space (sway's
    // layout is Xwayland's root), except GTK 4, which measures from its
    // window everywhere.
    if (client.xwayland && !gtk4) {
      match.origin = Point{0, 0};
      return match;
    }
    match.origin = Point{client.client.x, client.client.y};
    if (object.extents) {
      double dw = std::round(object.extents->standardWidth() - client.client.width);
      double dh = std::round(object.extents->standardHeight() - client.client.height);
      match.overhang = Size{std::max(0.0, dw), std::max(0.0, dh)};
      // Smaller than the frame: the toolkit's own borders and title bar
      // inside it, borders of one width on the left, right and bottom (Qt's
      // are 3 points and its title bar 30), the rest on top.
      if (dw <= 0 && dh <= 0 && (dw < 0 || dh < 0)) {
        double side = -dw / 2;
        match.origin = Point{client.client.x + side, client.client.y + std::max(0.0, -dh - side)};
      }
      // The window's own size, starting a little way into its surface: the
      // toolkit measures from the surface, whose client-side shadows lie
      // outside the compositor's frame on the left and top (Firefox's 26 and
      // 23 points on sway and GNOME), so everything it reports is that far
      // off the frame.
      double x = std::round(object.extents->minX());
      double y = std::round(object.extents->minY());
      if (dw == 0 && dh == 0 && x >= 0 && y >= 0 && (x > 0 || y > 0) && x <= kLargestShadow && y <= kLargestShadow) {
        match.origin = Point{client.client.x - x, client.client.y - y};
      }
    }
    return match;
  }

 private:
  // The windows with sway's frames: each toolkit's extents are its window's
  // size there, or larger by client-side shadows, and pairWindows pairs them
  // by size (then title and focus) as GTK 4's are on X11; a process with one
  // window has that one (sway may give a window less room than it asks).
  std::optional<std::vector<Listed>> listed() override {
    auto tree = read_();
    if (!tree) return std::nullopt;
    std::vector<Listed> windows;
    for (const auto& w : tree->windows) {
      ClientWindow window{.id = w.id, .title = w.title, .client = w.frame, .active = w.focused,
                          .xwayland = w.xwayland, .shadowsOutside = !w.xwayland};
      windows.push_back({std::move(window), w.pid});
    }
    return windows;
  }

  wayland::WindowTreeReader read_;
};

}  // namespace

std::vector<ClientWindow> ListedWindowSystem::clientWindows(pid_t pid) {
  auto windows = listed();
  if (!windows) return {};
  std::vector<ClientWindow> own;
  for (auto& w : *windows) {
    if (w.pid == pid) own.push_back(std::move(w.window));
  }
  return own;
}

std::optional<std::uint32_t> ListedWindowSystem::activeWindow() {
  auto windows = listed();
  if (!windows) return std::nullopt;
  for (const auto& w : *windows) {
    if (w.window.active) return w.window.id;
  }
  return std::nullopt;
}

std::vector<std::uint32_t> ListedWindowSystem::stackingOrder() {
  auto windows = listed();
  if (!windows) return {};
  std::vector<std::uint32_t> order;
  for (const auto& w : *windows) order.push_back(w.window.id);
  return order;
}

std::optional<pid_t> ListedWindowSystem::windowOwner(std::uint32_t window) {
  auto windows = listed();
  if (!windows) return std::nullopt;
  for (const auto& w : *windows) {
    if (w.window.id == window) return w.pid;
  }
  return std::nullopt;
}

std::unique_ptr<WindowSystem> makeTreeWindowSystem(wayland::WindowTreeReader read) {
  return std::make_unique<TreeWindowSystem>(std::move(read));
}

}  // namespace velmiro::platform::accessibility::atspi
