#include "base/url.h"

#include <glib.h>

#include <cstring>

namespace velmiro {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) { return c != '\0' && std::strchr("!$&'()*+,;=", c) != nullptr; }
bool isPchar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@'; }

// True when every character is allowed by `ok` or starts a %XX escape. GUri
// would quietly re-encode spaces, backslashes and non-ASCII bytes; we refuse
// them so that no component means something other than what a browser reads.
template <typename Pred>
bool allEscapedOr(std::string_view s, Pred ok) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
      i += 2;
    } else if (!ok(s[i])) {
      return false;
    }
  }
  return true;
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The URL split by RFC 3986's generic syntax, every part as written.
struct RawParts {
  std::string scheme;
  bool hasAuthority = false;
  std::string_view userinfo;
  bool hasUserinfo = false;
  std::string_view hostport;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

std::optional<RawParts> split(std::string_view text) {
  RawParts parts;
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  parts.scheme = std::string(text.substr(0, colon));
  if (!isAlpha(parts.scheme[0])) return std::nullopt;
  for (char c : parts.scheme) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string_view rest = text.substr(colon + 1);
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    parts.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    parts.hasAuthority = true;
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    parts.path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      parts.hasUserinfo = true;
      parts.userinfo = authority.substr(0, at);
      parts.hostport = authority.substr(at + 1);
    } else {
      parts.hostport = authority;
    }
  } else {
    parts.path = rest;
  }
  return parts;
}

bool validChars(const RawParts& p) {
  auto pathChar = [](char c) { return isPchar(c) || c == '/'; };
  auto queryChar = [](char c) { return isPchar(c) || c == '/' || c == '?'; };
  if (!allEscapedOr(p.path, pathChar)) return false;
  if (p.query && !allEscapedOr(*p.query, queryChar)) return false;
  if (p.fragment && !allEscapedOr(*p.fragment, queryChar)) return false;
  if (p.hasUserinfo &&
      !allEscapedOr(p.userinfo, [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; }))
    return false;
  std::string_view hp = p.hostport;
  if (hp.starts_with('[')) {
    size_t close = hp.find(']');
    if (close == std::string_view::npos) return false;
    // GUri checks the literal itself; the rest must be ":port".
    hp = hp.substr(close + 1);
    if (!hp.empty() && hp[0] != ':') return false;
  }
  return allEscapedOr(hp, [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; });
}

bool isUtf8(const std::string& s) { return g_utf8_validate(s.data(), s.size(), nullptr); }

// Decodes a query part; a part that is not UTF-8 once decoded stays as written.
std::string decodeOrKeep(std::string_view s) {
  auto decoded = Url::percentDecode(s);
  return decoded ? *decoded : std::string(s);
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  auto parts = split(text);
  if (!parts || !validChars(*parts)) return std::nullopt;

  // GUri checks what the character test does not: the scheme, the IP literal,
  // the port's digits and range, and that the URL is absolute.
  std::string owned(text);
  GError* error = nullptr;
  GUri* uri = g_uri_parse(owned.c_str(),
                          GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_NON_DNS),
                          &error);
  if (!uri) {
    g_clear_error(&error);
    return std::nullopt;
  }
  Url url;
  url.text_ = std::move(owned);
  url.scheme_ = parts->scheme;
  if (parts->hasAuthority) {
    if (parts->hasUserinfo) {
      std::string_view ui = parts->userinfo;
      size_t colon = ui.find(':');
      url.user_ = std::string(ui.substr(0, colon));
      if (colon != std::string_view::npos) url.password_ = std::string(ui.substr(colon + 1));
    }
    std::string_view hp = parts->hostport;
    if (hp.starts_with('[')) {
      url.host_ = std::string(hp.substr(1, hp.find(']') - 1));
    } else {
      url.host_ = std::string(hp.substr(0, hp.find(':')));
    }
    int port = g_uri_get_port(uri);
    if (port >= 0) url.port_ = port;
  }
  g_uri_unref(uri);
  url.encodedPath_ = std::string(parts->path);
  if (parts->query) url.encodedQuery_ = std::string(*parts->query);
  if (parts->fragment) url.encodedFragment_ = std::string(*parts->fragment);
  return url;
}

