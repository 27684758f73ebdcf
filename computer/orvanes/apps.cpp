// The "apps" operation and the session check every app operation makes first.
#include <unistd.h>

#include <limits>

#include "base/unicode.h"
#include "computer/orvanes/ax_read.h"
#include "computer/orvanes/control_error.h"
#include "computer/orvanes/handlers.h"

namespace velmiro::computer {
namespace {

constexpr std::size_t kAppLimit = 60;
constexpr std::size_t kWindowLimit = 8;
constexpr double kSmallestWidth = 80;
constexpr double kSmallestHeight = 60;

// Unicode's White_Space characters: what the trimming of clip() removes.
bool whiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::optional<std::optional<std::string>> quickClip(const std::optional<std::string>& text, std::size_t limit) {
  if (!text) return std::optional<std::string>();
  if (!isValidUtf8(*text)) return std::nullopt;
  // The code points, with the byte offset where each starts.
  std::vector<std::pair<char32_t, std::size_t>> points;
  const auto* s = reinterpret_cast<const unsigned char*>(text->data());
  for (std::size_t i = 0; i < text->size();) {
    unsigned char b = s[i];
    std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? b : b & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (s[i + k] & 0x3F);
    points.emplace_back(c, i);
    i += length;
  }
  std::size_t first = 0;
  std::size_t end = points.size();
  while (first < end && whiteSpace(points[first].first)) ++first;
  while (end > first && whiteSpace(points[end - 1].first)) --end;
  if (first == end) return std::optional<std::string>();
  // More code points than the limit may still be fewer characters as a reader
  // sees them: only the grapheme rules can tell.
  if (end - first > limit) return std::nullopt;
  std::size_t from = points[first].second;
  std::size_t to = end < points.size() ? points[end].second : text->size();
  return std::optional<std::string>(text->substr(from, to - from));
}

std::optional<std::optional<std::string>> quickClipShown(const std::optional<std::string>& title,
                                                         std::size_t limit) {
  auto trimmed = quickClip(title, std::numeric_limits<std::size_t>::max() - 1);
  if (!trimmed || !*trimmed) return trimmed;
  return quickClip(escapeInvisible(**trimmed), limit);
}

void consoleSession(platform::session::Session& session) {
  auto unavailable = [] {
    return fail("session_unavailable",
                "Unlock this computer and use its active desktop before computer control.");
  };
  auto current = session.currentSession();
  if (!current) throw unavailable();
  if (current->onConsole != true) throw unavailable();
  if (!current->userId) throw unavailable();
  if (*current->userId != static_cast<std::uint32_t>(getuid())) throw unavailable();
}

Json appList(platform::session::Session& session, platform::workspace::Workspace& workspace,
                       TitleClip clipTitle, TitleClip clipShownTitle) {
  using platform::workspace::ActivationPolicy;
  consoleSession(session);
  if (!session.screenCaptureAccess()) {
    throw fail("screen_recording_denied", "Allow Screen Recording in Velmiro's computer setup.");
  }
  // One read of the windows, the frontmost app and the apps. A failure of the
  // window list is a platform error: the entry answers it as
  // native_control_failed.
  auto listing = workspace.appListing(true, false);
  const auto& windows = listing.windows;
  std::optional<pid_t> frontmost = listing.frontmost;

  Json entries = Json::array();
  for (const auto& app : listing.apps) {
    if (entries.size() >= kAppLimit) break;
    if (app.terminated || app.activationPolicy != ActivationPolicy::regular) continue;
    Json windowEntries = Json::array();
    for (const auto& window : windows) {
      if (windowEntries.size() >= kWindowLimit) break;
      if (window.ownerPid != app.pid || window.layer != 0) continue;
      // Comparisons with a value that is not a number fail.
      if (!(window.frame.standardWidth() >= kSmallestWidth) ||
          !(window.frame.standardHeight() >= kSmallestHeight)) {
        continue;
      }
      Json entry{{"window_id", window.windowId}, {"on_screen", window.onScreen}};
      // A title with control or reordering characters is shown with them escaped.
      bool plain = !window.title || escapeInvisible(*window.title) == *window.title;
      if (auto title = plain ? clipTitle(window.title) : clipShownTitle(window.title)) entry["title"] = *title;
      windowEntries.push_back(std::move(entry));
    }
    Json entry{{"name", app.localizedName.value_or("")},
                         {"bundle_id", app.bundleIdentifier.value_or("")},
                         {"frontmost", frontmost && *frontmost == app.pid},
                         {"windows", std::move(windowEntries)}};
    if (app.hidden) entry["hidden"] = true;
    entries.push_back(std::move(entry));
  }
  return Json{{"apps", std::move(entries)}};
}

}  // namespace velmiro::computer
