#include "app/connection/computer_account_verification.h"

#include <algorithm>

#include "app/connection/tandemry_diagnostics.h"
#include "app/connection/tandemry_error.h"

namespace velmiro::ComputerAccountVerification {

namespace {

using WallClock = platform::HttpCookie::WallClock;

std::optional<Url> currentDevicesURL(const WebOrigin& origin) {
  return ComputerAccountPolicy::endpoint(origin, "current");
}

bool inSnapshot(const std::string& name) {
  return name.find("session_token") != std::string::npos || name == "impersonate_user_sub" ||
         name == "orvanes_account_jar";
}

// The HTTP client's failure kinds in the URL loading numbering.
UrlLoadingError loadingError(const platform::HttpError& e) {
  switch (e.kind()) {
    case platform::HttpError::Kind::timedOut:
      return UrlLoadingError(-1001, e.what());
    case platform::HttpError::Kind::cannotConnect:
      return UrlLoadingError(-1004, e.what());
    case platform::HttpError::Kind::connectionLost:
      return UrlLoadingError(-1005, e.what());
    case platform::HttpError::Kind::secureConnectionFailed:
      return UrlLoadingError(-1200, e.what());
    case platform::HttpError::Kind::other:
      break;
  }
  return UrlLoadingError(-1, e.what());
}

Task<std::string> fetchData(Url url, Cookies cookies, std::size_t limit, IsCurrent isCurrent) {
  if (!isCurrent()) throw TandemryError::cancelled();
  platform::HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.headers.push_back({"Accept", "application/json"});
  auto now = WallClock::now();
  Cookies applying;
  for (const auto& c : cookies) {
    if (ComputerAccountPolicy::applicable(c, url, now)) applying.push_back(c);
  }
  if (!applying.empty()) request.headers.push_back({"Cookie", platform::cookieHeaderValue(applying)});
  request.idleTimeout = requestTimeout;
  request.totalTimeout = requestTimeout;
  auto started = WallClock::now();

  std::unique_ptr<platform::HttpResponse> response;
  std::exception_ptr failure;
  try {
    response = co_await platform::systemHttpClient().send(request);
  } catch (const platform::HttpError& e) {
    failure = std::make_exception_ptr(loadingError(e));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    TandemryDiagnostics::record("account_http", "none", TandemryDiagnostics::code(failure), started, 0);
    std::rethrow_exception(failure);
  }
  int status = response->status();
  TandemryDiagnostics::record("account_http", "none", "ok", started, status);
  if (!isCurrent()) throw TandemryError::cancelled();
  bool sameURL = response->url() == url;
  if (sameURL && (status == 429 || (status >= 500 && status <= 599))) throw FailureError();
  auto announced = response->contentLength();
  if (status != 200 || !sameURL || (announced && *announced >= 0 && static_cast<std::uint64_t>(*announced) > limit)) {
    throw TandemryError("account_unverified");
  }
  platform::HttpBody body;
  try {
    body = co_await response->readBody(limit);
  } catch (const platform::HttpError& e) {
    failure = std::make_exception_ptr(loadingError(e));
  }
  if (failure) std::rethrow_exception(failure);
  if (body.overLimit) throw TandemryError("account_unverified");
  if (!isCurrent()) throw TandemryError::cancelled();
  TandemryDiagnostics::record("account_body", "none", "ok", started, 0);
  co_return body.bytes;
}

}  // namespace

Json Proof::params() const {
  Json out = Json::object();
  out["userId"] = userID;
  out["deviceIds"] = deviceIDs;
  out["verified"] = true;
  out["revocationToken"] = token;
  if (signedInUserIDs) out["signedInUserIds"] = *signedInUserIDs;
  return out;
}

Task<Cookies> cookies(std::shared_ptr<platform::HttpCookieStore> store) { co_return co_await store->allCookies(); }

std::optional<Url> accountsURL(const Url& devicesURL) {
  auto c = devicesURL.components();
  c.percentEncodedPath = "/api/user/accounts";
  c.percentEncodedQuery.reset();
  c.percentEncodedFragment.reset();
  c.user.reset();
  c.password.reset();
  return Url::fromComponents(c);
}

std::optional<Sha256Digest> jar(const Cookies& cookies, const WebOrigin& origin) {
  auto devices = currentDevicesURL(origin);
  if (!devices) return std::nullopt;
  auto accounts = accountsURL(*devices);
  if (!accounts) return std::nullopt;
  auto now = WallClock::now();
  std::vector<std::string> values;
  for (const auto& c : cookies) {
    if (c.name == "orvanes_account_jar" && !c.value.empty() && ComputerAccountPolicy::applicable(c, *accounts, now)) {
      values.push_back(c.value);
    }
  }
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) text.push_back('\0');
    text += values[i];
  }
  return sha256(text);
}

std::vector<std::string> auth(const Cookies& cookies, const WebOrigin& origin) {
  auto devices = currentDevicesURL(origin);
  if (!devices) return {};
  auto accounts = accountsURL(*devices);
  if (!accounts) return {};
  auto now = WallClock::now();
  std::vector<std::string> out;
  for (const auto& c : cookies) {
    if (!inSnapshot(c.name)) continue;
    if (ComputerAccountPolicy::applicable(c, *accounts, now) || ComputerAccountPolicy::applicable(c, *devices, now)) {
      out.push_back(c.name + "=" + c.value);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

Task<std::vector<std::string>> fetch(Url url, Cookies cookies, IsCurrent isCurrent) {
  std::string body = co_await fetchData(url, std::move(cookies), ComputerAccountPolicy::responseLimit, isCurrent);
  co_return ComputerAccountPolicy::deviceIDs(body);
}

Task<ComputerAccountPolicy::SignedInUsers> roster(Url url, Cookies cookies, IsCurrent isCurrent) {
  std::string body = co_await fetchData(url, std::move(cookies), rosterLimit, isCurrent);
  co_return ComputerAccountPolicy::signedInUsers(body);
}

Task<Proof> verify(std::string userID, std::string token, WebOrigin origin,
                   std::shared_ptr<platform::HttpCookieStore> store, IsCurrent isCurrent) {
  if (!isCurrent()) throw TandemryError::cancelled();
  auto devices = ComputerAccountPolicy::endpoint(origin, userID);
  std::optional<Url> accounts = devices ? accountsURL(*devices) : std::nullopt;
  if (!devices || !accounts) throw TandemryError::cancelled();
  auto started = WallClock::now();
  Cookies first = co_await cookies(store);
  auto digest = jar(first, origin);
  TandemryDiagnostics::record("account_cookies", "none", "ok", started, 0);
  std::vector<std::string> deviceIDs = co_await fetch(*devices, first, isCurrent);
  std::optional<std::vector<std::string>> signedIn;
  if (digest) {
    auto users = co_await roster(*accounts, first, isCurrent);
    if (users.current != userID) throw TandemryError("account_unverified");
    signedIn = users.ids;
  }
  Cookies second = co_await cookies(store);
  if (!isCurrent() || auth(first, origin) != auth(second, origin)) throw FailureError();
  co_return Proof{userID, deviceIDs, signedIn, digest, token};
}

bool isTransient(std::exception_ptr error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const FailureError&) {
    return true;
  } catch (const UrlLoadingError& e) {
    switch (e.code()) {
      case -1001: case -1003: case -1004: case -1005: case -1006:
      case -1008: case -1009: case -1018: case -1019: case -1020:
        return true;
      default:
        return false;
    }
  } catch (...) {
    return false;
  }
}

}  // namespace velmiro::ComputerAccountVerification
