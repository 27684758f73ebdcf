// Apps and windows on KDE Plasma, from KWin's window list (kwin_windows.h)
// and the apps' desktop entries. A window's frame is its own area: KWin's
// decoration and client-side shadows left out, as its screenshots show it.
#include <algorithm>

#include "platform/kde/kde.h"
#include "platform/kde/kwin_windows.h"
#include "platform/wayland/wayland_client.h"
#include "platform/workspace/desktop_entries.h"

namespace velmiro::platform::kde {
namespace {

using workspace::DesktopEntries;
using workspace::RunningApp;
using workspace::WindowInfo;

class KdeWorkspace final : public workspace::Workspace {
 public:
  workspace::AppListing appListing(bool, bool onScreenOnly) override {
    auto list = readRecentKWinWindows();
    if (!list) throw workspace::WorkspaceError("KWin does not answer");
    workspace::AppListing listing;
    listing.windows = windowsOf(*list, onScreenOnly);
    if (const auto* active = list->active(); active && active->pid) listing.frontmost = active->pid;
    listing.apps = apps(*list, std::nullopt);
    return listing;
  }

  std::vector<RunningApp> runningApplications() override {
    auto list = readRecentKWinWindows();
    if (!list) return {};
    return apps(*list, std::nullopt);
  }

  std::optional<RunningApp> runningApplication(pid_t pid) override {
    if (pid <= 0 || !workspace::alive(pid)) return std::nullopt;
    if (auto list = readRecentKWinWindows()) {
      auto found = apps(*list, pid);
      if (!found.empty()) return found.front();
    }
    // A process before its first window.
    DesktopEntries entries;
    return workspace::appFromLaunchedEntry(pid, entries);
  }

  std::optional<pid_t> frontmostApplication() override {
    auto list = readRecentKWinWindows();
    if (!list) return std::nullopt;
    const auto* active = list->active();
    if (!active || !active->pid) return std::nullopt;
    return active->pid;
  }

  std::vector<WindowInfo> shareableWindows(bool, bool onScreenOnly) override {
    auto list = readRecentKWinWindows();
    if (!list) throw workspace::WorkspaceError("KWin does not answer");
    return windowsOf(*list, onScreenOnly);
  }

  std::optional<std::vector<Rect>> windowsInFront(std::uint32_t windowId) override {
    auto list = readRecentKWinWindows();
    if (!list) return std::nullopt;
    return list->inFront(windowId);
  }

  std::vector<Rect> screens() override {
    std::vector<Rect> result;
    auto client = wayland::WaylandClient::connect();
    if (!client) return result;
    for (const auto& o : wayland::readOutputs(*client)) result.push_back(o.bounds);
    return result;
  }

 private:
  // Front to back.
  static std::vector<WindowInfo> windowsOf(const KWinWindows& list, bool onScreenOnly) {
    std::vector<WindowInfo> result;
    for (auto it = list.windows.rbegin(); it != list.windows.rend(); ++it) {
      if (onScreenOnly && !it->visible()) continue;
      WindowInfo info;
      info.windowId = it->id;
      info.ownerPid = it->pid;
      info.frame = it->content();
      info.onScreen = it->visible();
      info.title = it->title;
      result.push_back(std::move(info));
    }
    return result;
  }

  // The apps owning the windows, in the order of their first window from the
  // top; only the one of `only` when given.
  std::vector<RunningApp> apps(const KWinWindows& list, std::optional<pid_t> only) {
    std::vector<RunningApp> result;
    for (auto& group : workspace::appsOfWindows(list.windows, only)) {
      RunningApp& app = group.app;
      std::optional<DesktopEntries::Entry> entry;
      for (const KWinWindow* w : group.windows) {
        // KWin's desktop file name is the Wayland app id, the desktop id by
        // convention; the resource class is the same or the program.
        if (!w->desktopFile.empty() && (entry = entries_.byId(w->desktopFile))) break;
        if (!w->resourceClass.empty() && (entry = entries_.byId(w->resourceClass))) break;
      }
      if (!entry) {
        if (auto program = workspace::processName(app.pid)) entry = entries_.findForProgram(*program);
      }
      if (entry) workspace::describeFromEntry(*entry, app);
      if (!app.localizedName) app.localizedName = workspace::processName(app.pid);
      app.activationPolicy = workspace::ActivationPolicy::regular;
      app.hidden = std::all_of(group.windows.begin(), group.windows.end(),
                               [](const KWinWindow* w) { return w->minimized; });
      result.push_back(std::move(app));
    }
    return result;
  }

  DesktopEntries entries_;
};

}  // namespace

std::unique_ptr<workspace::Workspace> makeKdeWorkspace() { return std::make_unique<KdeWorkspace>(); }

}  // namespace velmiro::platform::kde
