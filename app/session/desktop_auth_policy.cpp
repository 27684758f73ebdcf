#include "app/session/desktop_auth_policy.h"

#include <glib.h>

#include <array>
#include <stdexcept>

#include "base/crypto.h"
#include "base/glib_ptr.h"
#include "shared/mac_app_error.h"
#include "shared/web_origin.h"
#include "velmiro/build_settings.h"

namespace velmiro {

namespace {

constexpr std::size_t kTokenBytes = 32;
constexpr std::string_view kStartFailed = "Sign-in could not start. Please try again.";
constexpr std::string_view kCallbackHost = "auth";
constexpr std::string_view kCallbackPath = "/callback";
constexpr std::string_view kStateItem = "state";
constexpr std::string_view kCodeItem = "code";
constexpr std::string_view kErrorItem = "error";
constexpr std::string_view kCancelled = "cancelled";

constexpr std::array<std::string_view, 4> kAuthCookiePrefixes = {"better-auth.", "better-auth-",
                                                                 "__Secure-better-auth.", "__Secure-better-auth-"};
constexpr std::array<std::string_view, 4> kAuthCookieBases = {"session_token", "session_data", "account_data",
                                                              "dont_remember"};

std::string token(const DesktopAuthAttempt::RandomSource& random) {
  std::array<unsigned char, kTokenBytes> bytes{};
  if (!random(bytes.data(), bytes.size())) throw MacAppError::message(std::string(kStartFailed));
  return base64UrlEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                         Base64Padding::kWithout);
}

// "^[A-Za-z0-9_-]{20,256}$", over the whole value.
bool isValidCode(std::string_view code) {
  if (code.size() < 20 || code.size() > 256) return false;
  for (char c : code) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Non-ASCII bytes of an otherwise checked path, percent-encoded as UTF-8, the
// way a browser sends them.
std::string encodeNonAscii(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : path) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

std::string stripDots(std::string s) {
  size_t begin = s.find_first_not_of('.');
  if (begin == std::string::npos) return "";
  size_t end = s.find_last_not_of('.');
  return s.substr(begin, end - begin + 1);
}

// The production web-app host and the four cookie domains that go with it.
struct ProductionDomains {
  std::string host;
  std::vector<std::string> owned;
};

const ProductionDomains& productionDomains() {
  static const ProductionDomains domains = [] {
    ProductionDomains d;
    auto url = Url::parse(build_settings::kProductionWebOrigin);
    if (!url || !url->host()) return d;
    d.host = *url->host();
    std::string lowered = lowercasedForOrigin(d.host);
    d.owned = {lowered, "." + lowered};
    if (size_t dot = lowered.find('.'); dot != std::string::npos && dot + 1 < lowered.size()) {
      std::string parent = lowered.substr(dot + 1);
      d.owned.push_back(parent);
      d.owned.push_back("." + parent);
    }
    return d;
  }();
  return domains;
}

}  // namespace

// ---------------------------------------------------------------------------
// DesktopAuthAttempt

DesktopAuthAttempt::DesktopAuthAttempt(std::string returnTo, TimePoint now, const RandomSource& random)
    : id_(Uuid::random()),
      verifier_(token(random)),
      state_(token(random)),
      returnTo_(std::move(returnTo)),
      deadline_(now + kLifetime) {}

std::string DesktopAuthAttempt::challenge() const {
  Sha256Digest digest = sha256(verifier_);
  return base64UrlEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
                         Base64Padding::kWithout);
}

// ---------------------------------------------------------------------------
// DesktopAuthPolicy

std::optional<DesktopAuthPolicy> DesktopAuthPolicy::make(const MacAppConfiguration& configuration) {
  return make(configuration, build_settings::kProductionWebOrigin);
}

std::optional<DesktopAuthPolicy> DesktopAuthPolicy::make(const MacAppConfiguration& configuration,
                                                         std::string_view productionWebOrigin) {
  auto production = Url::parse(productionWebOrigin);
  if (!production || !(configuration.home() == *production)) return std::nullopt;
  return DesktopAuthPolicy(configuration.home());
}

std::optional<Url> DesktopAuthPolicy::returnURL(std::string_view path) const {
  if (path.size() > kMaxReturnPathBytes) return std::nullopt;
  if (!path.starts_with('/') || path.starts_with("//")) return std::nullopt;
  if (path.find('\\') != std::string_view::npos) return std::nullopt;
  for (char ch : path) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7F) return std::nullopt;
  }
  if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) return std::nullopt;

  std::string relative = encodeNonAscii(path);
  GErrorSlot error;
  GCharPtr resolved(g_uri_resolve_relative(home_.str().c_str(), relative.c_str(), G_URI_FLAGS_ENCODED, error.out()));
  if (!resolved) return std::nullopt;
  auto absolute = Url::parse(resolved.get());
  if (!absolute) return std::nullopt;

  auto origin = WebOrigin::from(home_);
  if (!origin || !origin->matches(absolute)) return std::nullopt;
  return absolute;
}

