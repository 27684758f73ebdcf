#include "shared/external_link.h"

#include <gtest/gtest.h>

namespace velmiro {
namespace {

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::string targetOf(const std::string& text, bool trustedClick) {
  std::optional<Url> url = Url::parse(text);
  EXPECT_TRUE(url) << text;
  if (!url) return "<unparsed>";
  std::optional<Url> target = ExternalLink::target(*url, trustedClick);
  return target ? target->str() : "<none>";
}

TEST(ExternalLink, OrdinaryLinksAlwaysLeaveUnchanged) {
  for (const char* link : {"https://elsewhere.example/a?b#c", "HTTPS://user:pw@elsewhere.example",
                           "http://localhost:8080/x", "MailTo:someone@example.com",
                           "tel:+15550100", "sms:+15550100?body=hi"}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(targetOf(link, false), link);
    EXPECT_EQ(targetOf(link, true), link);
  }
}

TEST(ExternalLink, OtherSchemesLeaveOnlyAsTrustedAgentLinks) {
  std::string claude = std::string("claude://resume?session=") + kId;
  EXPECT_EQ(targetOf(claude, true), claude);
  EXPECT_EQ(targetOf(claude, false), "<none>");
  for (const char* link : {"file:///etc/passwd", "about:blank", "javascript:alert(1)",
                           "vscode://file/x", "ftp://elsewhere.example/"}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(targetOf(link, true), "<none>");
    EXPECT_EQ(targetOf(link, false), "<none>");
  }
}

TEST(AgentSessionLink, RebuildsOnlyTheExactForms) {
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  const std::string id = kId;
  const std::string claude = "claude://resume?session=" + id;
  const std::string codex = "codex://threads/" + id;
  struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {claude, claude},
      {"claude://resume/?session=" + id, claude},
      {"CLAUDE://RESUME?session=" + upper, claude},
      {"claude://resume?session=" + id + "&x=1", "<none>"},
      {"claude://resume?session=" + id + "&session=" + id, "<none>"},
      {"claude://resume?Session=" + id, "<none>"},
      {"claude://resume?session=" + id + "#frag", "<none>"},
      {"claude://resume?session=" + id + "#", "<none>"},
      {"claude://resume:1?session=" + id, "<none>"},
      {"claude://u@resume?session=" + id, "<none>"},
      {"claude://resume/x?session=" + id, "<none>"},
      {"claude://resume?session=not-a-uuid", "<none>"},
      {"claude://resume?session=" + id + "0", "<none>"},
      {"claude://resume?session", "<none>"},
      {"claude://resume", "<none>"},
      {"claude://threads/" + id, "<none>"},
      {codex, codex},
      {"Codex://Threads/" + upper, codex},
      {"codex://threads/" + id + "?", "<none>"},
      {"codex://threads/" + id + "?a=b", "<none>"},
      {"codex://threads/" + id + "/", "<none>"},
      {"codex://threads/" + id + "/more", "<none>"},
      {"codex://threads/" + id + "#x", "<none>"},
      {"codex://threads", "<none>"},
      {"codex://resume?session=" + id, "<none>"},
      {"other://threads/" + id, "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::optional<Url> result = AgentSessionLink::validated(Url::parse(c.input));
    EXPECT_EQ(result ? result->str() : "<none>", c.expected);
  }
  EXPECT_FALSE(AgentSessionLink::validated(std::nullopt));
}

TEST(TrustedClick, OnlyALinkClickInTheAppsTopLevelPage) {
  WebOrigin origin = *WebOrigin::from(Url::parse("https://app.example.com"));
  using Type = NavigationActionInfo::Type;
  NavigationActionInfo::Frame top{true, "https", "app.example.com", 0};
  NavigationActionInfo::Frame iframe{false, "https", "app.example.com", 0};
  NavigationActionInfo::Frame foreignTop{true, "https", "elsewhere.example", 0};

  EXPECT_TRUE(isTrustedClick({Type::linkActivated, top, top}, origin));
  EXPECT_TRUE(isTrustedClick(
      {Type::linkActivated, top, NavigationActionInfo::Frame{true, "HTTPS", "App.Example.com", 443}},
      origin));

  struct {
    const char* name;
    NavigationActionInfo action;
  } refused[] = {
      {"click in an iframe", {Type::linkActivated, top, iframe}},
      {"click targeting an iframe", {Type::linkActivated, iframe, top}},
      {"click into a new window", {Type::linkActivated, std::nullopt, top}},
      {"no source frame", {Type::linkActivated, top, std::nullopt}},
      {"script navigation", {Type::other, top, top}},
      {"form submission", {Type::formSubmitted, top, top}},
      {"reload", {Type::reload, top, top}},
      {"back or forward", {Type::backForward, top, top}},
      {"top-level page of another origin", {Type::linkActivated, top, foreignTop}},
      {"other port", {Type::linkActivated, top, NavigationActionInfo::Frame{true, "https", "app.example.com", 8443}}},
      {"plain http", {Type::linkActivated, top, NavigationActionInfo::Frame{true, "http", "app.example.com", 0}}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(isTrustedClick(c.action, origin));
  }
}

}  // namespace
}  // namespace velmiro
