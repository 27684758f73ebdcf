#include "app/session/desktop_auth_policy.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>

#include "shared/mac_app_error.h"

namespace velmiro {
namespace {

using namespace std::chrono_literals;
using platform::HttpCookie;

constexpr const char* kProduction = "https://app.example.com";

Url url(const std::string& text) {
  auto u = Url::parse(text);
  EXPECT_TRUE(u) << text;
  return u ? *u : Url();
}

DesktopAuthPolicy production() {
  auto configuration = MacAppConfiguration::resolve(kProduction);
  auto policy = DesktopAuthPolicy::make(configuration, kProduction);
  EXPECT_TRUE(policy);
  return policy.value();  // without one the test fails here (bad_optional_access)
}

// A random source that hands out the given blocks in turn.
DesktopAuthAttempt::RandomSource fixedRandom(std::vector<std::array<unsigned char, 32>> blocks) {
  auto shared = std::make_shared<std::vector<std::array<unsigned char, 32>>>(std::move(blocks));
  auto next = std::make_shared<std::size_t>(0);
  return [shared, next](void* out, std::size_t n) {
    if (*next >= shared->size() || n != 32) return false;
    std::memcpy(out, (*shared)[(*next)++].data(), n);
    return true;
  };
}

const std::array<unsigned char, 32> kRfcVerifierBytes = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                                         125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                                         191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
std::array<unsigned char, 32> countingBytes() {
  std::array<unsigned char, 32> b{};
  for (int i = 0; i < 32; ++i) b[i] = static_cast<unsigned char>(i);
  return b;
}

TEST(DesktopAuthPolicyTest, ExistsOnlyForTheProductionWebOrigin) {
  auto policy = production();
  EXPECT_EQ(policy.home().str(), kProduction);
  EXPECT_EQ(policy.client(), "macos");
  EXPECT_EQ(policy.callbackScheme(), "inc.orvanes.macos");

  for (const char* other : {"https://other.example.com", "http://app.example.com", "https://app.example.com:8443",
                            "https://APP.example.com"}) {
    auto configuration = MacAppConfiguration::resolve(other);
    EXPECT_FALSE(DesktopAuthPolicy::make(configuration, kProduction)) << other;
  }
  // A setting that forms no URL never matches.
  EXPECT_FALSE(DesktopAuthPolicy::make(MacAppConfiguration::resolve(kProduction), "not a url"));
}

TEST(DesktopAuthPolicyTest, ReturnPathRules) {
  auto policy = production();
  struct Case {
    std::string path;
    std::optional<std::string> expected;
  } cases[] = {
      {"/", "https://app.example.com/"},
      {"/chat/room-1?tab=files#latest", "https://app.example.com/chat/room-1?tab=files#latest"},
      {"/a/../settings", "https://app.example.com/settings"},
      {"/caf\xC3\xA9", "https://app.example.com/caf%C3%A9"},
      {"", std::nullopt},
      {"chat", std::nullopt},
      {"//evil.example/chat", std::nullopt},
      {"/chat\\x", std::nullopt},
      {"/a\tb", std::nullopt},
      {"/a\nb", std::nullopt},
      {"/a\x7F", std::nullopt},
      {std::string("/a\0b", 4), std::nullopt},
      {"/bad\xC3", std::nullopt},
      {"/a b", "https://app.example.com/a%20b"},
      {"/" + std::string(2047, 'a'), "https://app.example.com/" + std::string(2047, 'a')},
      {"/" + std::string(2048, 'a'), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = policy.returnURL(c.path);
    EXPECT_EQ(got ? std::optional<std::string>(got->str()) : std::nullopt, c.expected) << c.path;
  }

  // Bytes, not characters: 1000 two-byte characters pass, 1024 do not.
  std::string e1000 = "/", e1024 = "/";
  for (int i = 0; i < 1000; ++i) e1000 += "\xC3\xA9";
  for (int i = 0; i < 1024; ++i) e1024 += "\xC3\xA9";
  EXPECT_TRUE(policy.returnURL(e1000));
  EXPECT_FALSE(policy.returnURL(e1024));
}

TEST(DesktopAuthAttemptTest, TokensAreSeparateUnpaddedBase64UrlDraws) {
  VirtualExecutor executor;
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    DesktopAuthAttempt attempt("/");
    for (const auto& token : {attempt.verifier(), attempt.state(), attempt.challenge()}) {
      EXPECT_EQ(token.size(), 43u);
      EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                std::string::npos)
          << token;
      EXPECT_TRUE(seen.insert(token).second) << "repeated " << token;
    }
  }
}

TEST(DesktopAuthAttemptTest, ChallengeAndDeadline) {
  VirtualExecutor executor;
  executor.advance(1234s);
  DesktopAuthAttempt attempt("/chat", executor.now(), fixedRandom({kRfcVerifierBytes, countingBytes()}));
  EXPECT_EQ(attempt.verifier(), "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(attempt.state(), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
  // SHA-256 of the verifier's bytes in unpadded base64url (RFC 7636, appendix B).
  EXPECT_EQ(attempt.challenge(), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(attempt.challenge(), attempt.challenge());
  EXPECT_EQ(attempt.returnTo(), "/chat");
  EXPECT_EQ(attempt.deadline(), executor.now() + 600s);
  EXPECT_NE(DesktopAuthAttempt("/").id(), attempt.id());
}

TEST(DesktopAuthAttemptTest, AFailingGeneratorGivesNoAttempt) {
  VirtualExecutor executor;
  for (auto random : {fixedRandom({}), fixedRandom({kRfcVerifierBytes})}) {
    try {
      DesktopAuthAttempt attempt("/", executor.now(), random);
      FAIL() << "made an attempt";
    } catch (const MacAppError& e) {
      EXPECT_EQ(e.errorDescription(), "Sign-in could not start. Please try again.");
    }
  }
}

TEST(DesktopAuthPolicyTest, BrowserURLCarriesTheChallengeNeverTheVerifier) {
  VirtualExecutor executor;
  auto policy = production();
  DesktopAuthAttempt attempt("/chat/a b&c=d", executor.now(), fixedRandom({kRfcVerifierBytes, countingBytes()}));
  Url browser = policy.browserURL(attempt);
  EXPECT_EQ(browser.str(),
            "https://app.example.com/auth/desktop?client=macos"
            "&challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
            "&state=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"
            "&returnTo=%2Fchat%2Fa%20b%26c%3Dd");
  std::vector<QueryItem> expected = {{"client", "macos"},
                                     {"challenge", attempt.challenge()},
                                     {"state", attempt.state()},
                                     {"returnTo", "/chat/a b&c=d"}};
  EXPECT_EQ(browser.queryItems(), expected);
  EXPECT_EQ(browser.str().find(attempt.verifier()), std::string::npos);

  // A home that ends in a slash gets no second one.
  auto slashed = DesktopAuthPolicy::forHome(url("https://app.example.com/"));
  EXPECT_EQ(slashed.browserURL(attempt).percentEncodedPath(), "/auth/desktop");
}

TEST(DesktopAuthPolicyTest, CallbackForms) {
  VirtualExecutor executor;
  auto policy = production();
  DesktopAuthAttempt attempt("/", executor.now());
  DesktopAuthAttempt other("/", executor.now());
  const std::string s = attempt.state();
  const std::string code24 = "abcDEF012_-xyzABC789_-qq";
  const std::string base = "inc.orvanes.macos://auth/callback";
  using C = DesktopAuthPolicy::Callback;
  struct Case {
    std::string url;
    std::optional<C> expected;
  } cases[] = {
      {base + "?code=" + code24 + "&state=" + s, C::withCode(code24)},
      {base + "?state=" + s + "&code=" + code24, C::withCode(code24)},
      {base + "?state=" + s + "&error=cancelled", C::cancelled()},
      {base + "?error=cancelled&state=" + s, C::cancelled()},
      {base + "?code=" + std::string(20, 'a') + "&state=" + s, C::withCode(std::string(20, 'a'))},
      {base + "?code=" + std::string(256, 'a') + "&state=" + s, C::withCode(std::string(256, 'a'))},
      {base + "?code=%61" + std::string(23, 'a') + "&state=" + s, C::withCode(std::string(24, 'a'))},
      {base + "?state=" + s + "&error=access_denied", std::nullopt},
      {base + "?state=" + s + "&error", std::nullopt},
      {base + "?code=" + code24 + "&state=" + s + "&x=1", std::nullopt},
      {base + "?state=" + s + "&state=" + s, std::nullopt},
      {base + "?code=" + code24 + "&state=" + other.state(), std::nullopt},
      {base + "?code=" + code24 + "&state", std::nullopt},
      {base + "?code=" + code24, std::nullopt},
      {base + "?code=" + code24 + "&state=" + s + "#", std::nullopt},
      {base + "?code=" + code24 + "&state=" + s + "#x", std::nullopt},
      {"inc.orvanes.macos://auth:8080/callback?code=" + code24 + "&state=" + s, std::nullopt},
      {"inc.orvanes.macos://user@auth/callback?code=" + code24 + "&state=" + s, std::nullopt},
      {"inc.orvanes.macos://user:pw@auth/callback?code=" + code24 + "&state=" + s, std::nullopt},
      {"inc.orvanes.macos://AUTH/callback?code=" + code24 + "&state=" + s, std::nullopt},
      {"INC.orvanes.macos://auth/callback?code=" + code24 + "&state=" + s, std::nullopt},
      {"https://auth/callback?code=" + code24 + "&state=" + s, std::nullopt},
      {"inc.orvanes.macos://auth/callback/?code=" + code24 + "&state=" + s, std::nullopt},
      {"inc.orvanes.macos://auth/Callback?code=" + code24 + "&state=" + s, std::nullopt},
      {"inc.orvanes.macos:/callback?code=" + code24 + "&state=" + s, std::nullopt},
      {base + "?code=" + std::string(19, 'a') + "&state=" + s, std::nullopt},
      {base + "?code=" + std::string(257, 'a') + "&state=" + s, std::nullopt},
      {base + "?code=" + std::string(23, 'a') + ".&state=" + s, std::nullopt},
      {base + "?code=" + std::string(23, 'a') + "+&state=" + s, std::nullopt},
      {base + "?code=" + std::string(23, 'a') + "%0A&state=" + s, std::nullopt},
      {base + "?code=&state=" + s, std::nullopt},
      {base, std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = Url::parse(c.url);
    ASSERT_TRUE(parsed) << c.url;
    EXPECT_EQ(policy.callback(*parsed, attempt, executor.now()), c.expected) << c.url;
  }

  // A long URL is refused before anything else is looked at.
  std::string longURL = base + "?state=" + s + "&code=" + code24 + "&pad=" + std::string(2048, 'p');
  EXPECT_FALSE(policy.callback(*Url::parse(longURL), attempt, executor.now()));
}

TEST(DesktopAuthPolicyTest, CallbackDeadline) {
  VirtualExecutor executor;
  auto policy = production();
  DesktopAuthAttempt attempt("/", executor.now());
  Url callback = *Url::parse("inc.orvanes.macos://auth/callback?code=" + std::string(24, 'c') + "&state=" +
                             attempt.state());
  EXPECT_TRUE(policy.callback(callback, attempt, attempt.deadline() - 1s));
  EXPECT_FALSE(policy.callback(callback, attempt, attempt.deadline()));
  EXPECT_FALSE(policy.callback(callback, attempt, attempt.deadline() + 1s));
  // The default clock is the executor's uptime clock.
  EXPECT_TRUE(policy.callback(callback, attempt));
  executor.advance(600s);
  EXPECT_FALSE(policy.callback(callback, attempt));
}

HttpCookie cookieOn(const std::string& domain, const std::string& name = "n") {
  HttpCookie c;
  c.name = name;
  c.value = "v";
  c.domain = domain;
  return c;
}

TEST(DesktopAuthPolicyTest, OwnedCookieDomains) {
  auto policy = production();
  for (const char* owned : {"app.example.com", ".app.example.com", "example.com", ".example.com", "APP.Example.COM",
                            ".EXAMPLE.com"}) {
    EXPECT_TRUE(policy.ownsCookieDomain(cookieOn(owned))) << owned;
  }
  for (const char* foreign : {"www.example.com", "x.app.example.com", "app.example.com.", "..example.com",
                              "evil.com", "example.com.evil.com", ""}) {
    EXPECT_FALSE(policy.ownsCookieDomain(cookieOn(foreign))) << foreign;
  }

  // Any other home owns only its own host, dots around the domain ignored.
  auto local = DesktopAuthPolicy::forHome(url("http://Localhost:3000"));
  EXPECT_TRUE(local.ownsCookieDomain(cookieOn("localhost")));
  EXPECT_TRUE(local.ownsCookieDomain(cookieOn(".LOCALHOST.")));
  EXPECT_FALSE(local.ownsCookieDomain(cookieOn("sub.localhost")));
}

TEST(DesktopAuthPolicyTest, AuthCookieFamily) {
  auto policy = production();
  int stems = 0;
  for (const char* prefix : {"better-auth.", "better-auth-", "__Secure-better-auth.", "__Secure-better-auth-"}) {
    for (const char* base : {"session_token", "session_data", "account_data", "dont_remember"}) {
      std::string stem = std::string(prefix) + base;
      ++stems;
      EXPECT_TRUE(policy.isAuthCookie(cookieOn("app.example.com", stem))) << stem;
      EXPECT_TRUE(policy.isAuthCookie(cookieOn(".example.com", stem + ".0"))) << stem;
      EXPECT_TRUE(policy.isAuthCookie(cookieOn("example.com", stem + ".chunk.x"))) << stem;
      EXPECT_FALSE(policy.isAuthCookie(cookieOn("app.example.com", stem + "_x"))) << stem;
      EXPECT_FALSE(policy.isAuthCookie(cookieOn("app.example.com", stem + "0"))) << stem;
      EXPECT_FALSE(policy.isAuthCookie(cookieOn("other.example.com", stem))) << stem;
    }
  }
  EXPECT_EQ(stems, 16);
  for (const char* outside : {"better-auth.state", "better-auth.csrf_token", "session_token", "__Host-better-auth.session_token"}) {
    EXPECT_FALSE(policy.isAuthCookie(cookieOn("app.example.com", outside))) << outside;
  }
}

TEST(DesktopAuthPolicyTest, SessionCookieChoiceOnAnHttpsHome) {
  auto policy = production();
  auto now = HttpCookie::WallClock::from_time_t(2000000000);  // 2033
  const std::string good = "__Secure-better-auth.session_token=tok; Path=/; HttpOnly; Secure; "
                           "Expires=Wed, 21 Oct 2037 07:28:00 GMT";
  auto choose = [&](std::vector<std::string> fields) {
    std::vector<platform::HttpHeader> headers = {{"Content-Type", "application/json"}};
    for (auto& f : fields) headers.push_back({"Set-Cookie", f});
    return policy.sessionCookie(headers, now);
  };

  auto chosen = choose({good, "other=1; Path=/"});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->name, "__Secure-better-auth.session_token");
  EXPECT_EQ(chosen->value, "tok");
  EXPECT_EQ(chosen->domain, "app.example.com");
  EXPECT_TRUE(chosen->secure && chosen->httpOnly);
  const std::string expires = "; Expires=Wed, 21 Oct 2037 07:28:00 GMT";
  const std::string name = "__Secure-better-auth.session_token=";
  struct Case {
    const char* why;
    std::vector<std::string> fields;
  } refused[] = {
      {"no fields", {}},
      {"no expiry", {name + "tok; Path=/; HttpOnly; Secure"}},
      {"expired", {name + "tok; Path=/; HttpOnly; Secure; Expires=Wed, 21 Oct 2015 07:28:00 GMT"}},
      {"other path", {name + "tok; Path=/api; HttpOnly; Secure" + expires}},
      {"not http-only", {name + "tok; Path=/; Secure" + expires}},
      {"not secure", {name + "tok; Path=/; HttpOnly" + expires}},
      {"empty value", {name + "; Path=/; HttpOnly; Secure" + expires}},
      {"value of 8193 bytes", {name + std::string(8193, 'v') + "; Path=/; HttpOnly; Secure" + expires}},
      {"domain outside the owned list", {name + "tok; Domain=www.app.example.com; Path=/; HttpOnly; Secure" + expires}},
      {"plain name on https", {"better-auth.session_token=tok; Path=/; HttpOnly; Secure" + expires}},
      {"two valid cookies", {good, name + "tok2; Domain=example.com; Path=/; HttpOnly; Secure" + expires}},
  };
  for (const auto& c : refused) EXPECT_FALSE(choose(c.fields)) << c.why;

  EXPECT_TRUE(choose({name + std::string(8192, 'v') + "; Path=/; HttpOnly; Secure" + expires})) << "8192 bytes";
  EXPECT_TRUE(choose({name + "tok; HttpOnly; Secure" + expires})) << "the path defaults to /";
  EXPECT_TRUE(choose({name + "tok; Domain=example.com; Path=/; HttpOnly; Secure" + expires})) << "parent domain";
  EXPECT_TRUE(choose({name + "tok; Domain=Example.COM; Path=/; HttpOnly; Secure" + expires})) << "domain in capitals";
  EXPECT_TRUE(choose({good, name + "tok2; Path=/; HttpOnly" + expires})) << "one valid among invalid ones";
}

TEST(DesktopAuthPolicyTest, SessionCookieNameFollowsTheScheme) {
  EXPECT_EQ(production().sessionCookieName(), "__Secure-better-auth.session_token");
  EXPECT_EQ(DesktopAuthPolicy::forHome(url("http://127.0.0.1:8080")).sessionCookieName(), "better-auth.session_token");
}

}  // namespace
}  // namespace velmiro
