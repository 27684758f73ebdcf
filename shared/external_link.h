// Which URLs the app may hand to the system to open outside its window.
#pragma once

#include <optional>
#include <string>

#include "base/url.h"
#include "shared/web_origin.h"

namespace velmiro {

namespace ExternalLink {
// The URL to hand to the system, or none when it must not leave the app. Web,
// mail, telephone and message links always pass; a coding agent's session link
// passes, rebuilt, only for a trusted click.
std::optional<Url> target(const Url& url, bool trustedClick);
}  // namespace ExternalLink

namespace AgentSessionLink {
// The exact rebuilt form of a coding agent's session link
// ("claude://resume?session=<id>" or "codex://threads/<id>", id lower-cased),
// or none.
std::optional<Url> validated(const std::optional<Url>& url);
}  // namespace AgentSessionLink

// What the web view tells of a navigation, as far as the trusted-click rule
// reads it. The web layer fills it from its own navigation action.
struct NavigationActionInfo {
  enum class Type { linkActivated, formSubmitted, backForward, reload, formResubmitted, other };
  struct Frame {
    bool isMainFrame = false;
    // The frame's security origin as the web view reports it (port 0: default).
    std::string scheme;
    std::string host;
    int port = 0;
  };
  Type type = Type::other;
  std::optional<Frame> targetFrame;  // none for a navigation into a new window
  std::optional<Frame> sourceFrame;
};

// A real click on a link in the app's own top-level page that navigates the
// top-level page.
bool isTrustedClick(const NavigationActionInfo& action, const WebOrigin& origin);

}  // namespace velmiro
