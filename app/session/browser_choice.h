// The browsers that can open the sign-in page: the default first, the rest in
// a stable order, each application once, never this app itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/task.h"
#include "base/url.h"
#include "platform/app_registry/application_registry.h"

namespace velmiro {

struct BrowserChoice {
  std::string name;
  // The application's path, symbolic links resolved.
  std::string application;
  bool isDefault = false;

  bool operator==(const BrowserChoice&) const = default;

  // The applications that open `url`. Never fails: unreadable applications
  // are left out, and none at all gives an empty list.
  static std::vector<BrowserChoice> available(const Url& url);
  // The same from a given registry, leaving out the app with `ownIdentifier`.
  static std::vector<BrowserChoice> available(const Url& url, platform::ApplicationRegistry& registry,
                                              std::string_view ownIdentifier);

  // Opens the URL in this choice's application and brings it to the front.
  // Throws the registry's error.
  Task<void> open(Url url, platform::ApplicationRegistry& registry = platform::systemApplicationRegistry()) const;
};

}  // namespace velmiro
