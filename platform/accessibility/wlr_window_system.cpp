// The window system of a wlroots desktop: sway's window tree, read over its
// IPC. Wayland gives clients no global coordinates, so every toolkit reports
// its extents from its window; the window's place comes from sway.
#include <cmath>

#include "platform/accessibility/window_system.h"
#include "platform/wayland/sway_tree.h"

namespace velmiro::platform::accessibility::atspi {
namespace {

using wayland::SwayWindow;

constexpr double kTolerance = 2.0;
// The largest client-side shadow a toolkit draws around a window, on one side.
constexpr double kLargestShadow = 100.0;

// The extents are the frame's size, or larger by client-side shadows.
bool sizeAgrees(const SwayWindow& w, const Rect& extents) {
  double dw = extents.standardWidth() - w.frame.width;
  double dh = extents.standardHeight() - w.frame.height;
  return dw > -kTolerance && dh > -kTolerance && dw <= 2 * kLargestShadow && dh <= 2 * kLargestShadow;
}

class WlrWindowSystem final : public WindowSystem {
 public:
  // Among the process's windows: the one whose size agrees, and when several
  // do, the one among them with the name as its title; a process with one
  // window has that one (sway may give a window less room than it asks).
  std::optional<WindowMatch> findWindow(pid_t pid, const std::string& name, const Rect& extents,
                                        bool gtk4) override {
    auto tree = wayland::readSessionSwayTree();
    if (!tree) return std::nullopt;
    std::vector<const SwayWindow*> own;
    for (const auto& w : tree->windows) {
      if (w.pid == pid) own.push_back(&w);
    }
    std::vector<const SwayWindow*> sized;
    for (const auto* w : own) {
      if (sizeAgrees(*w, extents)) sized.push_back(w);
    }
    const SwayWindow* found = nullptr;
    if (sized.size() == 1) {
      found = sized.front();
    } else if (sized.size() > 1) {
      for (const auto* w : sized) {
        if (w->title.value_or("") != name) continue;
        if (found) return std::nullopt;  // two agree: neither is known to be it
        found = w;
      }
    } else if (own.size() == 1) {
      found = own.front();
    }
    if (!found) return std::nullopt;
    WindowMatch match;
    match.number = found->id;
    // An X client of Xwayland knows its place in the global space (sway's
    // layout is Xwayland's root), except GTK 4, which measures from its
    // window everywhere.
    if (found->xwayland && !gtk4) {
      match.origin = Point{0, 0};
      return match;
    }
    match.origin = Point{found->frame.x, found->frame.y};
    match.overhang = Size{std::max(0.0, std::round(extents.standardWidth() - found->frame.width)),
                          std::max(0.0, std::round(extents.standardHeight() - found->frame.height))};
    return match;
  }

  std::optional<std::uint32_t> activeWindow() override {
    auto tree = wayland::readSessionSwayTree();
    if (!tree) return std::nullopt;
    const SwayWindow* focused = tree->focused();
    if (!focused) return std::nullopt;
    return focused->id;
  }

  std::vector<std::uint32_t> stackingOrder() override {
    auto tree = wayland::readSessionSwayTree();
    if (!tree) return {};
    std::vector<std::uint32_t> order;
    for (const auto& w : tree->windows) order.push_back(w.id);
    return order;
  }

  std::optional<pid_t> windowOwner(std::uint32_t window) override {
    auto tree = wayland::readSessionSwayTree();
    if (!tree) return std::nullopt;
    const SwayWindow* w = tree->find(window);
    if (!w) return std::nullopt;
    return w->pid;
  }

  // sway raises a window only by focusing it, which would take the person's
  // keyboard: no restacking.
  bool restackSupported() override { return false; }
  bool restackWindow(std::uint32_t, std::uint32_t) override { return false; }

  // GTK states where it exports a window's menus in X11 properties only.
  GtkMenuExport gtkMenuExport(std::uint32_t) override { return {}; }

  bool windowRelativeExtents() override { return true; }
};

}  // namespace

std::unique_ptr<WindowSystem> makeWlrWindowSystem() { return std::make_unique<WlrWindowSystem>(); }

}  // namespace velmiro::platform::accessibility::atspi
