// The app's configuration: the web app's home URL and its origin, and the
// rules that decide which links belong to the app and where they lead.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"
#include "shared/web_origin.h"

namespace velmiro {

class MacAppConfiguration {
 public:
  MacAppConfiguration(Url home, WebOrigin origin)
      : home_(std::move(home)), origin_(std::move(origin)) {}

  // The configuration of this build: home is the production web origin.
  // Throws MacAppError when that setting is not an http or https origin.
  static MacAppConfiguration resolve();
  // The same, from the given setting text.
  static MacAppConfiguration resolve(std::string_view productionWebOrigin);

  const Url& home() const { return home_; }
  const WebOrigin& origin() const { return origin_; }

  // A sign-in start or sign-out URL of the web app on the app's origin.
  bool isAuthenticationStart(const Url& url) const;
  // The in-app sign-in return URL mapped onto home; none for anything else.
  std::optional<Url> authenticationReturn(const Url& url) const;
  // The in-app URL for a link that opens in the app: a production room link,
  // a same-origin link or a chat deep link; none for anything else.
  std::optional<Url> chatLink(const Url& url) const;
  // A room link of the production and alias hosts re-homed onto the app's origin.
  std::optional<Url> productionRoomLink(const Url& url) const;
  // What to retry after a page failure: the failed URL, else the current URL,
  // when on the app's origin; else home.
  Url recoveryURL(const std::optional<Url>& failedURL, const std::optional<Url>& currentURL) const;

 private:
  Url home_;
  WebOrigin origin_;
};

// The two production hosts: the production web origin's host and the maker's
// bare domain (lower case).
const std::vector<std::string>& productionHosts();
// The four alias hosts: each further domain bare and with "www." (lower case).
const std::vector<std::string>& aliasHosts();

}  // namespace velmiro
