// URLs as the system reads them, over GLib's GUri (RFC 3986).
//
// A Url keeps every component separately: scheme (as written), user, password,
// host (as written, without IPv6 brackets), optional port, the path both
// percent-encoded and decoded, the query as written and as ordered items, and the
// fragment. Url::parse refuses text that is not an absolute URL with a scheme.
//
// Every component stays exactly as written (no case folding, no removal of dot
// segments, no re-encoding), so rules that test "the path as written" see what
// the sender wrote. Characters RFC 3986 does not allow (spaces, backslashes,
// non-ASCII, controls) are refused rather than fixed up: a browser may read a
// fixed-up URL differently (for example "\" as "/"), which would make a host
// check here disagree with where the page really goes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmiro {

struct QueryItem {
  std::string name;                  // decoded
  std::optional<std::string> value;  // decoded; none for "?flag"
  bool operator==(const QueryItem&) const = default;
};

class Url {
 public:
  // Absolute URLs only ("scheme:..."); none for anything GUri refuses.
  static std::optional<Url> parse(std::string_view text);

  // Builds a URL from components (encoded path and query as given); none when
  // the result does not parse back.
  struct Components {
    std::string scheme;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> host;
    std::optional<int> port;
    std::string percentEncodedPath;
    std::optional<std::string> percentEncodedQuery;
    std::optional<std::string> percentEncodedFragment;
  };
  static std::optional<Url> fromComponents(const Components& c);

  const std::string& scheme() const { return scheme_; }
  const std::optional<std::string>& user() const { return user_; }
  const std::optional<std::string>& password() const { return password_; }
  // The host as written (no brackets around IPv6 literals); none when absent.
  const std::optional<std::string>& host() const { return host_; }
  // The explicit port; none when the URL names none. Ports outside 0..65535 do
  // not parse.
  std::optional<int> port() const { return port_; }
  const std::string& percentEncodedPath() const { return encodedPath_; }
  // The decoded path; none when it does not decode to UTF-8 text (an escaped
  // NUL counts as not text).
  std::optional<std::string> path() const;
  const std::optional<std::string>& percentEncodedQuery() const { return encodedQuery_; }
  // The query items in order, split at "&" and the first "="; empty when the
  // query is absent or empty. "+" stays "+". A name or value that does not
  // decode to UTF-8 stays as written.
  std::vector<QueryItem> queryItems() const;
  const std::optional<std::string>& percentEncodedFragment() const { return encodedFragment_; }
  std::optional<std::string> fragment() const;

  Components components() const;

  // The full text of the URL.
  const std::string& str() const { return text_; }

  bool operator==(const Url& other) const { return text_ == other.text_; }

  // Percent-encodes a query item value or name (everything but unreserved characters).
  static std::string encodeQueryComponent(std::string_view raw);
  // Builds "a=1&b=2" from items, each part encoded with encodeQueryComponent.
  static std::string encodeQuery(const std::vector<QueryItem>& items);
  static std::optional<std::string> percentDecode(std::string_view encoded);

  // `reference` read relative to `base` (RFC 3986), as a page resolves a link;
  // without a base it must be absolute. None when the result is no URL.
  static std::optional<Url> resolve(std::string_view reference, const std::optional<Url>& base);

 private:
  std::string text_;
  std::string scheme_;
  std::optional<std::string> user_;
  std::optional<std::string> password_;
  std::optional<std::string> host_;
  std::optional<int> port_;
  std::string encodedPath_;
  std::optional<std::string> encodedQuery_;
  std::optional<std::string> encodedFragment_;
};

}  // namespace velmiro
