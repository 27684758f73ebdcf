// GNOME Shell's side of a launch, through Velmiro's companion extension: its
// focused window, giving one the focus again (without a raise), and showing an
// app's minimised windows. Without the companion every answer is none and
// every request does nothing.
#include "platform/launch/launch_windows.h"
#include "platform/gnome/gnome_companion.h"

namespace velmiro::platform::launch {
namespace {

class GnomeLaunchWindows final : public LaunchWindows {
 public:
  std::optional<std::uint32_t> activeWindow() override {
    auto tree = wayland::gnome::readCompanionWindows();
    if (!tree || !tree->focused()) return std::nullopt;
    return tree->focused()->id;
  }

  void activateWindow(std::uint32_t window) override { wayland::gnome::companionFocus(window); }

  void unhide(pid_t pid) override {
    auto tree = wayland::gnome::readCompanionWindows();
    if (!tree) return;
    for (const auto& w : tree->windows) {
      if (w.pid == pid && w.scratchpad) wayland::gnome::companionUnminimize(w.id);
    }
  }

  // Qt joins the accessibility bus on Wayland only when told to.
  std::vector<std::pair<std::string, std::string>> launchEnvironment() override {
    return {{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
  }
};

}  // namespace

std::unique_ptr<LaunchWindows> makeGnomeLaunchWindows() { return std::make_unique<GnomeLaunchWindows>(); }

}  // namespace velmiro::platform::launch
