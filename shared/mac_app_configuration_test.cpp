#include "shared/mac_app_configuration.h"

#include <gtest/gtest.h>

namespace velmiro {
namespace {

// Replaces {app}, {maker}, {alias} and {www-alias} with the hosts of this build.
std::string withHosts(std::string text) {
  const std::pair<std::string, std::string> names[] = {
      {"{app}", productionHosts()[0]},
      {"{maker}", productionHosts()[1]},
      {"{alias}", aliasHosts()[0]},
      {"{www-alias}", aliasHosts()[3]},
  };
  for (const auto& [name, host] : names) {
    for (size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), host);
  }
  return text;
}

Url url(const std::string& text) {
  std::optional<Url> parsed = Url::parse(withHosts(text));
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(*Url::parse("invalid:"));
}

std::string textOf(const std::optional<Url>& result) { return result ? result->str() : "<none>"; }

struct LinkCase {
  const char* input;
  const char* expected;  // "<none>" for no result
};

class LinkRules : public ::testing::Test {
 protected:
  MacAppConfiguration configuration = MacAppConfiguration::resolve();

  void expectAll(std::optional<Url> (MacAppConfiguration::*rule)(const Url&) const,
                 std::initializer_list<LinkCase> cases) {
    for (const LinkCase& c : cases) {
      SCOPED_TRACE(c.input);
      EXPECT_EQ(textOf((configuration.*rule)(url(c.input))), withHosts(c.expected));
    }
  }
};

TEST_F(LinkRules, TheBuildHasTwoProductionAndFourAliasHosts) {
  ASSERT_EQ(productionHosts().size(), 2u);
  ASSERT_EQ(aliasHosts().size(), 4u);
  EXPECT_EQ(productionHosts()[0], configuration.origin().host());
  EXPECT_EQ(aliasHosts()[1], "www." + aliasHosts()[0]);
  EXPECT_EQ(aliasHosts()[3], "www." + aliasHosts()[2]);
}

TEST_F(LinkRules, AuthenticationStart) {
  struct {
    const char* url;
    bool expected;
  } cases[] = {
      {"https://{app}/api/better-auth/native/start/google", true},
      {"https://{app}/api/better-auth/native/start/google?x=1", true},
      {"HTTPS://{app}:443/api/better-auth/native/start/a/b", true},
      {"https://{app}/api/better-auth/native/logout", true},
      {"https://{app}/api/better-auth/native/logout/", true},
      {"https://{app}/api/better-auth/native/start/", false},
      {"https://{app}/api/better-auth/native/start", false},
      {"https://{app}/api/better-auth/native/logout/more", false},
      {"https://{app}/api/better-auth/native/%73tart/google", true},
      {"https://{maker}/api/better-auth/native/start/google", false},
      {"http://{app}/api/better-auth/native/start/google", false},
      {"https://{app}:8443/api/better-auth/native/logout", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(configuration.isAuthenticationStart(url(c.url)), c.expected);
  }
}

TEST_F(LinkRules, AuthenticationReturn) {
  expectAll(&MacAppConfiguration::authenticationReturn,
            {
                {"orvanes-quelt://oauth/settings?x=1#top", "https://{app}/settings?x=1#top"},
                {"ORVANES-QUELT://OAUTH", "https://{app}/"},
                {"orvanes-quelt://oauth/", "https://{app}/"},
                {"orvanes-quelt://oauth/a%20b?q=%26", "https://{app}/a%20b?q=%26"},
                {"orvanes-quelt://oauth//evil.example/path", "<none>"},
                {"orvanes-quelt://oauth/%2F/evil", "<none>"},
                {"orvanes-quelt://oauth:80/settings", "<none>"},
                {"orvanes-quelt://user@oauth/settings", "<none>"},
                {"orvanes-quelt://user:pw@oauth/settings", "<none>"},
                {"orvanes-quelt://other/settings", "<none>"},
                {"orvanes://oauth/settings", "<none>"},
                {"https://{app}/settings", "<none>"},
            });
}

TEST_F(LinkRules, ChatLink) {
  expectAll(&MacAppConfiguration::chatLink,
            {
                // Chat deep links keep the identifier as written.
                {"orvanes://chat/0f8fad5b-d9cb-469f-a165-70867728950e",
                 "https://{app}/chat/0f8fad5b-d9cb-469f-a165-70867728950e"},
                {"orvanes-quelt://chat/0F8FAD5B-D9CB-469F-A165-70867728950E?m=1#x",
                 "https://{app}/chat/0F8FAD5B-D9CB-469F-A165-70867728950E?m=1#x"},
                {"ORVANES://CHAT/0f8fad5b-d9cb-469f-a165-70867728950e/",
                 "https://{app}/chat/0f8fad5b-d9cb-469f-a165-70867728950e"},
                {"orvanes://chat/0f8fad5b-d9cb-469f-a165-70867728950e/more", "<none>"},
                {"orvanes://chat/not-a-uuid", "<none>"},
                {"orvanes://chat/0f8fad5bd9cb469fa16570867728950e", "<none>"},
                {"orvanes://chat", "<none>"},
                {"orvanes://room/0f8fad5b-d9cb-469f-a165-70867728950e", "<none>"},
                {"orvanes://chat:1/0f8fad5b-d9cb-469f-a165-70867728950e", "<none>"},
                {"orvanes://u@chat/0f8fad5b-d9cb-469f-a165-70867728950e", "<none>"},
                {"other://chat/0f8fad5b-d9cb-469f-a165-70867728950e", "<none>"},
                // Same-origin links pass unchanged, whatever their path.
                {"https://{app}/settings?tab=2#a", "https://{app}/settings?tab=2#a"},
                {"https://{app}/", "https://{app}/"},
                // Room links of other hosts are re-homed first.
                {"https://{alias}/j/abc?x=1", "https://{app}/join/abc?x=1"},
                {"http://{maker}/chat/abc", "<none>"},
                {"https://{maker}/settings", "<none>"},
                {"https://elsewhere.example/chat/abc", "<none>"},
            });
}

TEST_F(LinkRules, ProductionRoomLink) {
  expectAll(&MacAppConfiguration::productionRoomLink,
            {
                {"https://{alias}/j/abc", "https://{app}/join/abc"},
                {"https://{www-alias}/j/", "https://{app}/join/"},
                {"https://{maker}/help", "https://{app}/help"},
                {"https://{maker}:443/chat/r1?a=b#c", "https://{app}/chat/r1?a=b#c"},
                {"https://WWW.{alias}/v2/join/x%20y", "https://{app}/v2/join/x%20y"},
                {"https://{app}/v2/chat/abc", "https://{app}/v2/chat/abc"},
                {"https://{maker}/community", "https://{app}/community"},
                {"https://{maker}/runaways", "https://{app}/runaways"},
                {"https://{maker}/support", "https://{app}/support"},
                {"https://{maker}/vip", "https://{app}/vip"},
                {"https://{maker}/join/", "https://{app}/join/"},
                {"https://{maker}/chat", "<none>"},
                {"https://{maker}/help/", "<none>"},
                {"https://{maker}/Help", "<none>"},
                {"https://{maker}/settings", "<none>"},
                {"https://{maker}/x/j/abc", "<none>"},
                {"http://{maker}/chat/abc", "<none>"},
                {"https://{maker}:8443/chat/abc", "<none>"},
                {"https://www.{maker}/chat/abc", "<none>"},
                {"https://{alias}.evil.example/chat/abc", "<none>"},
                {"https://user@{maker}/chat/abc", "<none>"},
            });
}

TEST_F(LinkRules, ProductionRoomLinkNeedsAProductionHome) {
  for (const char* home : {"https://localhost", "http://localhost:3000"}) {
    SCOPED_TRACE(home);
    MacAppConfiguration local = MacAppConfiguration::resolve(home);
    EXPECT_FALSE(local.productionRoomLink(url("https://{maker}/chat/abc")));
  }
  std::string onPort = withHosts("https://{app}:8443");
  MacAppConfiguration production = MacAppConfiguration::resolve(onPort);
  EXPECT_FALSE(production.productionRoomLink(url("https://{maker}/chat/abc")));
}

TEST_F(LinkRules, ChatLinkBuildsUnderAHomeWithAPath) {
  MacAppConfiguration withPath(url("https://{app}/base/"), *WebOrigin::from(url("https://{app}")));
  EXPECT_EQ(textOf(withPath.chatLink(url("orvanes://chat/0f8fad5b-d9cb-469f-a165-70867728950e"))),
            withHosts("https://{app}/base/chat/0f8fad5b-d9cb-469f-a165-70867728950e"));
}

TEST_F(LinkRules, RecoveryURL) {
  Url home = configuration.home();
  Url failed = url("https://{app}/chat/1");
  Url current = url("https://{app}/settings");
  Url foreign = url("https://elsewhere.example/page");
  EXPECT_EQ(configuration.recoveryURL(failed, current), failed);
  EXPECT_EQ(configuration.recoveryURL(foreign, current), current);
  EXPECT_EQ(configuration.recoveryURL(std::nullopt, current), current);
  EXPECT_EQ(configuration.recoveryURL(foreign, std::nullopt), home);
  EXPECT_EQ(configuration.recoveryURL(foreign, foreign), home);
  EXPECT_EQ(configuration.recoveryURL(std::nullopt, std::nullopt), home);
}

}  // namespace
}  // namespace velmiro
