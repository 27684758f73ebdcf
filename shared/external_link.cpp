#include "shared/external_link.h"

#include <array>
#include <string>
#include <string_view>

#include <glib.h>

#include "shared/link_text.h"

namespace velmiro {

namespace {

constexpr std::array<std::string_view, 5> kAlwaysAllowedSchemes = {"https", "http", "mailto", "tel",
                                                                   "sms"};

// A session identifier: the whole text in the UUID form, written out lower-cased.
std::optional<std::string> session(const std::optional<std::string>& text) {
  if (!text || !link_text::isUuid(*text)) return std::nullopt;
  std::string lowered = *text;
  for (char& c : lowered) c = static_cast<char>(g_ascii_tolower(c));
  return lowered;
}

}  // namespace

std::optional<Url> ExternalLink::target(const Url& url, bool trustedClick) {
  std::string scheme = lowercasedForOrigin(url.scheme());
  for (std::string_view allowed : kAlwaysAllowedSchemes) {
    if (scheme == allowed) return url;
  }
  if (trustedClick) return AgentSessionLink::validated(url);
  return std::nullopt;
}

std::optional<Url> AgentSessionLink::validated(const std::optional<Url>& url) {
  if (!url) return std::nullopt;
  if (url->user() || url->password() || url->port() || url->percentEncodedFragment()) {
    return std::nullopt;
  }
  std::string scheme = lowercasedForOrigin(url->scheme());
  std::string host = url->host() ? lowercasedForOrigin(*url->host()) : std::string();
  std::optional<std::string> path = url->path();
  if (!path) return std::nullopt;

  if (scheme == "claude" && host == "resume") {
    if (!path->empty() && *path != "/") return std::nullopt;
    if (!url->percentEncodedQuery()) return std::nullopt;
    std::vector<QueryItem> items = url->queryItems();
    if (items.size() != 1 || items[0].name != "session") return std::nullopt;
    std::optional<std::string> identifier = session(items[0].value);
    if (!identifier) return std::nullopt;
    return Url::parse("claude://resume?session=" + *identifier);
  }
  if (scheme == "codex" && host == "threads") {
    if (url->percentEncodedQuery()) return std::nullopt;
    if (!link_text::startsWith(*path, "/")) return std::nullopt;
    std::optional<std::string> identifier = session(path->substr(1));
    if (!identifier) return std::nullopt;
    return Url::parse("codex://threads/" + *identifier);
  }
  return std::nullopt;
}

bool isTrustedClick(const NavigationActionInfo& action, const WebOrigin& origin) {
  if (action.type != NavigationActionInfo::Type::linkActivated) return false;
  if (!action.targetFrame || !action.targetFrame->isMainFrame) return false;
  if (!action.sourceFrame || !action.sourceFrame->isMainFrame) return false;
  const NavigationActionInfo::Frame& source = *action.sourceFrame;
  return origin.matches(source.scheme, source.host, source.port);
}

}  // namespace velmiro
