// sway's side of a launch: its focused window, focusing one again, and
// showing an app's windows from the scratchpad (sway's hidden windows).
#include "platform/launch/launch_windows.h"
#include "platform/wlroots/sway_ipc.h"
#include "platform/wayland/window_tree.h"
#include "platform/wlroots/sway_tree.h"

namespace velmiro::platform::launch {
namespace {

class WlrLaunchWindows final : public LaunchWindows {
 public:
  std::optional<std::uint32_t> activeWindow() override {
    auto tree = wayland::readSessionSwayTree();
    if (!tree) return std::nullopt;
    const auto* focused = tree->focused();
    if (!focused) return std::nullopt;
    return focused->id;
  }

  void activateWindow(std::uint32_t window) override {
    wayland::sessionSwayCommand(wayland::windowCriteria(window) + " focus");
  }

  void unhide(pid_t pid) override {
    auto tree = wayland::readSessionSwayTree();
    if (!tree) return;
    for (const auto& w : tree->windows) {
      if (w.pid == pid && w.scratchpad) wayland::sessionSwayCommand(wayland::windowCriteria(w.id) + " scratchpad show");
    }
  }

  // Qt finds the accessibility bus on X11 through a property of the root
  // window; on Wayland it joins the bus only when told to.
  std::vector<std::pair<std::string, std::string>> launchEnvironment() override {
    return {{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
  }
};

}  // namespace

std::unique_ptr<LaunchWindows> makeWlrLaunchWindows() { return std::make_unique<WlrLaunchWindows>(); }

}  // namespace velmiro::platform::launch
