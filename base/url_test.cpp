#include "base/url.h"

#include <gtest/gtest.h>

using namespace velmiro;

namespace {

using O = std::optional<std::string>;

struct UrlCase {
  const char* text;
  const char* scheme;
  O user;
  O password;
  O host;
  std::optional<int> port;
  const char* encodedPath;
  O query;
  O fragment;
  const char* rebuilt = nullptr;  // when rebuilding gives other text than `text`
};

const UrlCase kCases[] = {
    {"https://example.com", "https", {}, {}, "example.com", {}, "", {}, {}},
    {"HTTPS://EXAMPLE.com/A%2fb?x=1&y#Frag", "HTTPS", {}, {}, "EXAMPLE.com", {}, "/A%2fb", "x=1&y", "Frag"},
    {"http://h:0/", "http", {}, {}, "h", 0, "/", {}, {}},
    {"http://h:65535/p", "http", {}, {}, "h", 65535, "/p", {}, {}},
    {"http://h:/p", "http", {}, {}, "h", {}, "/p", {}, {}, "http://h/p"},
    {"http://u:pw@h:8080/", "http", "u", "pw", "h", 8080, "/", {}, {}},
    {"http://@h/", "http", "", {}, "h", {}, "/", {}, {}},
    {"http://u:@h/", "http", "u", "", "h", {}, "/", {}, {}},
    {"http://:p@h/", "http", "", "p", "h", {}, "/", {}, {}},
    {"http:///p", "http", {}, {}, "", {}, "/p", {}, {}},
    {"http://[::1]:8080/x", "http", {}, {}, "::1", 8080, "/x", {}, {}},
    {"http://[fe80::1%25eth0]/", "http", {}, {}, "fe80::1%25eth0", {}, "/", {}, {}},
    {"about:blank", "about", {}, {}, {}, {}, "blank", {}, {}},
    {"mailto:a@b.c", "mailto", {}, {}, {}, {}, "a@b.c", {}, {}},
    {"x:", "x", {}, {}, {}, {}, "", {}, {}},
    {"codex://threads?", "codex", {}, {}, "threads", {}, "", "", {}},
    {"http://h?#", "http", {}, {}, "h", {}, "", "", ""},
    {"http://h/../a/./b", "http", {}, {}, "h", {}, "/../a/./b", {}, {}},
    {"http://h/%7e?a=%41", "http", {}, {}, "h", {}, "/%7e", "a=%41", {}},
    {"orvanes-quelt://OAuth//x?q=/?#f/?", "orvanes-quelt", {}, {}, "OAuth", {}, "//x", "q=/?", "f/?"},
    {"http://ex%61mple.com/", "http", {}, {}, "ex%61mple.com", {}, "/", {}, {}},
};

TEST(Url, ComponentsAsWritten) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto url = Url::parse(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->str(), c.text);
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->user(), c.user);
    EXPECT_EQ(url->password(), c.password);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->percentEncodedPath(), c.encodedPath);
    EXPECT_EQ(url->percentEncodedQuery(), c.query);
    EXPECT_EQ(url->percentEncodedFragment(), c.fragment);

    // Rebuilding from the components gives the same text back.
    auto rebuilt = Url::fromComponents(url->components());
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->str(), c.rebuilt ? c.rebuilt : c.text);
  }
}

TEST(Url, RefusesBadInput) {
  const char* bad[] = {
      "",
      "nonsense",
      "/relative/path",
      "//host/path",
      "1http://h/",
      " http://h/",
      "http://h/ ",
      "http://h:65536/",
      "http://h:99999999999/",
      "http://h:-1/",
      "http://h:8x/",
      "http://h/%zz",
      "http://h/%4",
      "http://h/p?q=%ZZ",
      "http://h/a b",
      "http://a b/",
      "http://evil.example\\@good.example/",
      "http://h/\xc3\xa4",
      "http://h/#a#b",
      "http://[::1/",
      "http://[::1]x/",
      "http://[nonsense]/",
      "http://a@b@c/",
      "http://h/\x01",
  };
  for (const char* text : bad) {
    EXPECT_FALSE(Url::parse(text)) << text;
  }
  EXPECT_FALSE(Url::parse(std::string_view("http://h/\0x", 11)));
}

TEST(Url, DecodedPathAndFragment) {
  auto url = Url::parse("http://h/a%20b/%C3%A4%2F?x#top%20part");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->path(), "/a b/\xc3\xa4/");
  EXPECT_EQ(url->fragment(), "top part");
  // Bytes that are not UTF-8, or an escaped NUL, have no decoded text.
  EXPECT_EQ(Url::parse("http://h/%FF")->path(), std::nullopt);
  EXPECT_EQ(Url::parse("http://h/%00")->path(), std::nullopt);
  EXPECT_EQ(Url::parse("http://h/")->fragment(), std::nullopt);
}

