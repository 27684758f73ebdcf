// The accessibility bus's windows on KDE Plasma: KWin's window list. Every
// toolkit reports its extents from a corner of its own on Wayland: GTK 4 from
// its window's frame (what KWin calls the frame geometry of a window that
// draws its own decoration), GTK 3 and Qt from their surface (KWin's buffer
// geometry: client-side shadows included, KWin's decoration not).
#include "platform/kde/kde.h"
#include "platform/kde/kwin_windows.h"
#include "platform/wayland/tree_window_system.h"

namespace velmiro::platform::kde {
namespace {

using accessibility::atspi::ClientWindow;
using accessibility::atspi::TopLevelObject;
using accessibility::atspi::WindowMatch;

class KdeWindowSystem final : public accessibility::atspi::ListedWindowSystem {
 public:
  WindowMatch matchOf(const ClientWindow& client, const TopLevelObject&, bool gtk4) override {
    WindowMatch match;
    match.number = client.id;
    const KWinWindow* w = last_ ? last_->find(client.id) : nullptr;
    if (!w) {
      match.origin = Point{client.client.x, client.client.y};
      return match;
    }
    const Rect& corner = gtk4 ? w->frame : w->buffer;
    match.origin = Point{corner.x, corner.y};
    return match;
  }

 private:
  const std::optional<KWinWindows>& read() {
    last_ = readRecentKWinWindows();
    return last_;
  }

  // Each window with its own area; the extents of GTK 3 exceed it by the
  // client-side shadows, and pairWindows pairs them by size.
  std::optional<std::vector<Listed>> listed() override {
    auto list = read();
    if (!list) return std::nullopt;
    std::vector<Listed> windows;
    for (const auto& w : list->windows) {
      ClientWindow window{.id = w.id, .title = w.title, .client = w.content(), .active = w.active,
                          .shadowsOutside = true};
      windows.push_back({std::move(window), w.pid});
    }
    return windows;
  }

  std::optional<KWinWindows> last_;
};

class KdeLaunchWindows final : public launch::LaunchWindows {
 public:
  std::optional<std::uint32_t> activeWindow() override {
    return activeKWinWindow();
  }

  void activateWindow(std::uint32_t window) override {
    activateKWinWindow(window);
  }

  void unhide(pid_t pid) override {
    auto list = readKWinWindows();
    if (!list) return;
    for (const auto& w : list->windows) {
      if (w.pid == pid && w.minimized) unminimizeKWinWindow(w.uuid);
    }
  }

  // Qt joins the accessibility bus on Wayland only when told to.
  std::vector<std::pair<std::string, std::string>> launchEnvironment() override {
    return {{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
  }
};

}  // namespace

std::unique_ptr<accessibility::atspi::WindowSystem> makeKdeWindowSystem() {
  return std::make_unique<KdeWindowSystem>();
}

std::unique_ptr<launch::LaunchWindows> makeKdeLaunchWindows() { return std::make_unique<KdeLaunchWindows>(); }

}  // namespace velmiro::platform::kde
