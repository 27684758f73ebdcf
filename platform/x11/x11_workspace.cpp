// Apps and windows on X11, read from the window manager's EWMH properties
// (x11_clients.h) and the apps' desktop entries (desktop_entries.h).
#include <algorithm>
#include <map>
#include <set>

#include "platform/workspace/desktop_entries.h"
#include "platform/workspace/workspace.h"
#include "platform/x11/x11_clients.h"

namespace velmiro::platform::workspace {
namespace {

// Front to back: the stacking list is bottom to top; without one, the client
// list.
std::vector<xcb_window_t> frontToBack(const RootState& root) {
  std::vector<xcb_window_t> windows = root.stacking;
  if (windows.empty()) {
    windows = root.clientList;
  } else {
    std::reverse(windows.begin(), windows.end());
  }
  return windows;
}

std::vector<WindowInfo> windowInfos(const std::vector<Client>& clients, bool excludeDesktopWindows,
                                    bool onScreenOnly) {
  std::vector<WindowInfo> result;
  for (const Client& client : clients) {
    if (!client.exists) continue;  // closed meanwhile
    if (excludeDesktopWindows && client.desktop) continue;
    if (onScreenOnly && !client.viewable) continue;
    WindowInfo info;
    info.windowId = client.window;
    info.ownerPid = client.pid;
    info.layer = client.layer;
    info.frame = client.rect;
    info.onScreen = client.viewable;
    info.dialog = client.dialog;
    info.title = client.title;
    result.push_back(std::move(info));
  }
  return result;
}

// One workspace serves one run: the desktop entries it has read serve every
// later question of the run (a display screenshot names the frontmost app
// twice).
class X11Workspace final : public Workspace {
 public:
  std::vector<RunningApp> runningApplications() override {
    ClientReader reader(entries_);
    if (!reader.open()) return {};
    auto root = reader.rootState();
    return reader.apps(reader.clients(root.clientList), std::nullopt);
  }

  std::optional<RunningApp> runningApplication(pid_t pid) override {
    if (pid <= 0 || !alive(pid)) return std::nullopt;
    ClientReader reader(entries_);
    if (reader.open()) {
      auto root = reader.rootState();
      auto apps = reader.apps(reader.clients(root.clientList), pid);
      if (!apps.empty()) return apps.front();
    }
    // A process before its first window.
    return appFromLaunchedEntry(pid, entries_);
  }

  std::optional<pid_t> frontmostApplication() override {
    ClientReader reader(entries_);
    if (!reader.open()) return std::nullopt;
    auto root = reader.rootState();
    if (!root.active) return std::nullopt;
    auto clients = reader.clients({root.active});
    return clients.front().pid;
  }

  std::vector<WindowInfo> shareableWindows(bool excludeDesktopWindows, bool onScreenOnly) override {
    ClientReader reader(entries_);
    if (!reader.open()) throw WorkspaceError("no display");
    auto root = reader.rootState();
    return windowInfos(reader.clients(frontToBack(root)), excludeDesktopWindows, onScreenOnly);
  }

  // One read of the root's lists and one batch of every window they name.
  AppListing appListing(bool excludeDesktopWindows, bool onScreenOnly) override {
    ClientReader reader(entries_);
    if (!reader.open()) throw WorkspaceError("no display");
    auto root = reader.rootState();
    std::vector<xcb_window_t> order = frontToBack(root);
    std::vector<xcb_window_t> wanted = order;
    std::set<xcb_window_t> seen(order.begin(), order.end());
    for (xcb_window_t w : root.clientList) {
      if (seen.insert(w).second) wanted.push_back(w);
    }
    if (root.active && seen.insert(root.active).second) wanted.push_back(root.active);
    std::vector<Client> all = reader.clients(wanted);
    std::map<xcb_window_t, const Client*> byWindow;
    for (const Client& client : all) byWindow.emplace(client.window, &client);
    auto pick = [&](const std::vector<xcb_window_t>& windows) {
      std::vector<Client> picked;
      picked.reserve(windows.size());
      for (xcb_window_t w : windows) picked.push_back(*byWindow.at(w));
      return picked;
    };
    AppListing listing;
    listing.windows = windowInfos(pick(order), excludeDesktopWindows, onScreenOnly);
    if (root.active) listing.frontmost = byWindow.at(root.active)->pid;
    listing.apps = reader.apps(pick(root.clientList), std::nullopt);
    return listing;
  }

  std::optional<std::vector<Rect>> windowsInFront(std::uint32_t windowId) override {
    ClientReader reader(entries_);
    if (!reader.open()) return std::nullopt;
    auto root = reader.rootState();
    auto it = std::find(root.stacking.begin(), root.stacking.end(), windowId);
    if (it == root.stacking.end()) return std::nullopt;
    std::vector<xcb_window_t> above(it + 1, root.stacking.end());
    std::vector<Rect> covering;
    for (const Client& client : reader.clients(above)) {
      if (!client.exists || !client.viewable || client.layer != kNormalLayer) continue;
      if (client.desktopIndex && root.currentDesktop && *client.desktopIndex != x11::ewmh::kAllDesktops &&
          *client.desktopIndex != *root.currentDesktop) {
        continue;
      }
      covering.push_back(client.outer);
    }
    return covering;
  }

  std::vector<Rect> screens() override {
    Display* display = x11::sharedDisplay();
    if (!display) return {};
    std::vector<Rect> result;
    for (const auto& m : x11::readMonitors(display)) result.push_back(m.bounds);
    return result;
  }

 private:
  DesktopEntries entries_;
};

}  // namespace

std::unique_ptr<Workspace> makeX11Workspace() { return std::make_unique<X11Workspace>(); }

}  // namespace velmiro::platform::workspace
