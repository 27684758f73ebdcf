#include "computer/orvanes/app_window.h"

#include <chrono>
#include <exception>
#include <limits>

#include "base/unicode.h"
#include "computer/orvanes/ax_read.h"
#include "computer/orvanes/control_error.h"
#include "computer/orvanes/own_apps.h"
#include "computer/orvanes/request_budget.h"

namespace velmiro::computer {
namespace {

using platform::workspace::ActivationPolicy;
using platform::workspace::RunningApp;

constexpr int kWindowChecks = 25;
constexpr auto kWindowCheckPause = std::chrono::milliseconds(200);
constexpr double kSmallestWidth = 80;
constexpr double kSmallestHeight = 60;

std::string comparable(const std::string& text) { return normalizeNfc(toLower(normalizeNfc(text))); }

// Whether `prefix` begins `text` and ends on one of its character boundaries.
bool beginsWith(const std::string& text, const std::string& prefix) {
  if (!text.starts_with(prefix)) return false;
  if (prefix.size() == text.size() || prefix.empty()) return true;
  return truncateGraphemes(text, graphemeCount(prefix)) == prefix;
}

std::string entryIdentifier(std::string id) {
  if (id.ends_with(".desktop")) id.resize(id.size() - 8);
  return id;
}

bool ownsWindow(ComputerPlatform* platform, pid_t pid) {
  try {
    for (const auto& w : platform->workspace.shareableWindows(true, false)) {
      if (w.ownerPid == pid) return true;
    }
  } catch (const platform::workspace::WorkspaceError&) {
  }
  return false;
}

double area(const platform::Rect& r) { return r.standardWidth() * r.standardHeight(); }

}  // namespace

std::optional<RunningApp> findApp(const std::string& query, platform::workspace::Workspace& workspace) {
  std::string wanted = comparable(query);
  std::vector<RunningApp> candidates;
  for (auto& app : workspace.runningApplications()) {
    if (!app.terminated && app.activationPolicy == ActivationPolicy::regular) candidates.push_back(app);
  }
  for (const auto& app : candidates) {
    if (app.bundleIdentifier && comparable(*app.bundleIdentifier) == wanted) return app;
  }
  for (const auto& app : candidates) {
    if (app.localizedName && comparable(*app.localizedName) == wanted) return app;
  }
  for (const auto& app : candidates) {
    if (beginsWith(comparable(app.localizedName.value_or("")), wanted)) return app;
  }
  return std::nullopt;
}

void keepFocus(ComputerPlatform* platform, std::optional<std::uint32_t> previous, pid_t pid) {
  if (!previous || pid <= 0) return;
  auto active = platform->launcher.activeWindow();
  if (!active || *active == *previous) return;
  if (platform->workspace.frontmostApplication() == pid) platform->launcher.activateWindow(*previous);
}

Task<RunningApp> launchInBackground(std::string name, ComputerPlatform* platform) {
  auto entry = platform->launcher.findEntry(name);
  if (!entry) {
    throw fail("app_not_found",
               "No running or installed app has that name or bundle id. Use operation apps to list "
               "running apps.");
  }
  auto previous = platform->launcher.activeWindow();
  pid_t pid = co_await platform->launcher.launch(*entry);
  std::string identifier = entryIdentifier(*entry);
  for (int check = 0; check < kWindowChecks && !outOfTime(*platform); ++check) {
    // A launcher that forks leaves the window to another process: the app
    // whose identifier is the entry's.
    if (pid <= 0 || !ownsWindow(platform, pid)) {
      for (const auto& app : platform->workspace.runningApplications()) {
        if (app.bundleIdentifier == identifier && !app.terminated && ownsWindow(platform, app.pid)) {
          pid = app.pid;
          break;
        }
      }
    }
    keepFocus(platform, previous, pid);
    if (pid > 0 && !axWindows(*platform->accessibility.applicationElement(pid)).empty()) break;
    co_await sleepFor(kWindowCheckPause);
    if (check == kWindowChecks - 1) keepFocus(platform, previous, pid);
  }
  keepFocus(platform, previous, pid);
  std::optional<RunningApp> app;
  if (pid > 0) app = platform->workspace.runningApplication(pid);
  if (!app) {
    // Started but gone already, or never known: the resolution says so.
    RunningApp gone;
    gone.pid = pid;
    gone.terminated = true;
    co_return gone;
  }
  co_return *app;
}

AppWindow resolveWindow(ComputerPlatform* platform, pid_t pid, std::optional<std::uint32_t> windowId) {
  // The windows are read before the app: an app whose first window is listed
  // between the two reads would otherwise keep the name of a process without
  // windows ("mousepad", not its entry's "Mousepad") beside that very window.
  // A closed app still answers before an unreadable window list.
  std::vector<platform::workspace::WindowInfo> windows;
  std::exception_ptr unreadable;
  try {
    windows = platform->workspace.shareableWindows(true, false);
  } catch (const platform::workspace::WorkspaceError&) {
    unreadable = std::current_exception();
  }
  auto app = platform->workspace.runningApplication(pid);
  if (!app || app->terminated) throw fail("app_closed", "That app is no longer running. Observe it again.");
  refuseOwnApp(pid);
  if (unreadable) std::rethrow_exception(unreadable);
  std::vector<platform::workspace::WindowInfo> candidates;
  for (auto& w : windows) {
    if (w.ownerPid != pid || w.layer != 0) continue;
    if (!(w.frame.standardWidth() >= kSmallestWidth) || !(w.frame.standardHeight() >= kSmallestHeight)) continue;
    candidates.push_back(w);
  }
  if (candidates.empty()) {
    throw fail("window_unavailable",
               "That app has no open window. Use the app's menu (operation menu) or ask the person to "
               "open one.");
  }
  const platform::workspace::WindowInfo* chosen = nullptr;
  if (windowId) {
    for (const auto& w : candidates) {
      if (w.windowId == *windowId) {
        chosen = &w;
        break;
      }
    }
  }
  auto largest = [&](bool onScreenOnly) -> const platform::workspace::WindowInfo* {
    const platform::workspace::WindowInfo* best = nullptr;
    for (const auto& w : candidates) {
      if (onScreenOnly && !w.onScreen) continue;
      if (!best || area(w.frame) > area(best->frame)) best = &w;
    }
    return best;
  };
  // A dialog the app shows (its Save dialog over the document window) is what
  // the app waits on: the frontmost one on screen comes before any larger
  // window of the app.
  if (!chosen && !windowId) {
    for (const auto& w : candidates) {
      if (w.onScreen && w.dialog) {
        chosen = &w;
        break;
      }
    }
  }
  if (!chosen) chosen = largest(true);
  if (!chosen) chosen = largest(false);
  if (windowId && chosen->windowId != *windowId) {
    throw fail("desktop_changed", "That window closed. Observe the app again.");
  }

  auto appElement = platform->accessibility.applicationElement(pid);
  enableAccessibilityTree(*appElement);
  auto axWindowList = axWindows(*appElement);
  ax::ElementRef matched;
  for (const auto& w : axWindowList) {
    if (axWindowID(platform->accessibility, *w) == chosen->windowId) {
      matched = w;
      break;
    }
  }
  if (!matched) {
    for (const auto& w : axWindowList) {
      for (const auto& sheet : axSheets(*w)) {
        if (axWindowID(platform->accessibility, *sheet) == chosen->windowId) {
          matched = w;
          break;
        }
      }
      if (matched) break;
    }
  }
  // Where window numbers exist, a window none of whose accessibility windows
  // has its number is not guessed at by frame: a dialog over its main window
  // would get the main window's elements.
  bool numbered = platform->accessibility.windowNumberGetter().has_value();
  if (!matched && !axWindowList.empty() && numbered) {
    return AppWindow{*app, appElement, appElement, false, chosen->frame, chosen->windowId, *chosen};
  }
  if (!matched && !axWindowList.empty()) {
    double best = std::numeric_limits<double>::infinity();
    const platform::Rect& f = chosen->frame;
    for (const auto& w : axWindowList) {
      platform::Rect r = axFrame(*w).value_or(platform::Rect{});
      double distance = std::abs(r.minX() - f.minX()) + std::abs(r.minY() - f.minY()) +
                        std::abs(r.standardWidth() - f.standardWidth());
      if (distance < best) {
        best = distance;
        matched = w;
      }
    }
    if (!matched) matched = axWindowList.front();  // every distance was not a number
  }
  if (!matched) matched = appElement;
  return AppWindow{*app, appElement, matched, true, chosen->frame, chosen->windowId, *chosen};
}

}  // namespace velmiro::computer
