// NativeNotifications on fake messages and a fake notification center, in
// virtual time.
#include "app/notifications/native_notifications.h"

#include <gtest/gtest.h>

#include "base/executor.h"
#include "base/unicode.h"
#include "platform/app/testing/fake_app.h"
#include "platform/notifications/testing/fake_notifications.h"
#include "platform/web/testing/fake_web.h"

namespace velmiro {
namespace {

using platform::AuthorizationStatus;
using platform::FrameInfo;
using platform::NotificationRequest;
using platform::NotificationTrigger;
using platform::PresentationOptions;

constexpr const char* kId = "6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f";
constexpr const char* kRoom = "9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D";

FrameInfo topFrame(std::string protocol = "https", std::string host = "app.example.com", int port = 0) {
  return FrameInfo{true, {std::move(protocol), std::move(host), port}};
}

std::string repeat(const std::string& unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

struct Answer {
  int count = 0;
  std::optional<Json> value;
  std::optional<std::string> error;
};

class NotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    notifications->start(origin);
    view = web.makeWebView({});
    fakeView().setURL("https://app.example.com/chat/room");
    center->status = AuthorizationStatus::authorized;
    notifications->setHome(*Url::parse("https://app.example.com/"));
    notifications->open = [this](const std::optional<Url>& url) { routes.push_back("open " + (url ? url->str() : "-")); };
    notifications->click = [this](const std::string& id) { routes.push_back("click " + id); };
    notifications->publish = [this](const std::string& script) { published.push_back(script); };
  }
  platform::FakeWebView& fakeView() { return static_cast<platform::FakeWebView&>(*view); }

  Answer send(const Json& body, FrameInfo frame, platform::WebView* from, NativeNotifications& to) {
    auto answer = std::make_shared<Answer>();
    platform::ScriptReply reply([answer](std::optional<Json> v, std::optional<std::string> e) {
      ++answer->count;
      answer->value = std::move(v);
      answer->error = std::move(e);
    });
    to.didReceiveScriptMessage({"orvanesNotifications", body, frame, from}, reply);
    executor.runUntilIdle();
    return *answer;
  }
  Answer send(const Json& body) { return send(body, topFrame(), view.get(), *notifications); }
  Answer op(const std::string& operation, Json params = Json::object()) {
    return send(Json{{"operation", operation}, {"params", std::move(params)}});
  }
  // Shows with the given params (id and title filled in when absent) and
  // returns the request the center got.
  std::optional<NotificationRequest> shown(Json params) {
    if (!params.contains("id")) params["id"] = kId;
    if (!params.contains("title")) params["title"] = "T";
    std::size_t before = center->added.size();
    auto a = op("show", params);
    EXPECT_EQ(a.value, Json(true)) << params.dump();
    if (center->added.size() != before + 1) return std::nullopt;
    return center->added.back();
  }

