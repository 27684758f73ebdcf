// The account checks' rules that need no network and no state: the device-list
// URL, which cookie goes to which URL, and how the two answers of the service
// (the device list and the accounts roster) are judged. Every broken rule of an
// answer is the one error TandemryError "account_unverified".
//
// The account requests never follow a redirect (a 3xx answer is judged as the
// answer). That needs nothing here: the platform HTTP client never follows one.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"
#include "platform/cookies/cookie.h"
#include "shared/web_origin.h"

namespace velmiro::ComputerAccountPolicy {

// The largest device-list answer accepted, in bytes.
inline constexpr std::size_t responseLimit = 65536;

// "<scheme>://<host>:<port>/api/kovrel/devices?expected_user_id=<id>", the port
// always written; none for an empty id or one over 128 UTF-8 bytes.
std::optional<Url> endpoint(const WebOrigin& origin, std::string_view userID);

// Whether the cookie goes with a request to `url` at `now`. Expiry, secure, the
// domain (".d" for d and its subdomains, "d" for d alone) and the path prefix
// count; HttpOnly and SameSite do not.
bool applicable(const platform::HttpCookie& cookie, const Url& url, platform::HttpCookie::WallClock::time_point now);

struct SignedInUsers {
  std::string current;
  std::vector<std::string> ids;  // roster order
  bool operator==(const SignedInUsers&) const = default;
};

// The accounts roster: 1 to 16 distinct rows, exactly the first current row's id
// flagged current, ids of 1 to 128 of [a-zA-Z0-9_-].
SignedInUsers signedInUsers(std::string_view body);

// The device list: at most responseLimit bytes, "success" true, at most 500
// "devices" each with a string "id" of 1 to 128 of [A-Za-z0-9_-] (one final line
// feed allowed). Duplicates removed, ascending.
std::vector<std::string> deviceIDs(std::string_view body);

}  // namespace velmiro::ComputerAccountPolicy