TEST(Url, ResolvesReferencesAgainstABase) {
  auto base = Url::parse("https://app.example.com/chat/room?q=1#f");
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"/chat/x", "https://app.example.com/chat/x"},
      {"other", "https://app.example.com/chat/other"},
      {"../up", "https://app.example.com/up"},
      {"?q=2", "https://app.example.com/chat/room?q=2"},
      {"//other.example.com/x", "https://other.example.com/x"},
      {"http://h/a", "http://h/a"},
      {"has space", "https://app.example.com/chat/has%20space"},  // as a browser sends it
      {"http://[::1", std::nullopt},
  };
  for (const auto& [reference, expected] : cases) {
    SCOPED_TRACE(reference);
    auto url = Url::resolve(reference, base);
    EXPECT_EQ(url ? std::optional<std::string>(url->str()) : std::nullopt, expected);
  }
  // Without a base only an absolute URL resolves.
  EXPECT_FALSE(Url::resolve("/chat/x", std::nullopt));
  EXPECT_EQ(Url::resolve("https://a.example/x", std::nullopt)->str(), "https://a.example/x");
}

TEST(Url, QueryItemsInOrderAndDecoded) {
  auto items = Url::parse("x://h?b=2&a=%41%20z&flag&e=&b=1+1&&=v&n=%FF")->queryItems();
  std::vector<QueryItem> expected = {
      {"b", "2"}, {"a", "A z"}, {"flag", std::nullopt}, {"e", ""}, {"b", "1+1"},
      {"", std::nullopt}, {"", "v"}, {"n", "%FF"},
  };
  EXPECT_EQ(items, expected);
  EXPECT_TRUE(Url::parse("x://h")->queryItems().empty());
  EXPECT_TRUE(Url::parse("x://h?")->queryItems().empty());
  EXPECT_EQ(Url::parse("x://h?a=b=c")->queryItems(), (std::vector<QueryItem>{{"a", "b=c"}}));
}

TEST(Url, EncodeQueryRoundTrip) {
  std::vector<QueryItem> items = {{"session id", "a&b=c/d"}, {"flag", std::nullopt}, {"\xc3\xa4", "~-._"}};
  std::string q = Url::encodeQuery(items);
  EXPECT_EQ(q, "session%20id=a%26b%3Dc%2Fd&flag&%C3%A4=~-._");
  Url::Components c;
  c.scheme = "https";
  c.host = "example.com";
  c.percentEncodedPath = "/";
  c.percentEncodedQuery = q;
  auto url = Url::fromComponents(c);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->str(), "https://example.com/?" + q);
  EXPECT_EQ(url->queryItems(), items);
  EXPECT_EQ(Url::percentDecode("%41%62c"), "Abc");
  EXPECT_EQ(Url::percentDecode("%4"), std::nullopt);
  EXPECT_EQ(Url::percentDecode("%g0"), std::nullopt);
}

TEST(Url, FromComponentsBuildsAndRefusesWhatWouldReadBackDifferently) {
  Url::Components c;
  c.scheme = "https";
  c.user = "u";
  c.password = "p";
  c.host = "::1";
  c.port = 443;
  c.percentEncodedPath = "/chat/x";
  c.percentEncodedQuery = "a=1";
  c.percentEncodedFragment = "f";
  auto url = Url::fromComponents(c);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->str(), "https://u:p@[::1]:443/chat/x?a=1#f");

  auto bad = [&](auto change) {
    Url::Components d = c;
    change(d);
    return !Url::fromComponents(d);
  };
  EXPECT_TRUE(bad([](auto& d) { d.percentEncodedPath = "chat"; }));        // would join the host
  EXPECT_TRUE(bad([](auto& d) { d.percentEncodedPath = "/a?b"; }));        // would start a query
  EXPECT_TRUE(bad([](auto& d) { d.percentEncodedPath = "/a b"; }));        // not encoded
  EXPECT_TRUE(bad([](auto& d) { d.percentEncodedFragment = "a#b"; }));
  EXPECT_TRUE(bad([](auto& d) { d.port = 70000; }));
  EXPECT_TRUE(bad([](auto& d) { d.host = std::nullopt; }));               // user without host
  EXPECT_TRUE(bad([](auto& d) { d.host = "evil.example/x"; }));
  EXPECT_TRUE(bad([](auto& d) { d.scheme = ""; }));
  EXPECT_TRUE(bad([](auto& d) {
    d.user = std::nullopt;
    d.password = std::nullopt;
    d.host = std::nullopt;
    d.percentEncodedPath = "//x";  // would read as an authority
  }));
}

}  // namespace