  VirtualExecutor executor;
  platform::FakeApplication app;
  std::shared_ptr<platform::FakeNotificationCenter> center = std::make_shared<platform::FakeNotificationCenter>();
  std::shared_ptr<NativeNotifications> notifications = std::make_shared<NativeNotifications>(
      NativeNotificationsEnvironment{app, center, [] { return 12.5; }});
  WebOrigin origin = *WebOrigin::from(Url::parse("https://app.example.com"));
  platform::FakeWebPlatform web;
  std::shared_ptr<platform::WebView> view;
  std::vector<std::string> routes;
  std::vector<std::string> published;
};

TEST_F(NotificationsTest, EveryCheckThatFailsAnswersUntrustedDocument) {
  const Json good{{"operation", "permission"}, {"params", Json::object()}};
  auto otherView = web.makeWebView({});
  static_cast<platform::FakeWebView&>(*otherView).setURL("https://other.example.com/");
  auto noURL = web.makeWebView({});
  NativeNotifications unstarted({app, center, {}});
  struct Case {
    const char* name;
    Json body;
    FrameInfo frame;
    platform::WebView* from;
    NativeNotifications* to;
  };
  const std::vector<Case> cases = {
      {"not started", good, topFrame(), view.get(), &unstarted},
      {"sub-frame", good, FrameInfo{false, {"https", "app.example.com", 0}}, view.get(), nullptr},
      {"no web view", good, topFrame(), nullptr, nullptr},
      {"web view without a URL", good, topFrame(), noURL.get(), nullptr},
      {"web view on another origin", good, topFrame(), otherView.get(), nullptr},
      {"frame of another scheme", good, topFrame("http"), view.get(), nullptr},
      {"frame of another host", good, topFrame("https", "evil.example.com"), view.get(), nullptr},
      {"frame of another port", good, topFrame("https", "app.example.com", 8443), view.get(), nullptr},
      {"body not an object", Json("permission"), topFrame(), view.get(), nullptr},
      {"no operation", Json{{"params", Json::object()}}, topFrame(), view.get(), nullptr},
      {"operation not a string", Json{{"operation", 1}, {"params", Json::object()}}, topFrame(), view.get(), nullptr},
      {"no params", Json{{"operation", "permission"}}, topFrame(), view.get(), nullptr},
      {"params not an object", Json{{"operation", "permission"}, {"params", Json::array()}}, topFrame(), view.get(),
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = send(c.body, c.frame, c.from, c.to ? *c.to : *notifications);
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(a.error, "untrusted_document");
  }
  // The frame's port 0 or the scheme's own port, and any case of scheme and host, pass.
  for (const auto& frame : {topFrame("https", "app.example.com", 443), topFrame("HTTPS", "App.Example.COM", 0)}) {
    EXPECT_EQ(send(good, frame, view.get(), *notifications).value, Json("granted"));
  }
}

TEST_F(NotificationsTest, OperationsOutsideTheSixAreInvalid) {
  for (const char* operation : {"", "Permission", "notify", "show "}) {
    SCOPED_TRACE(operation);
    auto a = op(operation);
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(a.error, "invalid_request");
  }
}

TEST_F(NotificationsTest, ShowNeedsAUuidIdAndAStringTitle) {
  const std::vector<Json> bad = {
      Json{{"title", "T"}},
      Json{{"id", 7}, {"title", "T"}},
      Json{{"id", "abc"}, {"title", "T"}},
      Json{{"id", "6f1c2d3e4a5b4c6d8e9f0a1b2c3d4e5f"}, {"title", "T"}},
      Json{{"id", kId}},
      Json{{"id", kId}, {"title", nullptr}},
      Json{{"id", kId}, {"title", 5}},
  };
  for (const auto& params : bad) {
    SCOPED_TRACE(params.dump());
    auto a = op("show", params);
    EXPECT_EQ(a.error, "invalid_request");
  }
  EXPECT_TRUE(center->added.empty());
  // Upper case ids and an empty title are fine.
  auto request = shown(Json{{"id", "6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F"}, {"title", ""}});
  ASSERT_TRUE(request);
  EXPECT_EQ(request->identifier, "6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F");
  EXPECT_EQ(request->content.userInfo, (Json{{"id", "6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F"}}));
  EXPECT_EQ(request->trigger, NotificationTrigger::none);
}

TEST_F(NotificationsTest, TextIsCutByUserPerceivedCharacters) {
  // A family emoji is several code points but one character.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  struct Case {
    const char* key;
    std::string value;
    std::size_t expected;
  };
  const std::vector<Case> cases = {
      {"title", repeat("a", 300), 200},      {"title", repeat(family, 200), 200},
      {"title", repeat("e\u0301", 201), 200}, {"body", repeat("b", 1000), 1000},
      {"body", repeat("b", 1001), 1000},     {"body", repeat(family, 1001), 1000},
      {"tag", repeat("t", 250), 200},        {"tag", repeat("t", 200), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(graphemeCount(c.value)));
    auto request = shown(Json{{c.key, c.value}});
    ASSERT_TRUE(request);
    const std::string& got = std::string(c.key) == "title" ? request->content.title
                             : std::string(c.key) == "body" ? request->content.body
                                                            : request->identifier;
    EXPECT_EQ(graphemeCount(got), c.expected);
    EXPECT_TRUE(c.value.starts_with(got));
  }
  // Combining marks make one character of many bytes: the UTF-8 length is
  // capped too (40 bytes a character of the limit), at a character boundary.
  const std::string heavy = "e" + repeat("\u0301", 10000);  // one character of 20001 bytes
  const std::string light = "e\u0301";                        // one of 3 bytes
  struct Heavy {
    const char* key;
    std::string value;
    std::size_t maxBytes;
    std::string expected;
  };
  const std::vector<Heavy> heavies = {
      {"title", repeat(heavy, 100), 8000, ""},
      {"title", repeat(light, 150) + heavy, 8000, repeat(light, 150)},
      {"title", repeat("a", 190) + heavy + "b", 8000, repeat("a", 190)},
      {"body", repeat(light, 999) + heavy + "x", 40000, repeat(light, 999) + heavy},
      {"body", heavy + heavy + "x", 40000, heavy},
      {"tag", repeat(light, 10) + heavy, 8000, repeat(light, 10)},
  };
  for (const auto& c : heavies) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.value.size()));
    auto request = shown(Json{{c.key, c.value}});
    ASSERT_TRUE(request);
    const std::string& got = std::string(c.key) == "title" ? request->content.title
                             : std::string(c.key) == "body" ? request->content.body
                                                            : request->identifier;
    EXPECT_LE(got.size(), c.maxBytes);
    EXPECT_TRUE(got == c.expected) << got.size();
  }
  EXPECT_EQ(NativeNotifications::truncateText(repeat(heavy, 3), 200).size(), 0u);
  EXPECT_EQ(NativeNotifications::truncateText(repeat("\U0001F468\u200D\U0001F469\u200D\U0001F467", 200), 200).size(),
            200u * 18);

  // A missing body, or one that is no string, is empty.
  EXPECT_EQ(shown(Json::object())->content.body, "");
  EXPECT_EQ(shown(Json{{"body", 5}})->content.body, "");
}

