#include "platform/cookies/cookie.h"

#include "base/ascii.h"
#include "base/glib_ptr.h"

#include <libsoup/soup.h>

#include <cctype>

namespace velmiro::platform {

namespace {

// libsoup reports an absent SameSite attribute as "lax"; read the attribute
// ourselves so that "not given" stays distinguishable. The last one wins.
std::optional<CookieSameSite> sameSiteAttribute(std::string_view field) {
  std::optional<CookieSameSite> result;
  size_t semi = field.find(';');
  while (semi != std::string_view::npos) {
    field.remove_prefix(semi + 1);
    semi = field.find(';');
    std::string_view attribute = trimOptionalWhitespace(field.substr(0, semi));
    size_t eq = attribute.find('=');
    if (eq == std::string_view::npos) continue;
    if (!asciiEqualsIgnoringCase(trimOptionalWhitespace(attribute.substr(0, eq)), "SameSite")) continue;
    std::string_view value = trimOptionalWhitespace(attribute.substr(eq + 1));
    if (asciiEqualsIgnoringCase(value, "None")) {
      result = CookieSameSite::none;
    } else if (asciiEqualsIgnoringCase(value, "Lax")) {
      result = CookieSameSite::lax;
    } else if (asciiEqualsIgnoringCase(value, "Strict")) {
      result = CookieSameSite::strict;
    } else {
      result.reset();
    }
  }
  return result;
}

// The field with the value of every Domain attribute in lower case, as RFC
// 6265 (5.2.3) reads it; libsoup compares the attribute with the host in a
// case-sensitive way and would drop "Domain=Example.COM".
std::string withLowerCaseDomain(std::string_view field) {
  std::string out(field);
  size_t semi = out.find(';');
  while (semi != std::string::npos) {
    size_t start = semi + 1;
    semi = out.find(';', start);
    size_t end = semi == std::string::npos ? out.size() : semi;
    size_t eq = out.find('=', start);
    if (eq == std::string::npos || eq >= end) continue;
    if (!asciiEqualsIgnoringCase(trimOptionalWhitespace(std::string_view(out).substr(start, eq - start)), "Domain")) continue;
    for (size_t i = eq + 1; i < end; ++i) out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  }
  return out;
}

}  // namespace

std::optional<HttpCookie> parseSetCookie(std::string_view field, const Url& origin) {
  // A NUL would cut the field short in libsoup's C string.
  if (field.find('\0') != std::string_view::npos) return std::nullopt;
  GOwned<GUri, g_uri_unref> uri(g_uri_parse(origin.str().c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!uri) return std::nullopt;
  const char* host = g_uri_get_host(uri.get());
  // An IP address has no parent domains: a Domain attribute must name the
  // address itself (RFC 6265, 5.1.3), where libsoup matches any suffix.
  const std::optional<std::string> ipHost =
      host && g_hostname_is_ip_address(host) ? std::optional<std::string>(host) : std::nullopt;
  std::string owned = withLowerCaseDomain(field);
  GOwned<SoupCookie, soup_cookie_free> cookieOwner(soup_cookie_parse(owned.c_str(), uri.get()));
  SoupCookie* parsed = cookieOwner.get();
  if (!parsed) return std::nullopt;
  if (ipHost && !(soup_cookie_get_domain(parsed) && *ipHost == soup_cookie_get_domain(parsed))) return std::nullopt;

  HttpCookie cookie;
  cookie.name = soup_cookie_get_name(parsed);
  cookie.value = soup_cookie_get_value(parsed);
  cookie.domain = soup_cookie_get_domain(parsed) ? soup_cookie_get_domain(parsed) : "";
  cookie.path = soup_cookie_get_path(parsed) ? soup_cookie_get_path(parsed) : "/";
  cookie.secure = soup_cookie_get_secure(parsed);
  cookie.httpOnly = soup_cookie_get_http_only(parsed);
  cookie.sameSite = sameSiteAttribute(field);
  if (GDateTime* expires = soup_cookie_get_expires(parsed)) {
    cookie.expires = HttpCookie::WallClock::time_point(std::chrono::seconds(g_date_time_to_unix(expires)));
  }
  // libsoup makes a nameless, valueless cookie of an empty field.
  if (cookie.name.empty() && cookie.value.empty()) return std::nullopt;
  return cookie;
}

std::vector<HttpCookie> parseSetCookies(const std::vector<std::string>& fields, const Url& origin) {
  std::vector<HttpCookie> cookies;
  for (const auto& field : fields) {
    if (auto cookie = parseSetCookie(field, origin)) cookies.push_back(std::move(*cookie));
  }
  return cookies;
}

std::string cookieHeaderValue(const std::vector<HttpCookie>& cookies) {
  std::string header;
  for (const auto& cookie : cookies) {
    if (!header.empty()) header += "; ";
    header += cookie.name;
    header += '=';
    header += cookie.value;
  }
  return header;
}

}  // namespace velmiro::platform
