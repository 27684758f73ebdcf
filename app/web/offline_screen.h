// The page shown instead of an error when the first load fails because the
// computer is offline, and the new-chat call of the page.
#pragma once

#include <functional>
#include <string>

#include "platform/web/web.h"
#include "shared/web_origin.h"

namespace velmiro {

namespace OfflineScreen {
// The URL-loading codes that mean the network is unavailable.
inline constexpr int kOfflineErrorCodes[] = {-1009, -1005, -1004, -1003, -1006, -1001, -1020, -1018, -1019};
// True when the failure means the network is unavailable.
bool isOffline(const platform::NavigationError& error);
// The self-contained offline page: it probes the origin and reloads itself
// once the network is back.
extern const std::string html;
}  // namespace OfflineScreen

namespace NewChat {
extern const char* const script;
// Asks the page to start a new chat in place; reloads the home page (through
// `reload`) when the page is elsewhere or cannot.
void open(platform::WebView& webView, const WebOrigin& origin, std::function<bool()> isCurrent,
          std::function<void()> reload);
}  // namespace NewChat

}  // namespace velmiro