TEST_F(NotificationsTest, SoundUnlessSilentIsTrue) {
  EXPECT_TRUE(shown(Json::object())->content.sound);
  EXPECT_TRUE(shown(Json{{"silent", false}})->content.sound);
  EXPECT_TRUE(shown(Json{{"silent", "true"}})->content.sound);
  EXPECT_FALSE(shown(Json{{"silent", true}})->content.sound);
}

TEST_F(NotificationsTest, UrlIsResolvedAndKeptOnlyOnTheOrigin) {
  struct Case {
    Json url;
    std::optional<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"/chat/x", "https://app.example.com/chat/x"},
      {"other", "https://app.example.com/chat/other"},
      {"https://app.example.com/settings?a=1", "https://app.example.com/settings?a=1"},
      {"https://other.example.com/chat/x", std::nullopt},
      {"//other.example.com/x", std::nullopt},
      {"https://app.example.com:8443/x", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"", std::nullopt},
      {5, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.dump());
    auto request = shown(Json{{"url", c.url}});
    ASSERT_TRUE(request);
    if (c.kept) {
      EXPECT_EQ(request->content.userInfo.value("url", ""), *c.kept);
    } else {
      EXPECT_FALSE(request->content.userInfo.contains("url"));
    }
    EXPECT_EQ(request->content.userInfo["id"], kId);
  }
}

