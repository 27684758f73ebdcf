// An HTTP cookie as a plain value, the way answers set them and the web view's
// cookie store holds them.
//
// Set-Cookie fields are parsed as RFC 6265 reads them, for an answer from a
// given URL: a missing Domain attribute makes a host-only cookie for that URL's
// host, a Domain attribute is stored with a leading dot and must domain-match
// that host, a missing Path gives the default path of the URL's path, and
// Max-Age wins over Expires. A field that does not parse, or whose domain does
// not match, gives no cookie.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"

namespace velmiro::platform {

enum class CookieSameSite { none, lax, strict };

struct HttpCookie {
  using WallClock = std::chrono::system_clock;

  std::string name;
  std::string value;
  // The host for a host-only cookie; "." followed by the domain for a domain cookie.
  std::string domain;
  std::string path = "/";
  bool secure = false;
  bool httpOnly = false;
  // None when the field named no (known) SameSite value.
  std::optional<CookieSameSite> sameSite;
  // None for a browser-session cookie.
  std::optional<WallClock::time_point> expires;

  bool operator==(const HttpCookie&) const = default;
};

// One Set-Cookie field value of an answer from `origin`.
std::optional<HttpCookie> parseSetCookie(std::string_view field, const Url& origin);

// Every field that parses, in order.
std::vector<HttpCookie> parseSetCookies(const std::vector<std::string>& fields, const Url& origin);

// The value of a request's Cookie header for these cookies, in list order:
// "name=value" pairs joined by "; " (RFC 6265, section 5.4). Empty for no cookies.
std::string cookieHeaderValue(const std::vector<HttpCookie>& cookies);

}  // namespace velmiro::platform
