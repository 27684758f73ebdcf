#include "shared/mac_app_configuration.h"

#include <algorithm>
#include <velmiro/build_settings.h>

#include "shared/link_text.h"
#include "shared/mac_app_error.h"
#include "shared/web_app_contract.h"

namespace velmiro {

using link_text::startsWith;
using link_text::trimmedPath;

namespace {

bool contains(const std::vector<std::string>& hosts, std::string_view host) {
  return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

bool isOneOf(std::string_view value, std::string_view a, std::string_view b) {
  return value == a || value == b;
}

bool hasNoUserPasswordOrPort(const Url& url) {
  return !url.user() && !url.password() && !url.port();
}

}  // namespace

const std::vector<std::string>& productionHosts() {
  static const std::vector<std::string> hosts = [] {
    std::vector<std::string> result;
    std::optional<Url> home = Url::parse(build_settings::kProductionWebOrigin);
    if (home && home->host()) result.push_back(lowercasedForOrigin(*home->host()));
    result.push_back(lowercasedForOrigin(build_settings::kMakerDomain));
    return result;
  }();
  return hosts;
}

const std::vector<std::string>& aliasHosts() {
  static const std::vector<std::string> hosts = [] {
    std::vector<std::string> result;
    for (std::string_view domain : {build_settings::kAliasDomain1, build_settings::kAliasDomain2}) {
      std::string bare = lowercasedForOrigin(domain);
      result.push_back(bare);
      result.push_back("www." + bare);
    }
    return result;
  }();
  return hosts;
}

MacAppConfiguration MacAppConfiguration::resolve() {
  return resolve(build_settings::kProductionWebOrigin);
}

MacAppConfiguration MacAppConfiguration::resolve(std::string_view productionWebOrigin) {
  std::optional<Url> home = Url::parse(productionWebOrigin);
  std::optional<WebOrigin> origin = WebOrigin::from(home);
  if (!origin) {
    throw MacAppError::message("Velmiro can't start because its web app address is not valid.");
  }
  return MacAppConfiguration(std::move(*home), std::move(*origin));
}

bool MacAppConfiguration::isAuthenticationStart(const Url& url) const {
  if (!origin_.matches(url)) return false;
  std::optional<std::string> path = trimmedPath(url);
  if (!path) return false;
  return startsWith(*path, WebAppContract::nativeSignInStartPrefix) ||
         *path == WebAppContract::nativeSignOutPath;
}

std::optional<Url> MacAppConfiguration::authenticationReturn(const Url& url) const {
  if (lowercasedForOrigin(url.scheme()) != "orvanes-quelt") return std::nullopt;
  if (!url.host() || lowercasedForOrigin(*url.host()) != "oauth") return std::nullopt;
  if (!hasNoUserPasswordOrPort(url)) return std::nullopt;
  std::optional<std::string> path = trimmedPath(url);
  // The encoded path is checked as well: "//" must never reach home's path.
  if (!path || startsWith(*path, "//") || startsWith(url.percentEncodedPath(), "//")) {
    return std::nullopt;
  }
  Url::Components components = home_.components();
  components.percentEncodedPath = url.percentEncodedPath().empty() ? "/" : url.percentEncodedPath();
  components.percentEncodedQuery = url.percentEncodedQuery();
  components.percentEncodedFragment = url.percentEncodedFragment();
  return Url::fromComponents(components);
}

std::optional<Url> MacAppConfiguration::chatLink(const Url& url) const {
  if (std::optional<Url> room = productionRoomLink(url)) return room;
  if (origin_.matches(url)) return url;
  if (!isOneOf(lowercasedForOrigin(url.scheme()), "orvanes", "orvanes-quelt")) return std::nullopt;
  if (!url.host() || lowercasedForOrigin(*url.host()) != "chat") return std::nullopt;
  if (!hasNoUserPasswordOrPort(url)) return std::nullopt;
  std::optional<std::string> path = trimmedPath(url);
  if (!path || path->empty()) return std::nullopt;
  std::string identifier = path->substr(1);
  if (!link_text::isUuid(identifier)) return std::nullopt;

  Url::Components components = home_.components();
  std::string base = components.percentEncodedPath;
  if (!base.empty() && base.back() == '/') base.pop_back();
  components.percentEncodedPath = base + "/" + std::string(WebAppContract::chatPagePrefix) + identifier;
  components.percentEncodedQuery = url.percentEncodedQuery();
  components.percentEncodedFragment = url.percentEncodedFragment();
  return Url::fromComponents(components);
}

std::optional<Url> MacAppConfiguration::productionRoomLink(const Url& url) const {
  const std::vector<std::string>& production = productionHosts();
  if (origin_.scheme() != "https" || origin_.port() != 443 || !contains(production, origin_.host())) {
    return std::nullopt;
  }
  std::optional<WebOrigin> linkOrigin = WebOrigin::from(url);
  if (!linkOrigin || linkOrigin->scheme() != "https" || linkOrigin->port() != 443) return std::nullopt;
  if (!contains(production, linkOrigin->host()) && !contains(aliasHosts(), linkOrigin->host())) {
    return std::nullopt;
  }

  Url::Components components = url.components();
  const std::string& path = components.percentEncodedPath;
  bool isRoomPath =
      std::any_of(WebAppContract::roomPathPrefixes.begin(), WebAppContract::roomPathPrefixes.end(),
                  [&](std::string_view prefix) { return startsWith(path, prefix); }) ||
      std::find(WebAppContract::roomExactPaths.begin(), WebAppContract::roomExactPaths.end(), path) !=
          WebAppContract::roomExactPaths.end();
  if (!isRoomPath) return std::nullopt;
  if (startsWith(path, WebAppContract::shortJoinPrefix)) {
    components.percentEncodedPath =
        std::string(WebAppContract::joinPrefix) + path.substr(WebAppContract::shortJoinPrefix.size());
  }
  components.scheme = origin_.scheme();
  components.host = origin_.host();
  components.port = home_.port();
  return Url::fromComponents(components);
}

Url MacAppConfiguration::recoveryURL(const std::optional<Url>& failedURL,
                                     const std::optional<Url>& currentURL) const {
  if (failedURL && origin_.matches(failedURL)) return *failedURL;
  if (currentURL && origin_.matches(currentURL)) return *currentURL;
  return home_;
}

}  // namespace velmiro
