#include "app/web/web_policy.h"

#include <gtest/gtest.h>

namespace velmiro::web_policy {
namespace {

using platform::NavigationActionPolicy;
using platform::TargetFrame;
using Type = NavigationActionInfo::Type;

MacAppConfiguration production() { return MacAppConfiguration::resolve(); }

NavigationFacts facts(const std::string& url, TargetFrame target, bool gesture = true, std::string method = "GET") {
  NavigationFacts f;
  if (!url.empty()) f.url = Url::parse(url);
  f.localDocument = isLocalDocument(url);
  f.target = target;
  f.isUserGesture = gesture;
  f.method = std::move(method);
  if (target == TargetFrame::MainFrame) f.click.targetFrame = NavigationActionInfo::Frame{true};
  return f;
}

NavigationFacts clickedInTop(const std::string& url, const std::string& host = "app.example.com") {
  auto f = facts(url, TargetFrame::MainFrame);
  f.click.type = Type::linkActivated;
  f.click.sourceFrame = NavigationActionInfo::Frame{true, "https", host, 0};
  return f;
}

Decision cancelThen(Then then, const std::string& url) { return {NavigationActionPolicy::Cancel, then, Url::parse(url)}; }
const Decision kAllow{NavigationActionPolicy::Allow};
const Decision kCancel{NavigationActionPolicy::Cancel};
const Decision kDownload{NavigationActionPolicy::Download};

TEST(NavigationPolicy, DecidesEachRequestByItsTargetAndURL) {
  auto config = production();
  const std::string session = "codex://threads/0F8FAD5B-D9CB-469F-A165-70867728950E";
  auto closing = facts("about:blank", TargetFrame::MainFrame);
  closing.isClosing = true;
  auto popup = facts("about:blank", TargetFrame::NewWindow);
  popup.mayOpenPopup = true;
  auto scripted = facts(session, TargetFrame::MainFrame);
  scripted.click.sourceFrame = NavigationActionInfo::Frame{true, "https", "app.example.com", 0};
  // What a link with a "download" attribute asks for.
  auto saved = [](const std::string& url, bool gesture = true) {
    auto f = facts(url, TargetFrame::MainFrame, gesture, "");
    f.shouldPerformDownload = true;
    return f;
  };
  struct Case {
    const char* what;
    NavigationFacts in;
    Decision out;
  } cases[] = {
      {"no URL", facts("", TargetFrame::MainFrame), kCancel},
      {"blank popup that may open", popup, kAllow},
      {"blank popup that may not open", facts("about:blank", TargetFrame::NewWindow), kCancel},
      {"unknown target, foreign page: a child frame may load it", facts("https://else.example/x", TargetFrame::Unknown, false),
       kAllow},
      {"unknown target, clicked mail link", facts("mailto:a@example.com", TargetFrame::Unknown),
       cancelThen(Then::openOutside, "mailto:a@example.com")},
      // A child frame's own documents; in the main frame the web process stops them.
      {"unknown target, about:blank", facts("about:blank", TargetFrame::Unknown, false, ""), kAllow},
      {"unknown target, srcdoc", facts("about:srcdoc", TargetFrame::Unknown, false, ""), kAllow},
      {"unknown target, data: as the page wrote it", facts("data:text/html,<p>x y</p>", TargetFrame::Unknown, false, ""),
       kAllow},
      {"unknown target, data: in capitals", facts("DATA:text/plain,x", TargetFrame::Unknown, false, ""), kAllow},
      {"unknown target, blob:", facts("blob:https://app.example.com/0f8fad5b-d9cb-469f-a165-70867728950e",
                                      TargetFrame::Unknown, false, ""), kAllow},
      {"unknown target, another about: page", facts("about:settings", TargetFrame::Unknown, false, ""), kCancel},
      {"main frame, srcdoc", facts("about:srcdoc", TargetFrame::MainFrame, true, ""), kCancel},
      {"main frame, blob: of the origin", facts("blob:https://app.example.com/0f8fad5b-d9cb-469f-a165-70867728950e",
                                                TargetFrame::MainFrame, true, ""), kCancel},
      {"unknown target, session link is no trusted click", facts(session, TargetFrame::Unknown), kCancel},
      {"main frame on the origin", facts("https://app.example.com/chat", TargetFrame::MainFrame, false), kAllow},
      {"main frame, foreign page with a user action", facts("https://else.example/x", TargetFrame::MainFrame),
       cancelThen(Then::openOutside, "https://else.example/x")},
      // Without a user action nothing goes to the system.
      {"main frame, foreign page by script", facts("https://else.example/x", TargetFrame::MainFrame, false), kCancel},
      {"main frame, phone link by script", facts("tel:123", TargetFrame::Unknown, false), kCancel},
      {"room link on an alias host, GET", facts("https://www.example.net/j/abc?x=1", TargetFrame::MainFrame, false),
       cancelThen(Then::open, "https://app.example.com/join/abc?x=1")},
      {"room link by POST is not re-homed", facts("https://www.example.net/j/abc", TargetFrame::MainFrame, true, "POST"),
       cancelThen(Then::openOutside, "https://www.example.net/j/abc")},
      {"room link without a method is not re-homed", facts("https://www.example.net/j/abc", TargetFrame::MainFrame, true, ""),
       cancelThen(Then::openOutside, "https://www.example.net/j/abc")},
      {"sign-in start", facts("https://app.example.com/api/better-auth/native/start/google", TargetFrame::MainFrame),
       cancelThen(Then::startAuthentication, "https://app.example.com/api/better-auth/native/start/google")},
      {"sign-out", facts("https://app.example.com/api/better-auth/native/logout", TargetFrame::MainFrame, false),
       cancelThen(Then::startAuthentication, "https://app.example.com/api/better-auth/native/logout")},
      {"about:blank while open", facts("about:blank", TargetFrame::MainFrame), kCancel},
      {"about:blank while closing", closing, kAllow},
      {"session link clicked in the app's top page", clickedInTop(session),
       cancelThen(Then::openOutside, "codex://threads/0f8fad5b-d9cb-469f-a165-70867728950e")},
      {"session link clicked in a foreign top page", clickedInTop(session, "else.example"), kCancel},
      {"session link set by script", scripted, kCancel},
      {"download link, blob: of the origin",
       saved("blob:https://app.example.com/0f8fad5b-d9cb-469f-a165-70867728950e"), kDownload},
      {"download link, data: as the page wrote it", saved("data:text/csv,a b,<c>"), kDownload},
      {"download link clicked by script", saved("data:text/plain,x", false), kDownload},
      {"download link, a file of the origin", saved("https://app.example.com/files/report.pdf"), kDownload},
      // As browsers do, another origin's file is a plain link.
      {"download link, another origin's file", saved("https://else.example/report.pdf"),
       cancelThen(Then::openOutside, "https://else.example/report.pdf")},
  };
  for (const auto& c : cases) EXPECT_EQ(navigation(config, c.in), c.out) << c.what;
}

TEST(NavigationPolicy, ResponsesBecomeDownloadsWhenTheyAreAttachmentsOrUnshowable) {
  using P = platform::NavigationResponsePolicy;
  struct Case {
    ResponseFacts in;
    P out;
  } cases[] = {
      {{true, 200, std::nullopt, true, true}, P::Allow},
      {{true, 200, "Attachment; filename=a", true, true}, P::Download},
      {{true, 200, "inline", true, true}, P::Allow},
      {{true, 204, "attachment", true, true}, P::Allow},
      {{true, 205, std::nullopt, true, false}, P::Allow},
      {{true, 200, std::nullopt, true, false}, P::Download},
      {{true, 200, "attachment", false, false}, P::Allow},  // a child frame's response
      {{false, 204, "attachment", true, true}, P::Allow},  // no HTTP headers to read
  };
  for (const auto& c : cases) EXPECT_EQ(response(c.in), c.out) << c.in.statusCode;
}

TEST(NavigationPolicy, PopupsOnlyFromTheAppsOwnTopDocument) {
  auto origin = *WebOrigin::from(Url::parse("https://app.example.com"));
  platform::FrameInfo top{true, {"https", "app.example.com", 0}};
  auto current = Url::parse("https://app.example.com/chat");
  struct Case {
    const char* what;
    PopupAsk ask;
    bool out;
  } cases[] = {
      {"top document on the origin", {false, true, top, current}, true},
      {"closing", {true, true, top, current}, false},
      {"another view", {false, false, top, current}, false},
      {"no known source (a child frame)", {false, true, std::nullopt, current}, false},
      {"page off the origin", {false, true, top, Url::parse("https://else.example/")}, false},
      {"source of another origin", {false, true, platform::FrameInfo{true, {"https", "else.example", 0}}, current}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(mayOpenPopup(origin, c.ask), c.out) << c.what;
}

TEST(NavigationPolicy, NewWindowsArePopupsOrHandledInTheMainWindow) {
  auto config = production();
  auto on = Url::parse("https://app.example.com/chat");
  auto blank = facts("about:blank", TargetFrame::NewWindow);
  blank.mayOpenPopup = true;
  struct Case {
    const char* what;
    std::optional<Url> opener;
    NavigationFacts in;
    NewWindowDecision out;
  } cases[] = {
      {"blank from the app page", on, blank, {true}},
      {"opener off the origin", Url::parse("https://else.example/"), blank, {}},
      {"blank that may not open", on, facts("about:blank", TargetFrame::NewWindow), {}},
      {"page of the origin", on, facts("https://app.example.com/x", TargetFrame::NewWindow),
       {false, Then::open, Url::parse("https://app.example.com/x")}},
      {"room link", on, facts("https://example.com/help", TargetFrame::NewWindow),
       {false, Then::open, Url::parse("https://app.example.com/help")}},
      {"room link without a method", on, facts("https://example.com/help", TargetFrame::NewWindow, true, ""),
       {false, Then::openOutside, Url::parse("https://example.com/help")}},
      {"sign-in", on, facts("https://app.example.com/api/better-auth/native/start/x", TargetFrame::NewWindow),
       {false, Then::startAuthentication, Url::parse("https://app.example.com/api/better-auth/native/start/x")}},
      {"foreign page with a user action", on, facts("https://else.example/", TargetFrame::NewWindow),
       {false, Then::openOutside, Url::parse("https://else.example/")}},
      {"foreign page by script", on, facts("https://else.example/", TargetFrame::NewWindow, false), {}},
      {"session link never", on, facts("codex://threads/0f8fad5b-d9cb-469f-a165-70867728950e", TargetFrame::NewWindow), {}},
      {"no URL", on, facts("", TargetFrame::NewWindow), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(newWindow(config, c.opener, c.in), c.out) << c.what;
}

TEST(PopupPolicy, BrowsesHttpsAndSendsClickedLinksOut) {
  auto origin = *WebOrigin::from(Url::parse("http://127.0.0.1:8000"));
  auto clicked = [](const std::string& url, bool gesture = true) {
    auto f = facts(url, TargetFrame::Unknown, gesture);
    f.click.type = Type::linkActivated;
    return f;
  };
  struct Case {
    const char* what;
    bool closing;
    NavigationFacts in;
    Decision out;
  } cases[] = {
      {"closing", true, facts("https://else.example/", TargetFrame::Unknown), kCancel},
      {"no URL", false, facts("", TargetFrame::Unknown), kCancel},
      {"blank", false, facts("about:blank", TargetFrame::Unknown), kAllow},
      {"any https site", false, facts("HTTPS://else.example/", TargetFrame::Unknown, false), kAllow},
      {"the app origin over http", false, facts("http://127.0.0.1:8000/x", TargetFrame::Unknown, false), kAllow},
      {"clicked http link", false, clicked("http://else.example/"), cancelThen(Then::openOutside, "http://else.example/")},
      {"clicked mail link", false, clicked("mailto:a@example.com"), cancelThen(Then::openOutside, "mailto:a@example.com")},
      {"http link clicked by script", false, clicked("http://else.example/", false), kCancel},
      {"http by script", false, facts("http://else.example/", TargetFrame::Unknown), kCancel},
      {"clicked sms link", false, clicked("sms:1"), kCancel},
  };
  for (const auto& c : cases) EXPECT_EQ(popupNavigation(origin, c.closing, c.in), c.out) << c.what;

  auto shown = Url::parse("https://else.example/page");
  auto blankFrom = [](const std::string& host) {
    auto f = facts("about:blank", TargetFrame::NewWindow);
    f.click.sourceFrame = NavigationActionInfo::Frame{true, "https", host, 0};
    return f;
  };
  EXPECT_EQ(popupNewWindow(false, true, shown, blankFrom("else.example")), NewWindowDecision{true});
  EXPECT_EQ(popupNewWindow(false, true, shown, blankFrom("other.example")), NewWindowDecision{});
  EXPECT_EQ(popupNewWindow(false, true, shown, facts("about:blank", TargetFrame::NewWindow)), NewWindowDecision{});
  EXPECT_EQ(popupNewWindow(true, true, shown, blankFrom("else.example")), NewWindowDecision{});
  EXPECT_EQ(popupNewWindow(false, false, shown, blankFrom("else.example")), NewWindowDecision{});
  EXPECT_EQ(popupNewWindow(false, true, shown, facts("tel:1", TargetFrame::NewWindow)),
            (NewWindowDecision{false, Then::openOutside, Url::parse("tel:1")}));
  EXPECT_EQ(popupNewWindow(false, true, shown, facts("tel:1", TargetFrame::NewWindow, false)), NewWindowDecision{});
}

}  // namespace
}  // namespace velmiro::web_policy
