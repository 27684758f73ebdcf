// The origin of the web app: scheme, host and port, as every trust decision
// about a URL or a web frame compares them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"

namespace velmiro {

class WebOrigin {
 public:
  // The origin of a plain http or https URL: lower-cased scheme and host, the
  // named port or the scheme's default. None for a URL without a host, with a
  // user or a password, with a port outside 1...65535 or of another scheme.
  static std::optional<WebOrigin> from(const std::optional<Url>& url);

  // True when the URL has an origin and it equals this one.
  bool matches(const std::optional<Url>& url) const;
  // The form for a web frame's security origin: scheme and host in any case,
  // port 0 meaning the scheme's default.
  bool matches(std::string_view scheme, std::string_view host, int port) const;

  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  int port() const { return port_; }

  bool operator==(const WebOrigin&) const = default;

 private:
  WebOrigin(std::string scheme, std::string host, int port)
      : scheme_(std::move(scheme)), host_(std::move(host)), port_(port) {}

  std::string scheme_;
  std::string host_;
  int port_;
};

// Lower-cases a scheme or host the way origins compare them (Unicode-aware
// for valid UTF-8, ASCII otherwise).
std::string lowercasedForOrigin(std::string_view text);

}  // namespace velmiro