TEST_F(NotificationsTest, IdentifierIsTheCutTagElseTheId) {
  EXPECT_EQ(shown(Json::object())->identifier, kId);
  EXPECT_EQ(shown(Json{{"tag", ""}})->identifier, kId);
  EXPECT_EQ(shown(Json{{"tag", 3}})->identifier, kId);
  EXPECT_EQ(shown(Json{{"tag", "t1"}})->identifier, "t1");
  EXPECT_EQ(shown(Json{{"id", "11111111-2222-4333-8444-555555555555"}, {"tag", "t1"}})->identifier, "t1");
  // The same tag replaces: one delivered notification.
  EXPECT_EQ(std::count_if(center->delivered.begin(), center->delivered.end(),
                          [](const auto& n) { return n.request.identifier == "t1"; }),
            1);
}

TEST_F(NotificationsTest, CloseRemovesTheCutTagAndTheId) {
  struct Case {
    Json params;
    std::vector<std::string> removed;
  };
  const std::vector<Case> cases = {
      {Json{{"tag", "t1"}, {"id", kId}}, {"t1", kId}},
      {Json{{"tag", ""}, {"id", kId}}, {kId}},
      {Json{{"id", kId}}, {kId}},
      {Json{{"tag", 1}, {"id", ""}}, {}},
      {Json{{"tag", repeat("x", 250)}, {"id", kId}}, {repeat("x", 200), kId}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    auto a = op("close", c.params);
    EXPECT_EQ(a.value, Json(true));
    ASSERT_FALSE(center->removals.empty());
    EXPECT_EQ(center->removals.back(), c.removed);
  }
}

TEST_F(NotificationsTest, ALongTagShownIsClosedByTheSameTag) {
  const std::string tag = repeat("\u00e9", 250);
  ASSERT_TRUE(shown(Json{{"tag", tag}}));
  ASSERT_EQ(center->delivered.size(), 1u);
  op("close", Json{{"tag", tag}, {"id", kId}});
  EXPECT_TRUE(center->delivered.empty());
}

TEST_F(NotificationsTest, ShowRepliesFalseUnlessGrantedAndAdded) {
  for (auto status : {AuthorizationStatus::denied, AuthorizationStatus::notDetermined}) {
    center->status = status;
    EXPECT_EQ(op("show", Json{{"id", kId}, {"title", "T"}}).value, Json(false));
  }
  EXPECT_TRUE(center->added.empty());
  EXPECT_EQ(center->authorizationRequests, 0);  // "show" never asks
  center->status = AuthorizationStatus::provisional;
  center->addError = "server gone";
  auto a = op("show", Json{{"id", kId}, {"title", "T"}});
  EXPECT_EQ(a.count, 1);
  EXPECT_EQ(a.value, Json(false));
  center->addError.reset();
  EXPECT_EQ(op("show", Json{{"id", kId}, {"title", "T"}}).value, Json(true));
}

TEST_F(NotificationsTest, PermissionFollowsTheAuthorizationStatus) {
  const std::vector<std::pair<AuthorizationStatus, const char*>> table = {
      {AuthorizationStatus::authorized, "granted"},
      {AuthorizationStatus::provisional, "granted"},
      {AuthorizationStatus::denied, "denied"},
      {AuthorizationStatus::notDetermined, "default"},
      {AuthorizationStatus::ephemeral, "default"},
  };
  for (const auto& [status, permission] : table) {
    center->status = status;
    EXPECT_EQ(op("permission").value, Json(permission));
  }
}

TEST_F(NotificationsTest, RequestAsksOnlyWhenNotDetermined) {
  for (auto status : {AuthorizationStatus::authorized, AuthorizationStatus::denied}) {
    center->status = status;
    EXPECT_EQ(op("request").value, Json(NativeNotifications::permissionFor(status)));
  }
  EXPECT_EQ(center->authorizationRequests, 0);
  center->status = AuthorizationStatus::notDetermined;
  center->statusAfterRequest = AuthorizationStatus::denied;
  center->requestError = "refused";  // ignored: the status is asked again
  EXPECT_EQ(op("request").value, Json("denied"));
  ASSERT_EQ(center->authorizationRequests, 1);
  EXPECT_TRUE(center->requestedOptions[0].alert && center->requestedOptions[0].sound &&
              center->requestedOptions[0].badge);
}

TEST_F(NotificationsTest, ThreeSignInsAskOnceAndRegisterThreeTimes) {
  center->status = AuthorizationStatus::notDetermined;
  center->statusAfterRequest = AuthorizationStatus::authorized;
  for (int i = 0; i < 3; ++i) {
    notifications->requestAuthorizationIfNeeded();
    notifications->registerForPushIfNeeded();
  }
  executor.runUntilIdle();
  EXPECT_EQ(center->authorizationRequests, 1);
  EXPECT_EQ(app.remoteNotificationRegistrations, 3);
  // The page's own request is not bound by the latch.
  center->status = AuthorizationStatus::notDetermined;
  op("request");
  EXPECT_EQ(center->authorizationRequests, 2);
}

TEST_F(NotificationsTest, PushTokenIsHexStoredAndAnnounced) {
  EXPECT_EQ(NativeNotifications::hexToken({0x0A, 0xFF}), "0aff");
  EXPECT_EQ(NativeNotifications::hexToken({}), "");
  // No token yet: a reply with no value (undefined in the page), not null.
  auto none = op("pushToken");
  EXPECT_EQ(none.count, 1);
  EXPECT_EQ(none.error, std::nullopt);
  EXPECT_EQ(none.value, std::nullopt);
  EXPECT_EQ(notifications->pushTokenJSON(), std::nullopt);

  // Before the main window exists the hook does nothing; the token is kept.
  auto hook = std::exchange(notifications->publish, nullptr);
  notifications->receivedPushToken({0x0A, 0xFF});
  EXPECT_EQ(op("pushToken").value, (Json{{"platform", "macos"}, {"token", "0aff"}, {"environment", "production"}}));
  notifications->publish = hook;

  // Every token is announced, also one equal to the stored one.
  notifications->receivedPushToken({0x0A, 0xFF});
  notifications->receivedPushToken({0x01});
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0],
            "window.dispatchEvent(new CustomEvent('orvanes-push-token',{detail:"
            "{\"environment\":\"production\",\"platform\":\"macos\",\"token\":\"0aff\"}}))");
  EXPECT_EQ(Json::parse(*notifications->pushTokenJSON()),
            (Json{{"platform", "macos"}, {"token", "01"}, {"environment", "production"}}));
}

