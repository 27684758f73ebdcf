// Proving the web app's signed-in account over HTTP with the web view's own
// cookies, before the connection is told which account and devices it serves.
//
// Each check reads the cookie store, fingerprints the multi-account cookie (the
// "account jar digest"), fetches the device list and, with a jar cookie, the
// accounts roster, and finally checks that the sign-in cookies did not change
// meanwhile. Everything runs on the main executor; a caller's `isCurrent` says
// when it no longer wants the result, and the checks give up at their next
// checkpoint.
//
// Errors: TandemryError "cancelled" or "account_unverified", FailureError
// (temporarilyUnavailable: 429, 5xx, cookies changed, stale at the end), and
// UrlLoadingError for transport failures (the HTTP client's kinds in the URL
// loading numbering).
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/connection/computer_account_policy.h"
#include "base/crypto.h"
#include "base/json.h"
#include "base/task.h"
#include "platform/cookies/cookie.h"
#include "platform/http/http_client.h"
#include "platform/web/cookie_store.h"
#include "shared/web_origin.h"

namespace velmiro::ComputerAccountVerification {

using IsCurrent = std::function<bool()>;
using Cookies = std::vector<platform::HttpCookie>;

enum class Failure { temporarilyUnavailable };

class FailureError : public std::runtime_error {
 public:
  explicit FailureError(Failure failure = Failure::temporarilyUnavailable)
      : std::runtime_error("the account check did not finish"), failure_(failure) {}
  Failure failure() const { return failure_; }

 private:
  Failure failure_;
};

struct Proof {
  std::string userID;
  std::vector<std::string> deviceIDs;
  std::optional<std::vector<std::string>> signedInUserIDs;
  std::optional<Sha256Digest> jar;
  std::string token;

  // {"userId", "deviceIds", "verified": true, "revocationToken"} and
  // "signedInUserIds" when the roster was read.
  Json params() const;
  bool operator==(const Proof&) const = default;
};

inline constexpr std::size_t rosterLimit = 1048576;
inline constexpr auto requestTimeout = std::chrono::seconds(20);

// Every cookie of the store, in its order.
Task<Cookies> cookies(std::shared_ptr<platform::HttpCookieStore> store);
// SHA-256 of the sorted non-empty "orvanes_account_jar" values that apply to the
// accounts URL, joined by NUL; none without such a cookie.
std::optional<Sha256Digest> jar(const Cookies& cookies, const WebOrigin& origin);
// The sorted "name=value" of the sign-in cookies that apply to the accounts or
// devices URL.
std::vector<std::string> auth(const Cookies& cookies, const WebOrigin& origin);
// The accounts URL: "/api/user/accounts" against the devices URL.
std::optional<Url> accountsURL(const Url& devicesURL);

Task<std::vector<std::string>> fetch(Url url, Cookies cookies, IsCurrent isCurrent);
Task<ComputerAccountPolicy::SignedInUsers> roster(Url url, Cookies cookies, IsCurrent isCurrent);
Task<Proof> verify(std::string userID, std::string token, WebOrigin origin,
                   std::shared_ptr<platform::HttpCookieStore> store, IsCurrent isCurrent);

// Worth retrying: temporarilyUnavailable, and transport failures that may pass
// (time-outs, host not found or unreachable, connection lost, offline, ...).
bool isTransient(std::exception_ptr error);

}  // namespace velmiro::ComputerAccountVerification
