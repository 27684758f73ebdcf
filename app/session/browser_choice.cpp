#include "app/session/browser_choice.h"

#include <algorithm>
#include <set>

#include "base/unicode.h"
#include "velmiro/build_settings.h"

namespace velmiro {

namespace {

std::string lastComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string withoutExtension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

Task<void> openIn(Url url, std::string application, platform::ApplicationRegistry* registry) {
  auto opening = registry->open(url, application);
  co_await std::move(opening);
}

}  // namespace

std::vector<BrowserChoice> BrowserChoice::available(const Url& url) {
  return available(url, platform::systemApplicationRegistry(), build_settings::kAppIdentifier);
}

std::vector<BrowserChoice> BrowserChoice::available(const Url& url, platform::ApplicationRegistry& registry,
                                                    std::string_view ownIdentifier) {
  auto defaultApp = registry.defaultApplication(url);
  std::vector<std::string> sorted = registry.applications(url);
  // By file name, code point by code point after canonical normalization
  // (UTF-8 byte order is code point order); stable for equal names.
  std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    return normalizeNfc(lastComponent(a)) < normalizeNfc(lastComponent(b));
  });

  std::vector<std::string> candidates;
  if (defaultApp) candidates.push_back(*defaultApp);
  candidates.insert(candidates.end(), sorted.begin(), sorted.end());

  std::optional<std::string> resolvedDefault;
  if (defaultApp) resolvedDefault = registry.resolveLinks(*defaultApp);

  std::vector<BrowserChoice> choices;
  std::set<std::string> seen;
  for (const auto& candidate : candidates) {
    std::string resolved = registry.resolveLinks(candidate);
    if (!seen.insert(resolved).second) continue;
    auto info = registry.read(resolved);
    if (!info) continue;
    if (info->identifier && *info->identifier == ownIdentifier) continue;
    std::string name = info->name ? *info->name : withoutExtension(lastComponent(resolved));
    choices.push_back({std::move(name), resolved, resolvedDefault && *resolvedDefault == resolved});
  }
  return choices;
}

Task<void> BrowserChoice::open(Url url, platform::ApplicationRegistry& registry) const {
  return openIn(std::move(url), application, &registry);
}

}  // namespace velmiro