TEST_F(NotificationsTest, IdleAnswersTheSecondsSinceLastInput) { EXPECT_EQ(op("idle").value, Json(12.5)); }

TEST_F(NotificationsTest, APushForARoomHeardWithinAMinuteIsNotPresented) {
  const PresentationOptions shownOptions{true, true, true, false};
  const PresentationOptions none{};
  auto push = [](Json roomId) {
    NotificationRequest r;
    r.identifier = "push-" + roomId.dump();
    r.trigger = NotificationTrigger::push;
    r.content.userInfo = Json{{"roomId", roomId}};
    return r;
  };
  NotificationRequest earlier;
  earlier.identifier = std::string("orvanes-room-") + kRoom;
  earlier.trigger = NotificationTrigger::push;
  center->deliver(earlier, executor.now());

  executor.advance(std::chrono::seconds(30));
  center->playPush(push(kRoom));
  executor.advance(std::chrono::seconds(30));
  center->playPush(push(kRoom));
  ASSERT_EQ(center->presentations.size(), 2u);
  EXPECT_EQ(center->presentations[0], none);
  EXPECT_EQ(center->presentations[1], shownOptions);

  // A room id that is no string, another room, and a local notification with a room id.
  center->deliver(earlier, executor.now());
  center->playPush(push(42));
  center->playPush(push("another-room"));
  NotificationRequest local = push(kRoom);
  local.trigger = NotificationTrigger::none;
  center->playPush(local);
  EXPECT_EQ(std::vector<PresentationOptions>(center->presentations.begin() + 2, center->presentations.end()),
            (std::vector<PresentationOptions>{shownOptions, shownOptions, shownOptions}));

  // A page notification shown with that room's tag quiets the push as well.
  center->delivered.clear();
  ASSERT_TRUE(shown(Json{{"tag", std::string("orvanes-room-") + kRoom}}));
  executor.advance(std::chrono::seconds(59));
  center->playPush(push(kRoom));
  EXPECT_EQ(center->presentations.back(), none);
}

