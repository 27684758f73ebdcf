#include "platform/cookies/cookie.h"

#include <gtest/gtest.h>

namespace velmiro::platform {
namespace {

Url url(const char* text) { return *Url::parse(text); }

TEST(CookieTest, ReadsEveryAttribute) {
  auto cookie = parseSetCookie(
      "sid=abc; Path=/; Domain=example.com; Secure; HttpOnly; SameSite=Strict; "
      "Expires=not a date",
      url("https://app.example.com/api/login"));
  // An unreadable Expires is ignored, as RFC 6265 reads it.
  ASSERT_TRUE(cookie);
  EXPECT_EQ(cookie->name, "sid");
  EXPECT_EQ(cookie->value, "abc");
  EXPECT_EQ(cookie->domain, ".example.com");
  EXPECT_EQ(cookie->path, "/");
  // The Domain attribute in any letter case, as RFC 6265 reads it.
  auto upper = parseSetCookie("sid=AbC; DOMAIN=Example.COM; Path=/Api", url("https://app.example.com"));
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->domain, ".example.com");
  EXPECT_EQ(upper->value, "AbC");
  EXPECT_EQ(upper->path, "/Api");
  EXPECT_TRUE(cookie->secure);
  EXPECT_TRUE(cookie->httpOnly);
  EXPECT_EQ(cookie->sameSite, CookieSameSite::strict);
  EXPECT_FALSE(cookie->expires);
}

TEST(CookieTest, DefaultsComeFromTheAnswersUrl) {
  auto hostOnly = parseSetCookie("a=1", url("https://app.example.com"));
  ASSERT_TRUE(hostOnly);
  EXPECT_EQ(hostOnly->domain, "app.example.com");
  EXPECT_EQ(hostOnly->path, "/");
  EXPECT_FALSE(hostOnly->secure);
  EXPECT_FALSE(hostOnly->httpOnly);
  EXPECT_FALSE(hostOnly->sameSite);
  EXPECT_FALSE(hostOnly->expires);

  auto nested = parseSetCookie("a=1", url("https://app.example.com/api/auth/consume"));
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->path, "/api/auth");
}

TEST(CookieTest, ExpiryFromExpiresAndMaxAge) {
  auto dated = parseSetCookie("a=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT", url("https://h.example"));
  ASSERT_TRUE(dated && dated->expires);
  EXPECT_EQ(HttpCookie::WallClock::to_time_t(*dated->expires), 2139722880);

  auto before = HttpCookie::WallClock::now();
  auto aged = parseSetCookie("a=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT; Max-Age=3600",
                             url("https://h.example"));
  ASSERT_TRUE(aged && aged->expires);
  EXPECT_GE(*aged->expires, before + std::chrono::seconds(3599));
  EXPECT_LE(*aged->expires, HttpCookie::WallClock::now() + std::chrono::seconds(3601));
}

TEST(CookieTest, RefusesFieldsThatDoNotBelongToTheAnswer) {
  EXPECT_FALSE(parseSetCookie("a=1; Domain=other.example", url("https://app.example.com")));
  EXPECT_FALSE(parseSetCookie("", url("https://app.example.com")));
  EXPECT_FALSE(parseSetCookie(std::string_view("a=1\0b", 5), url("https://app.example.com")));
  // An IP address has no parent domain.
  EXPECT_FALSE(parseSetCookie("a=1; Domain=0.0.1", url("http://127.0.0.1:8080")));
  EXPECT_FALSE(parseSetCookie("a=1; Domain=.0.0.1", url("http://127.0.0.1:8080")));
  auto ip = parseSetCookie("a=1; Domain=127.0.0.1", url("http://127.0.0.1:8080"));
  ASSERT_TRUE(ip);
  EXPECT_EQ(ip->domain, "127.0.0.1");
  auto all = parseSetCookies({"a=1", "b=2; Domain=other.example", "c=3"}, url("https://app.example.com"));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "a");
  EXPECT_EQ(all[1].name, "c");
}

TEST(CookieTest, SameSiteValues) {
  struct Case {
    const char* field;
    std::optional<CookieSameSite> expected;
  } cases[] = {
      {"a=1; SameSite=None", CookieSameSite::none},
      {"a=1; samesite=lax", CookieSameSite::lax},
      {"a=1; SameSite = Strict ", CookieSameSite::strict},
      {"a=1; SameSite=Lax; SameSite=bogus", std::nullopt},
      {"a=1; SameSite", std::nullopt},
  };
  for (const auto& c : cases) {
    auto cookie = parseSetCookie(c.field, url("https://h.example"));
    ASSERT_TRUE(cookie) << c.field;
    EXPECT_EQ(cookie->sameSite, c.expected) << c.field;
  }
}

TEST(CookieTest, RequestHeaderKeepsListOrder) {
  std::vector<HttpCookie> cookies(2);
  cookies[0].name = "z";
  cookies[0].value = "1";
  cookies[1].name = "a";
  cookies[1].value = "2=3";
  EXPECT_EQ(cookieHeaderValue(cookies), "z=1; a=2=3");
  EXPECT_EQ(cookieHeaderValue({}), "");
}

}  // namespace
}  // namespace velmiro::platform
