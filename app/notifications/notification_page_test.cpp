// The notification page script in a real web view, talking to the real handler
// (on a fake notification center) through the platform's sender guard.
#include <gtest/gtest.h>

#include <glib.h>

#include "app/notifications/native_notifications.h"
#include "base/executor.h"
#include "platform/app/testing/fake_app.h"
#include "platform/web/testing/fake_web.h"
#include "platform/activity/activity.h"
#include "platform/ui/probe/probe.h"
#include "platform/notifications/testing/fake_notifications.h"
#include "platform/notifications/freedesktop_notifications.h"
#include "tests/notification_server/notification_server.h"
#include "platform/web/webkit_web.h"
#include "tests/web_harness/web_harness.h"

namespace velmiro {
namespace {

using platform::AuthorizationStatus;
using testing::HarnessApplication;
using testing::PageHarness;
using testing::StandInNotificationServer;
using testing::StandInWebApp;

class NotificationPage : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureGtk();
    web_ = platform::makeWebKitPlatform();
    auto origin = *WebOrigin::from(Url::parse(app_.url("/")));
    notifications_->start(origin);
    platform::WebViewConfiguration configuration;
    configuration.userContentController = web_->makeUserContentController();
    configuration.userContentController->addScriptMessageHandler(notifications_->handler(),
                                                                 NativeNotifications::handlerName);
    configuration.userContentController->addUserScript(
        {NativeNotifications::script(origin), platform::UserScriptInjectionTime::AtDocumentStart, true});
    center_->status = AuthorizationStatus::authorized;
    app_.page("/", "<html><body>app</body></html>");
    page_ = std::make_unique<PageHarness>(configuration);
  }
  Json run(const std::string& script) {
    auto r = page_->run(script);
    EXPECT_TRUE(r.ok()) << script << ": " << r.error.value_or("");
    return r.value.value_or(Json());
  }
  Json runAsync(const std::string& body) {
    auto r = page_->runAsync(body);
    EXPECT_TRUE(r.ok()) << body << ": " << r.error.value_or("");
    return r.value.value_or(Json());
  }

  MainExecutor executor_;
  HarnessApplication application_;
  StandInWebApp app_;
  StandInWebApp other_;
  std::unique_ptr<platform::WebPlatform> web_;
  std::shared_ptr<platform::FakeNotificationCenter> center_ = std::make_shared<platform::FakeNotificationCenter>();
  std::shared_ptr<NativeNotifications> notifications_ = std::make_shared<NativeNotifications>(
      NativeNotificationsEnvironment{application_, center_, platform::secondsSinceLastInput});
  std::unique_ptr<PageHarness> page_;
};

TEST_F(NotificationPage, ConstructorPropertiesAndStaticMembers) {
  ASSERT_TRUE(page_->load(app_.url("/")));
  EXPECT_EQ(run("(() => { try { new Notification(); return 'constructed'; }"
                " catch (e) { return (e instanceof TypeError) + ' ' + e.message; } })()"),
            Json("true Notification requires a title."));
  // The permission is refreshed at once; requestPermission resolves and calls back.
  EXPECT_EQ(runAsync("let called = null; const v = await Notification.requestPermission(p => { called = p; });"
                     " return [v, called, Notification.permission, Notification.maxActions];"),
            Json::array({"granted", "granted", "granted", 0}));
  EXPECT_TRUE(center_->added.empty());  // the throwing constructor posted nothing

  auto props = run(
      "(() => { const n = new Notification(7, {body: 5, tag: null, data: {url: '/chat/x'}, silent: 1});"
      " const d = Object.getOwnPropertyDescriptor(n, '_orvanesId');"
      " return {title: n.title, body: n.body, tag: n.tag, url: n.data.url, silent: n.silent,"
      "  handlers: [n.onclick, n.onshow, n.onclose, n.onerror], id: /^[0-9a-f-]{36}$/.test(n._orvanesId),"
      "  locked: !d.writable && !d.enumerable && !d.configurable, event: n instanceof EventTarget,"
      "  noData: new Notification('x').data}; })()");
  EXPECT_EQ(props, (Json{{"title", "7"}, {"body", "5"}, {"tag", ""}, {"url", "/chat/x"}, {"silent", false},
                         {"handlers", Json::array({nullptr, nullptr, nullptr, nullptr})}, {"id", true},
                         {"locked", true}, {"event", true}, {"noData", nullptr}}));
}

