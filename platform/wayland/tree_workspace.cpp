// Apps and windows over a window tree (tree_workspace.h): sway's, where a
// window's number is its container id, or GNOME's window list in the same
// shape, where it is mutter's window id.
#include <algorithm>
#include <utility>

#include "platform/wayland/tree_workspace.h"
#include "platform/workspace/desktop_entries.h"
#include "platform/workspace/workspace.h"

namespace velmiro::platform::workspace {
namespace {

using wayland::WindowTree;
using wayland::TreeWindow;

class TreeWorkspace final : public Workspace {
 public:
  explicit TreeWorkspace(wayland::WindowTreeReader read) : read_(std::move(read)) {}

  std::vector<RunningApp> runningApplications() override {
    auto tree = read_();
    if (!tree) return {};
    return apps(*tree, std::nullopt);
  }

  std::optional<RunningApp> runningApplication(pid_t pid) override {
    if (pid <= 0 || !alive(pid)) return std::nullopt;
    return appIn(read_(), pid);
  }

  std::optional<pid_t> frontmostApplication() override {
    auto tree = read_();
    if (!tree) return std::nullopt;
    return focusedPid(*tree);
  }

  // One read of the tree for both.
  std::optional<Frontmost> frontmost() override {
    auto tree = read_();
    if (!tree) return std::nullopt;
    std::optional<pid_t> pid = focusedPid(*tree);
    if (!pid) return std::nullopt;
    Frontmost front{*pid, std::nullopt};
    if (*pid > 0 && alive(*pid)) front.app = appIn(tree, *pid);
    return front;
  }

  // sway draws no desktop windows: there is none to leave out.
  std::vector<WindowInfo> shareableWindows(bool, bool onScreenOnly) override {
    auto tree = read_();
    if (!tree) throw WorkspaceError("sway does not answer");
    std::vector<WindowInfo> result;
    // Front to back.
    for (auto it = tree->windows.rbegin(); it != tree->windows.rend(); ++it) {
      if (onScreenOnly && !it->visible) continue;
      WindowInfo info;
      info.windowId = it->id;
      info.ownerPid = it->pid;
      info.frame = it->frame;
      info.onScreen = it->visible;
      info.title = it->title;
      info.dialog = it->dialog;
      result.push_back(std::move(info));
    }
    return result;
  }

  std::optional<std::vector<Rect>> windowsInFront(std::uint32_t windowId) override {
    auto tree = read_();
    if (!tree || !tree->placesKnown) return std::nullopt;
    return tree->inFront(windowId);
  }

  std::vector<Rect> screens() override {
    auto tree = read_();
    if (!tree) return {};
    std::vector<Rect> result;
    for (const auto& o : tree->outputs) result.push_back(o.bounds);
    return result;
  }

 private:
  // The apps owning the tree's windows, in the order of their first window
  // from the top; only the one of `only` when given.
  std::vector<RunningApp> apps(const WindowTree& tree, std::optional<pid_t> only) {
    std::vector<RunningApp> result;
    for (auto& group : appsOfWindows(tree.windows, only)) {
      RunningApp& app = group.app;
      std::optional<DesktopEntries::Entry> entry;
      const TreeWindow* named = nullptr;
      for (const TreeWindow* w : group.windows) {
        if (!w->appId) continue;
        named = named ? named : w;
        // A Wayland app id is the desktop id by convention; Xwayland windows
        // and apps that name themselves differently are found by class and
        // by program.
        if ((entry = entries_.byId(*w->appId)) || (entry = entries_.find(w->instance.value_or(""), *w->appId))) break;
      }
      if (!entry) {
        if (auto program = processName(app.pid)) entry = entries_.findForProgram(*program);
      }
      if (!entry && named) entry = entries_.findForProgram(*named->appId);
      if (entry) describeFromEntry(*entry, app);
      // Without an entry: an Xwayland window's class, as on X11; a Wayland
      // app's program rather than its app id (often a reverse domain name).
      bool byClass = named && named->xwayland && !named->appId->empty();
      if (!app.localizedName && byClass) app.localizedName = validUtf8(*named->appId);
      if (!app.localizedName) app.localizedName = processName(app.pid);
      if (!app.localizedName && named && !named->appId->empty()) app.localizedName = validUtf8(*named->appId);
      // Every window sway manages is an app's top-level window, one a person
      // switches to.
      app.activationPolicy = ActivationPolicy::regular;
      app.hidden = std::all_of(group.windows.begin(), group.windows.end(),
                               [](const TreeWindow* w) { return w->scratchpad; });
      result.push_back(std::move(app));
    }
    return result;
  }

  static std::optional<pid_t> focusedPid(const WindowTree& tree) {
    const TreeWindow* focused = tree.focused();
    if (!focused || !focused->pid) return std::nullopt;
    return focused->pid;
  }

  // The app of a live process from the tree; a process before its first
  // window (or with no tree to read) from the entry it was launched from.
  std::optional<RunningApp> appIn(const std::optional<WindowTree>& tree, pid_t pid) {
    if (tree) {
      auto found = apps(*tree, pid);
      if (!found.empty()) return found.front();
    }
    DesktopEntries entries;
    return appFromLaunchedEntry(pid, entries);
  }

  wayland::WindowTreeReader read_;
  DesktopEntries entries_;
};

}  // namespace

std::unique_ptr<Workspace> makeTreeWorkspace(wayland::WindowTreeReader read) {
  return std::make_unique<TreeWorkspace>(std::move(read));
}

}  // namespace velmiro::platform::workspace