std::optional<Url> Url::fromComponents(const Components& c) {
  std::string text = c.scheme + ":";
  if (c.host) {
    text += "//";
    if (c.user) {
      text += *c.user;
      if (c.password) text += ":" + *c.password;
      text += "@";
    }
    if (c.host->find(':') != std::string::npos) {
      text += "[" + *c.host + "]";
    } else {
      text += *c.host;
    }
    if (c.port) text += ":" + std::to_string(*c.port);
  }
  text += c.percentEncodedPath;
  if (c.percentEncodedQuery) text += "?" + *c.percentEncodedQuery;
  if (c.percentEncodedFragment) text += "#" + *c.percentEncodedFragment;
  auto url = parse(text);
  // Components that would be read back differently (a path without a leading
  // slash after a host, a "?" inside a path, a user without a host) give nothing.
  if (!url) return std::nullopt;
  Components back = url->components();
  if (back.scheme != c.scheme || back.user != c.user || back.password != c.password ||
      back.host != c.host || back.port != c.port || back.percentEncodedPath != c.percentEncodedPath ||
      back.percentEncodedQuery != c.percentEncodedQuery ||
      back.percentEncodedFragment != c.percentEncodedFragment)
    return std::nullopt;
  return url;
}

std::optional<std::string> Url::path() const { return percentDecode(encodedPath_); }

std::vector<QueryItem> Url::queryItems() const {
  std::vector<QueryItem> items;
  if (!encodedQuery_ || encodedQuery_->empty()) return items;
  std::string_view q = *encodedQuery_;
  while (true) {
    size_t amp = q.find('&');
    std::string_view piece = q.substr(0, amp);
    QueryItem item;
    size_t eq = piece.find('=');
    item.name = decodeOrKeep(piece.substr(0, eq));
    if (eq != std::string_view::npos) item.value = decodeOrKeep(piece.substr(eq + 1));
    items.push_back(std::move(item));
    if (amp == std::string_view::npos) break;
    q = q.substr(amp + 1);
  }
  return items;
}

std::optional<std::string> Url::fragment() const {
  if (!encodedFragment_) return std::nullopt;
  return percentDecode(*encodedFragment_);
}

Url::Components Url::components() const {
  return Components{scheme_, user_, password_, host_, port_, encodedPath_, encodedQuery_, encodedFragment_};
}

std::string Url::encodeQueryComponent(std::string_view raw) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw.size());
  for (char ch : raw) {
    if (isUnreserved(ch)) {
      out += ch;
    } else {
      auto b = static_cast<unsigned char>(ch);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

std::string Url::encodeQuery(const std::vector<QueryItem>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += '&';
    out += encodeQueryComponent(items[i].name);
    if (items[i].value) out += "=" + encodeQueryComponent(*items[i].value);
  }
  return out;
}

std::optional<std::string> Url::percentDecode(std::string_view encoded) {
  std::string out;
  out.reserve(encoded.size());
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      out += encoded[i];
      continue;
    }
    if (i + 2 >= encoded.size() || !isHex(encoded[i + 1]) || !isHex(encoded[i + 2]))
      return std::nullopt;
    out += static_cast<char>(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2]));
    i += 2;
  }
  if (!isUtf8(out)) return std::nullopt;
  return out;
}

std::optional<Url> Url::resolve(std::string_view reference, const std::optional<Url>& base) {
  if (!base) return parse(reference);
  if (reference.find('\0') != std::string_view::npos) return std::nullopt;
  std::string ref(reference);
  GError* error = nullptr;
  char* resolved = g_uri_resolve_relative(base->str().c_str(), ref.c_str(), G_URI_FLAGS_ENCODED, &error);
  if (!resolved) {
    g_clear_error(&error);
    return std::nullopt;
  }
  auto url = parse(resolved);
  g_free(resolved);
  return url;
}

}  // namespace velmiro
