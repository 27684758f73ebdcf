// The "apps" operation and the session check every app operation makes first.
#include <unistd.h>

#include "computer/computer/ax_read.h"
#include "computer/computer/control_error.h"
#include "computer/computer/handlers.h"

namespace velmiro::computer {
namespace {

constexpr std::size_t kAppLimit = 60;
constexpr std::size_t kWindowLimit = 8;
constexpr double kSmallestWidth = 80;
constexpr double kSmallestHeight = 60;

}  // namespace

void consoleSession(platform::session::Session& session) {
  auto unavailable = [] {
    return fail("session_unavailable",
                "Unlock the Mac and use its active desktop before computer control.");
  };
  auto current = session.currentSession();
  if (!current) throw unavailable();
  if (current->onConsole != true) throw unavailable();
  if (!current->userId) throw unavailable();
  if (*current->userId != static_cast<std::uint32_t>(getuid())) throw unavailable();
}

nlohmann::json appList(platform::session::Session& session, platform::workspace::Workspace& workspace) {
  using platform::workspace::ActivationPolicy;
  consoleSession(session);
  if (!session.screenCaptureAccess()) {
    throw fail("screen_recording_denied", "Allow Screen Recording in the Mac app's computer setup.");
  }
  // One read of the windows, the frontmost app and the apps. A failure of the
  // window list is a platform error: the entry answers it as
  // native_control_failed.
  auto listing = workspace.appListing(true, false);
  const auto& windows = listing.windows;
  std::optional<pid_t> frontmost = listing.frontmost;

  nlohmann::json entries = nlohmann::json::array();
  for (const auto& app : listing.apps) {
    if (entries.size() >= kAppLimit) break;
    if (app.terminated || app.activationPolicy != ActivationPolicy::regular) continue;
    nlohmann::json windowEntries = nlohmann::json::array();
    for (const auto& window : windows) {
      if (windowEntries.size() >= kWindowLimit) break;
      if (window.ownerPid != app.pid || window.layer != 0) continue;
      // Comparisons with a value that is not a number fail.
      if (!(window.frame.standardWidth() >= kSmallestWidth) ||
          !(window.frame.standardHeight() >= kSmallestHeight)) {
        continue;
      }
      nlohmann::json entry{{"window_id", window.windowId}, {"on_screen", window.onScreen}};
      if (auto title = clip(window.title)) entry["title"] = *title;
      windowEntries.push_back(std::move(entry));
    }
    nlohmann::json entry{{"name", app.localizedName.value_or("")},
                         {"bundle_id", app.bundleIdentifier.value_or("")},
                         {"frontmost", frontmost && *frontmost == app.pid},
                         {"windows", std::move(windowEntries)}};
    if (app.hidden) entry["hidden"] = true;
    entries.push_back(std::move(entry));
  }
  return nlohmann::json{{"apps", std::move(entries)}};
}

Task<nlohmann::json> listApps(ComputerPlatform* platform) {
  co_return appList(platform->session, platform->workspace);
}

}  // namespace velmiro::computer