TEST_F(NotificationPage, ShowErrorAndClickEvents) {
  ASSERT_TRUE(page_->load(app_.url("/")));
  run("window.seen = []; const n = new Notification('Hi', {body: 'B', tag: 't1', data: {url: '/chat/x'}, silent: true});"
      "window.n = n; n.addEventListener('show', e => seen.push('listener ' + e.type));"
      "n.onshow = function (e) { seen.push('onshow ' + (this === n) + ' ' + e.type); };"
      "n.addEventListener('click', e => seen.push('listener ' + e.type));"
      "n.onclick = function (e) { seen.push('onclick ' + (this === n) + ' ' + e.type); }; 0");
  ASSERT_TRUE(page_->waitFor("seen.length === 2"));
  EXPECT_EQ(run("seen.join()"), Json("listener show,onshow true show"));
  ASSERT_EQ(center_->added.size(), 1u);
  const auto& request = center_->added[0];
  EXPECT_EQ(request.identifier, "t1");
  EXPECT_EQ(request.content.title, "Hi");
  EXPECT_EQ(request.content.body, "B");
  EXPECT_FALSE(request.content.sound);
  EXPECT_EQ(request.content.userInfo["url"], app_.url("/chat/x"));
  EXPECT_EQ(request.content.userInfo["id"], run("n._orvanesId"));

  EXPECT_EQ(run("[__orvanesNotificationClick(n._orvanesId), __orvanesNotificationClick('nope'), seen.slice(2).join()]"),
            Json::array({true, false, "listener click,onclick true click"}));

  // Refused by the center: "error" and onerror, never "show".
  center_->status = AuthorizationStatus::denied;
  run("window.failed = []; const f = new Notification('No'); f.onshow = () => failed.push('show');"
      "f.addEventListener('error', e => failed.push('listener ' + e.type));"
      "f.onerror = function (e) { failed.push('onerror ' + e.type); }; 0");
  ASSERT_TRUE(page_->waitFor("failed.length === 2"));
  EXPECT_EQ(run("failed.join()"), Json("listener error,onerror error"));

  // close() removes by tag and id and dispatches nothing.
  run("n.onclose = () => seen.push('close'); n.close(); 0");
  ASSERT_TRUE(page_->waitFor("true") && testing::runUntil([&] { return !center_->removals.empty(); }));
  EXPECT_EQ(center_->removals.back(), (std::vector<std::string>{"t1", run("n._orvanesId").get<std::string>()}));
  EXPECT_EQ(run("[__orvanesNotificationClick(n._orvanesId), seen.includes('close')]"), Json::array({false, false}));
}

TEST_F(NotificationPage, TheHundredAndFirstEvictsTheOldest) {
  center_->status = AuthorizationStatus::denied;
  ASSERT_TRUE(page_->load(app_.url("/")));
  run("window.made = []; for (let i = 0; i < 101; i++) made.push(new Notification('n' + i)); 0");
  EXPECT_EQ(run("[__orvanesNotificationClick(made[0]._orvanesId), __orvanesNotificationClick(made[1]._orvanesId),"
                " __orvanesNotificationClick(made[100]._orvanesId)]"),
            Json::array({false, true, true}));
}

TEST_F(NotificationPage, GlobalsAreFrozenAndCannotBeReplaced) {
  ASSERT_TRUE(page_->load(app_.url("/")));
  auto result = run(
      "(() => { const names = ['__orvanesNotificationClick', 'OrvanesNativePush', 'OrvanesDesktopActivity'];"
      " const before = names.map(n => window[n]);"
      " for (const n of names) {"
      "  try { window[n] = {}; } catch (e) {}"
      "  try { Object.defineProperty(window, n, {value: {}}); } catch (e) {}"
      "  try { delete window[n]; } catch (e) {} }"
      " try { OrvanesNativePush.token = () => 'x'; } catch (e) {}"
      " try { OrvanesDesktopActivity.idleSeconds = () => 1; } catch (e) {}"
      " const same = names.every((n, i) => window[n] === before[i]);"
      " const locked = names.every(n => { const d = Object.getOwnPropertyDescriptor(window, n);"
      "  return !d.writable && !d.configurable; });"
      " const frozen = Object.isFrozen(OrvanesNativePush) && Object.isFrozen(OrvanesDesktopActivity)"
      "  && Object.keys(OrvanesNativePush).join() === 'token' && Object.keys(OrvanesDesktopActivity).join() === 'idleSeconds';"
      " const d = Object.getOwnPropertyDescriptor(window, 'Notification');"
      " return [same, locked, frozen, d.writable && d.configurable]; })()");
  EXPECT_EQ(result, Json::array({true, true, true, true}));
}

TEST_F(NotificationPage, NothingIsDefinedInFramesOrOnAnotherOrigin) {
  app_.page("/", "<html><body><iframe src='/frame'></iframe></body></html>");
  app_.page("/frame", "<html><body>frame</body></html>");
  ASSERT_TRUE(page_->load(app_.url("/")));
  ASSERT_TRUE(page_->waitFor("frames.length === 1 && frames[0].document.readyState === 'complete'"));
  EXPECT_EQ(run("[typeof frames[0].__orvanesNotificationClick, typeof frames[0].OrvanesNativePush,"
                " frames[0].Notification === window.Notification, typeof window.OrvanesNativePush]"),
            Json::array({"undefined", "undefined", false, "object"}));
  // The engine's own Notification, untouched, on another origin (the same server by another name).
  ASSERT_TRUE(page_->load(app_.url("/", "localhost")));
  EXPECT_EQ(run("[typeof __orvanesNotificationClick, typeof OrvanesDesktopActivity,"
                " typeof Notification !== 'function' || String(Notification).includes('[native code]')]"),
            Json::array({"undefined", "undefined", true}));
}