TEST_F(NotificationsTest, ClickGoesToTheRoomThenTheLinkThenThePageNotificationElseTheWindow) {
  const std::string roomURL = "https://app.example.com/chat/" + toLower(kRoom);
  struct Case {
    const char* name;
    NotificationTrigger trigger;
    Json userInfo;
    bool withHome;
    std::string route;
  };
  const std::vector<Case> cases = {
      {"room of a push", NotificationTrigger::push,
       Json{{"roomId", kRoom}, {"url", "https://app.example.com/x"}, {"id", kId}}, true, "open " + roomURL},
      {"room without a home", NotificationTrigger::push, Json{{"roomId", kRoom}, {"url", "https://app.example.com/x"}},
       false, "open https://app.example.com/x"},
      {"room that is no UUID", NotificationTrigger::push, Json{{"roomId", "general"}, {"id", kId}}, true,
       std::string("click ") + kId},
      {"room of a local notification", NotificationTrigger::none, Json{{"roomId", kRoom}, {"id", kId}}, true,
       std::string("click ") + kId},
      {"link on the origin", NotificationTrigger::none, Json{{"url", "https://app.example.com/chat/x"}, {"id", kId}},
       true, "open https://app.example.com/chat/x"},
      {"link elsewhere", NotificationTrigger::none, Json{{"url", "https://other.example.com/"}, {"id", kId}}, true,
       std::string("click ") + kId},
      {"link that is no URL", NotificationTrigger::none, Json{{"url", "not a url"}, {"id", kId}}, true,
       std::string("click ") + kId},
      {"id that is no UUID", NotificationTrigger::none, Json{{"id", "n1"}}, true, "open -"},
      {"nothing usable", NotificationTrigger::push, Json::object(), true, "open -"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routes.clear();
    app.journal.clear();
    // Without a home: a second object, which the center then tells.
    auto homeless = std::make_shared<NativeNotifications>(NativeNotificationsEnvironment{app, center, {}});
    homeless->start(origin);
    homeless->open = notifications->open;
    homeless->click = notifications->click;
    if (c.withHome) notifications->start(origin);
    NotificationRequest request;
    request.identifier = "n";
    request.trigger = c.trigger;
    request.content.userInfo = c.userInfo;
    int completed = center->clicksCompleted;
    center->click(platform::DeliveredNotification{request, executor.now()});
    executor.runUntilIdle();
    EXPECT_EQ(routes, std::vector<std::string>{c.route});
    EXPECT_EQ(app.journal, std::vector<std::string>{"activate:ignoringOtherApps"});
    EXPECT_EQ(center->clicksCompleted, completed + 1);
  }
  // A click that comes with the desktop's activation token hands it to the
  // app before the activation that raises the window.
  app.journal.clear();
  NotificationRequest request;
  request.identifier = "n";
  request.content.userInfo = Json{{"id", kId}};
  center->click(platform::DeliveredNotification{request, executor.now()}, "token-from-the-server");
  executor.runUntilIdle();
  EXPECT_EQ(app.journal, (std::vector<std::string>{"token:token-from-the-server", "activate:ignoringOtherApps"}));
}

}  // namespace
}  // namespace velmiro