Url appendingPath(const Url& base, std::string_view relativePath) {
  Url::Components c = base.components();
  std::string path = c.percentEncodedPath;
  if (path.empty() || path.back() != '/') path += '/';
  path += relativePath;
  c.percentEncodedPath = path;
  c.percentEncodedQuery.reset();
  c.percentEncodedFragment.reset();
  auto url = Url::fromComponents(c);
  if (!url) throw std::logic_error("home does not take a path");
  return *url;
}

Url DesktopAuthPolicy::browserURL(const DesktopAuthAttempt& attempt) const {
  Url page = appendingPath(home_, "auth/desktop");
  Url::Components c = page.components();
  c.percentEncodedQuery = Url::encodeQuery({
      {"client", client()},
      {"challenge", attempt.challenge()},
      {"state", attempt.state()},
      {"returnTo", attempt.returnTo()},
  });
  auto url = Url::fromComponents(c);
  if (!url) throw std::logic_error("sign-in URL does not form");
  return *url;
}

std::optional<DesktopAuthPolicy::Callback> DesktopAuthPolicy::callback(const Url& url,
                                                                       const DesktopAuthAttempt& attempt,
                                                                       TimePoint now) const {
  if (!(attempt.deadline() > now)) return std::nullopt;
  if (url.str().size() > kMaxCallbackBytes) return std::nullopt;
  if (url.scheme() != kCallbackScheme) return std::nullopt;
  if (url.host() != std::optional<std::string>(std::string(kCallbackHost))) return std::nullopt;
  if (url.path() != std::optional<std::string>(std::string(kCallbackPath))) return std::nullopt;
  if (url.user() || url.password()) return std::nullopt;
  if (url.port()) return std::nullopt;
  if (url.percentEncodedFragment()) return std::nullopt;

  auto items = url.queryItems();
  if (items.size() != 2) return std::nullopt;
  int states = 0;
  bool stateMatches = false;
  for (const auto& item : items) {
    if (item.name != kStateItem) continue;
    ++states;
    stateMatches = item.value && *item.value == attempt.state();
  }
  if (states != 1 || !stateMatches) return std::nullopt;

  for (const auto& item : items) {
    if (item.name == kErrorItem && item.value == std::optional<std::string>(std::string(kCancelled))) {
      return Callback::cancelled();
    }
  }
  for (const auto& item : items) {
    if (item.name == kCodeItem && item.value && isValidCode(*item.value)) return Callback::withCode(*item.value);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Cookie rules

bool DesktopAuthPolicy::ownsCookieDomain(const platform::HttpCookie& cookie) const {
  std::string domain = lowercasedForOrigin(cookie.domain);
  if (!home_.host()) return false;
  const auto& production = productionDomains();
  if (!production.host.empty() && *home_.host() == production.host) {
    for (const auto& owned : production.owned) {
      if (domain == owned) return true;
    }
    return false;
  }
  return stripDots(domain) == lowercasedForOrigin(*home_.host());
}

bool DesktopAuthPolicy::isAuthCookie(const platform::HttpCookie& cookie) const {
  if (!ownsCookieDomain(cookie)) return false;
  for (auto base : kAuthCookieBases) {
    for (auto prefix : kAuthCookiePrefixes) {
      std::string stem = std::string(prefix) + std::string(base);
      if (cookie.name == stem || cookie.name.starts_with(stem + ".")) return true;
    }
  }
  return false;
}

std::string DesktopAuthPolicy::sessionCookieName() const {
  return home_.scheme() == "https" ? "__Secure-better-auth.session_token" : "better-auth.session_token";
}

std::optional<platform::HttpCookie> DesktopAuthPolicy::sessionCookie(
    const std::vector<platform::HttpHeader>& headers, platform::HttpCookie::WallClock::time_point now) const {
  std::vector<std::string> fields;
  for (const auto& field : headers) {
    if (g_ascii_strcasecmp(field.name.c_str(), "Set-Cookie") == 0) fields.push_back(field.value);
  }
  const std::string expectedName = sessionCookieName();
  const bool https = home_.scheme() == "https";
  std::optional<platform::HttpCookie> chosen;
  int valid = 0;
  for (auto& cookie : platform::parseSetCookies(fields, home_)) {
    if (cookie.name != expectedName) continue;
    if (!ownsCookieDomain(cookie)) continue;
    if (cookie.path != "/") continue;
    if (!cookie.httpOnly) continue;
    if (cookie.secure != https) continue;
    if (cookie.value.empty()) continue;
    if (cookie.value.size() > kMaxSessionCookieValueBytes) continue;
    if (!cookie.expires || !(*cookie.expires > now)) continue;
    ++valid;
    chosen = std::move(cookie);
  }
  if (valid != 1) return std::nullopt;
  return chosen;
}

}  // namespace velmiro