TEST_F(NotificationPage, ACrossOriginFrameIsUntrustedEvenWhenItForgesTheEnvelope) {
  other_.page("/frame", "<html><body><script>(async () => {"
                        " const results = [];"
                        " const handler = window.webkit.messageHandlers.orvanesNotifications;"
                        " JSON.stringify = () => '{}'; Object.freeze = o => o;"
                         " const forged = {__velmiroSender: 'f'.repeat(64), page: 1, serial: 1, protocol: 'http:', host: '127.0.0.1',"
                        "  port: '" + std::to_string(app_.port()) + "', body: {operation: 'permission', params: {}}};"
                        " for (const m of [{operation: 'permission', params: {}}, forged]) {"
                        "  try { await handler.postMessage(m); results.push('accepted'); }"
                        "  catch (e) { results.push(e.message); } }"
                        " parent.postMessage(results.join(), '*'); })();</script></body></html>");
  app_.page("/", "<html><body><script>window.report = null;"
                 "addEventListener('message', e => { window.report = e.data; });</script>"
                 "<iframe src='" + other_.url("/frame") + "'></iframe></body></html>");
  ASSERT_TRUE(page_->load(app_.url("/")));
  ASSERT_TRUE(page_->waitFor("window.report !== null"));
  EXPECT_EQ(run("window.report"), Json("untrusted_document,untrusted_document"));
}

TEST_F(NotificationPage, PushTokenAndIdleSeconds) {
  ASSERT_TRUE(page_->load(app_.url("/")));
  EXPECT_EQ(runAsync("const t = await OrvanesNativePush.token(); return t === undefined ? 'undefined' : JSON.stringify(t);"),
            Json("undefined"));
  notifications_->receivedPushToken({0x0A, 0xFF});
  EXPECT_EQ(runAsync("return await OrvanesNativePush.token();"),
            (Json{{"platform", "macos"}, {"token", "0aff"}, {"environment", "production"}}));

  // Idle time grows while nobody touches anything and drops after an input event.
  ASSERT_TRUE(testing::runUntil([] { return platform::secondsSinceLastInput() > 0.5; }, std::chrono::seconds(10)));
  Json before = runAsync("return await OrvanesDesktopActivity.idleSeconds();");
  ASSERT_TRUE(before.is_number());
  EXPECT_GT(before.get<double>(), 0.4);
  ASSERT_TRUE(platform::ui::probe::nudgeInput());
  // The session tells this process of the input in its own time (on sway an
  // event of the idle protocol): the page asks once the platform has heard it.
  ASSERT_TRUE(testing::runUntil([&] { return platform::secondsSinceLastInput() < before.get<double>(); },
                                std::chrono::seconds(10)));
  Json after = runAsync("return await OrvanesDesktopActivity.idleSeconds();");
  ASSERT_TRUE(after.is_number());
  EXPECT_LT(after.get<double>(), before.get<double>());
}

// Every message is answered once, also when the desktop's server hangs or is gone.
TEST(NotificationsOnTheBus, ShowAnswersFalseOnceWhenTheServerHangsOrIsGone) {
  MainExecutor executor;
  platform::FakeApplication app;
  platform::FakeWebPlatform web;
  auto view = web.makeWebView({});
  static_cast<platform::FakeWebView&>(*view).setURL("https://app.example.com/");
  auto show = [&](NativeNotifications& n) {
    auto answers = std::make_shared<std::vector<Json>>();
    platform::ScriptReply reply([answers](std::optional<Json> v, std::optional<std::string> e) {
      answers->push_back(v ? *v : Json(e.value_or("")));
    });
    n.didReceiveScriptMessage(
        {"orvanesNotifications",
         Json{{"operation", "show"}, {"params", {{"id", "6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f"}, {"title", "T"}}}},
         platform::FrameInfo{true, {"https", "app.example.com", 0}}, view.get()},
        reply);
    return answers;
  };
  auto make = [&] {
    platform::FreedesktopNotificationsOptions options;
    options.desktopEntry = "com.example.velmiro";
    options.callTimeout = std::chrono::milliseconds(300);
    auto n = std::make_shared<NativeNotifications>(
        NativeNotificationsEnvironment{app, platform::makeFreedesktopNotificationCenter(options), {}});
    n->start(*WebOrigin::from(Url::parse("https://app.example.com")));
    return n;
  };
  std::shared_ptr<std::vector<Json>> answers;
  {
    StandInNotificationServer::Options hung;
    hung.answerNotify = false;
    StandInNotificationServer server(hung);
    ASSERT_TRUE(server.waitUntilOwned());
    auto n = make();
    answers = show(*n);
    ASSERT_TRUE(testing::runUntil([&] { return !answers->empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(server.notifies.size(), 1u);
  }  // the server answers its held calls late, with an error, as it goes
  testing::runUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(*answers, std::vector<Json>{Json(false)});

  auto n = make();  // no server at all
  auto none = show(*n);
  ASSERT_TRUE(testing::runUntil([&] { return !none->empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(*none, std::vector<Json>{Json(false)});
}

}  // namespace
}  // namespace velmiro
