#include "shared/web_origin.h"

#include <glib.h>

namespace velmiro {

std::string lowercasedForOrigin(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string result(lowered);
    g_free(lowered);
    return result;
  }
  std::string result(text);
  for (char& c : result) c = g_ascii_tolower(c);
  return result;
}

namespace {

int defaultPort(std::string_view lowercasedScheme) {
  return lowercasedScheme == "https" ? 443 : 80;
}

}  // namespace

std::optional<WebOrigin> WebOrigin::from(const std::optional<Url>& url) {
  if (!url) return std::nullopt;
  std::string scheme = lowercasedForOrigin(url->scheme());
  if (scheme != "http" && scheme != "https") return std::nullopt;
  if (!url->host()) return std::nullopt;
  std::string host = lowercasedForOrigin(*url->host());
  if (host.empty()) return std::nullopt;
  if (url->user() || url->password()) return std::nullopt;
  int port = defaultPort(scheme);
  if (url->port()) {
    if (*url->port() < 1 || *url->port() > 65535) return std::nullopt;
    port = *url->port();
  }
  return WebOrigin(std::move(scheme), std::move(host), port);
}

bool WebOrigin::matches(const std::optional<Url>& url) const {
  std::optional<WebOrigin> other = from(url);
  return other && *other == *this;
}

bool WebOrigin::matches(std::string_view scheme, std::string_view host, int port) const {
  std::string lowerScheme = lowercasedForOrigin(scheme);
  int effectivePort = port == 0 ? defaultPort(lowerScheme) : port;
  return scheme_ == lowerScheme && host_ == lowercasedForOrigin(host) && port_ == effectivePort;
}

}  // namespace velmiro
