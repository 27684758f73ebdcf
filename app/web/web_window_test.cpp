#include "app/web/web_window.h"

#include <gtest/gtest.h>

#include "app/notifications/native_notifications.h"
#include "base/executor.h"
#include "platform/app/fake_app.h"
#include "platform/notifications/fake_notifications.h"
#include "platform/web/fake_web.h"
#include "platform/pasteboard/pasteboard.h"
#include "platform/apps/application_registry.h"
#include "platform/web/webkit_web.h"
#include "tests/web_harness/web_harness.h"

namespace velmiro {
namespace {

using nlohmann::json;
using testing::HarnessApplication;
using testing::PageScript;
using testing::StandInWebApp;

MacAppConfiguration configurationFor(const std::string& home) {
  auto url = Url::parse(home);
  return MacAppConfiguration(*url, *WebOrigin::from(url));
}

// ---- Construction with fakes: order, settings, window ------------------------------------------

struct FakeParts {
  platform::FakeApplication app;
  platform::FakeWebPlatform web;
  std::shared_ptr<Notifications> notifications = std::make_shared<NativeNotifications>(
      NativeNotificationsEnvironment{app, std::make_shared<platform::FakeNotificationCenter>(), {}});
  std::shared_ptr<OnboardingFlow> onboarding;
  TandemryCoordinator computer;
  FakeParts() { onboarding = makeOnboardingStandIn(computer, *Url::parse("https://app.example.com")); }
  std::unique_ptr<WebWindow> make(const std::string& home, std::optional<std::string> version = std::nullopt) {
    notifications->start(*WebOrigin::from(Url::parse(home)));
    return std::make_unique<WebWindow>(configurationFor(home), computer, *onboarding,
                                       WebWindowEnvironment{app, web, *notifications, version});
  }
};

TEST(WebWindowConstruction, RegistersScriptsAndHandlersInOrder) {
  for (bool production : {true, false}) {
    SCOPED_TRACE(production);
    FakeParts parts;
    auto window = parts.make(production ? "https://app.example.com" : "http://127.0.0.1:9000/", "2.3.4");
    std::vector<std::string> order;
    for (const auto& e : parts.web.journal) order.push_back(e.substr(0, e.find(':')) + (e.rfind("handler:", 0) == 0 ? e.substr(7) : ""));
    std::vector<std::string> expected = {"script", "handler:tandemry", "script", "handler:orvanesNotifications",
                                         "script", "webView"};
    if (production) {
      expected.push_back("handler:orvanesDesktopAuth");
      expected.push_back("script");
    }
    expected.push_back("load");
    EXPECT_EQ(order, expected);
    EXPECT_EQ(window->hasDesktopSignIn(), production);

    auto& view = *parts.web.views.at(0);
    auto& content = static_cast<platform::FakeUserContentController&>(*view.userContentController());
    EXPECT_EQ(content.scripts[0].source, WebWindow::platformScript(window->configuration().origin(), production));
    for (const auto& s : content.scripts) {
      EXPECT_TRUE(s.forMainFrameOnly);
      EXPECT_EQ(s.injectionTime, platform::UserScriptInjectionTime::AtDocumentStart);
    }
    const auto& c = view.configuration;
    EXPECT_EQ(c.websiteDataStore, platform::WebsiteDataStoreKind::DefaultPersistent);
    EXPECT_TRUE(c.javaScriptCanOpenWindowsAutomatically);
    EXPECT_FALSE(c.mediaPlaybackRequiresUserAction);
    EXPECT_TRUE(c.elementFullscreenEnabled);
    EXPECT_EQ(c.applicationNameForUserAgent, "Version/17.0 Safari/605.1.15 OrvanesMacApp/2.3.4");
    EXPECT_TRUE(view.allowsBackForwardNavigationGestures());
    ASSERT_EQ(view.loads.size(), 1u);
    EXPECT_EQ(view.loads[0].timeout, std::chrono::seconds(60));
    EXPECT_EQ(view.loads[0].cachePolicy, platform::URLRequestCachePolicy::UseProtocolCachePolicy);

    auto* w = parts.app.windows.at(0);
    EXPECT_EQ(w->title(), "Velmiro");
    EXPECT_EQ(w->contentSize(), (platform::Size{1180, 820}));
    EXPECT_EQ(w->minSize(), (platform::Size{380, 540}));
    EXPECT_EQ(w->autosaveName, "Quorvel.main");
    EXPECT_TRUE(w->centered);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->contentView, &view);
    EXPECT_EQ(parts.computer.attachedWebView().get(), &view);
  }
}

TEST(WebWindowConstruction, RestoresTheSavedSizeInsteadOfCentring) {
  FakeParts parts;
  parts.app.savedFrames["Quorvel.main"] = {900, 700};
  auto window = parts.make("https://app.example.com");
  EXPECT_EQ(parts.app.windows.at(0)->contentSize(), (platform::Size{900, 700}));
  EXPECT_FALSE(parts.app.windows.at(0)->centered);
}

TEST(WebWindowConstruction, TheDesktopSignInIsRegisteredAndFollowsThePagesDocuments) {
  VirtualExecutor executor;
  FakeParts parts;
  platform::FakeApplicationRegistry registry;
  platform::FakePasteboard pasteboard;
  parts.notifications->start(*WebOrigin::from(Url::parse("https://app.example.com")));
  WebWindowEnvironment env{parts.app, parts.web, *parts.notifications, std::nullopt};
  env.desktopAuthServices.registry = &registry;
  env.desktopAuthServices.pasteboard = &pasteboard;
  auto window = std::make_unique<WebWindow>(configurationFor("https://app.example.com"), parts.computer,
                                            *parts.onboarding, env);
  auto auth = window->desktopAuth();
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->presenter, parts.onboarding.get());
  EXPECT_EQ(parts.onboarding->auth.lock(), auth);
  auto& view = *parts.web.views.at(0);
  auto& content = static_cast<platform::FakeUserContentController&>(*view.userContentController());
  EXPECT_EQ(content.handlers.at("orvanesDesktopAuth"), auth);
  EXPECT_EQ(content.scripts.back().source, DesktopAuthCoordinator::script(window->configuration().origin()));

  // A new document, or a lost web process, ends a live attempt.
  for (int event = 0; event < 2; ++event) {
    auth->begin("/");
    ASSERT_EQ(auth->state(), DesktopAuthCoordinator::State::ready);
    if (event == 0) {
      view.startNavigation(7);
    } else {
      window->webContentProcessDidTerminate(view);
    }
    EXPECT_EQ(auth->state(), DesktopAuthCoordinator::State::cancelled) << event;
  }
}

TEST(WebWindowConstruction, PlatformScriptText) {
  auto origin = *WebOrigin::from(Url::parse("https://app.example.com"));
  EXPECT_EQ(WebWindow::platformScript(origin, true),
            "(() => {\n  const origin = {\"host\":\"app.example.com\",\"port\":443,\"scheme\":\"https\"};\n"
            "  if (window !== window.top || location.protocol !== origin.scheme + ':' || location.hostname !== "
            "origin.host || Number(location.port || (location.protocol === 'https:' ? 443 : 80)) !== origin.port) "
            "return;\n"
            "  const platform = Object.freeze({name:'macos',isNativeMacOS:true,isCatalyst:false,isNativeiOS:false,"
            "supportsNativeCalls:false,supportsNativeAuthHandoff:true,supportsDesktopBrowserSignIn:true,"
            "supportsAgentSessionLinks:true,supportsTouch:false,supportsKeyboard:true,supportsMouse:true});\n"
            "  Object.defineProperty(window, 'OrvanesApp', {value:Object.freeze({platform}),writable:false,"
            "configurable:false});\n})();");
}

TEST(WebWindowConstruction, OpenAndShowError) {
  FakeParts parts;
  auto window = parts.make("https://app.example.com");
  auto& view = *parts.web.views.at(0);
  auto* w = parts.app.windows.at(0);
  window->open(*Url::parse("https://elsewhere.example.com/x"));
  EXPECT_EQ(view.loads.size(), 1u);
  EXPECT_FALSE(w->isVisible());
  window->open(*Url::parse("https://APP.example.com:443/chat/1"));
  ASSERT_EQ(view.loads.size(), 2u);
  EXPECT_EQ(view.loads[1].url, "https://APP.example.com:443/chat/1");
  EXPECT_TRUE(w->isVisible() && w->isKey);

  window->showError("First");
  window->showError("Second");  // one sheet at a time: the first wins
  ASSERT_EQ(w->sheetsShown.size(), 1u);
  EXPECT_EQ(w->sheetsShown[0], (platform::Alert{"First", "", {"OK"}}));
  w->answerSheet(0);
  w->userClose();
  EXPECT_TRUE(window->isClosed());
  window->showError("Late");
  window->open(*Url::parse("https://app.example.com/late"));
  EXPECT_EQ(w->sheetsShown.size(), 1u);
  EXPECT_EQ(view.loads.size(), 2u);
}

// ---- The page: a real web view on a local stand-in of the web app ------------------------------

class WebWindowPage : public ::testing::Test {
 protected:
  void SetUp() override {
    web_ = platform::makeWebKitPlatform();
    notifications_->start(*WebOrigin::from(Url::parse(app_.url("/"))));
    onboarding_ = makeOnboardingStandIn(computer_, *Url::parse(app_.url("/")));
  }
  std::unique_ptr<WebWindow> open(std::optional<std::string> version = std::nullopt) {
    auto w = std::make_unique<WebWindow>(configurationFor(app_.url("/")), computer_, *onboarding_,
                                         WebWindowEnvironment{application_, *web_, *notifications_, version});
    w->showWindow();
    return w;
  }

  MainExecutor executor_;
  HarnessApplication application_;
  StandInWebApp app_;
  StandInWebApp other_;
  std::unique_ptr<platform::WebPlatform> web_;
  std::shared_ptr<Notifications> notifications_ = std::make_shared<NativeNotifications>(
      NativeNotificationsEnvironment{application_, std::make_shared<platform::FakeNotificationCenter>(), {}});
  TandemryCoordinator computer_;
  std::shared_ptr<OnboardingFlow> onboarding_;
};

TEST_F(WebWindowPage, PlatformObjectIsTheFrozenDescriptorOnlyInTheTopWindowOnTheOrigin) {
  app_.page("/", "<html><body><script>window.seenAtStart = typeof window.OrvanesApp;</script>"
                 "<iframe src='/frame'></iframe></body></html>");
  app_.page("/frame", "<html><body>frame</body></html>");
  auto window = open("1.2.3");
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  ASSERT_TRUE(page.waitFor("frames.length === 1 && frames[0].document.readyState === 'complete'"));

  EXPECT_EQ(page.run("window.seenAtStart").value, json("object"));
  EXPECT_EQ(page.run("JSON.stringify(Object.entries(OrvanesApp.platform))").value,
            json(json::array({json::array({"name", "macos"}), json::array({"isNativeMacOS", true}),
                              json::array({"isCatalyst", false}), json::array({"isNativeiOS", false}),
                              json::array({"supportsNativeCalls", false}),
                              json::array({"supportsNativeAuthHandoff", true}),
                              json::array({"supportsDesktopBrowserSignIn", false}),
                              json::array({"supportsAgentSessionLinks", true}), json::array({"supportsTouch", false}),
                              json::array({"supportsKeyboard", true}), json::array({"supportsMouse", true})})
                     .dump()));
  EXPECT_EQ(page.run("Object.keys(OrvanesApp).join()").value, json("platform"));
  EXPECT_EQ(page.run("Object.isFrozen(OrvanesApp) && Object.isFrozen(OrvanesApp.platform)").value, json(true));

  // It cannot be replaced, redefined, deleted or changed.
  auto attempts = page.run(
      "(() => { const before = window.OrvanesApp;"
      " try { window.OrvanesApp = {}; } catch (e) {}"
      " try { Object.defineProperty(window, 'OrvanesApp', {value: {}}); } catch (e) {}"
      " try { delete window.OrvanesApp; } catch (e) {}"
      " try { OrvanesApp.platform.name = 'x'; OrvanesApp.extra = 1; } catch (e) {}"
      " const d = Object.getOwnPropertyDescriptor(window, 'OrvanesApp');"
      " return window.OrvanesApp === before && !d.writable && !d.configurable &&"
      " OrvanesApp.platform.name === 'macos' && !('extra' in OrvanesApp); })()");
  EXPECT_EQ(attempts.value, json(true));

  // Absent in a frame of the same origin.
  EXPECT_EQ(page.run("typeof frames[0].OrvanesApp").value, json("undefined"));
  // The user agent ends with the app's name and version.
  auto agent = page.run("navigator.userAgent");
  ASSERT_TRUE(agent.value && agent.value->is_string());
  EXPECT_TRUE(agent.value->get<std::string>().ends_with(" Version/17.0 Safari/605.1.15 OrvanesMacApp/1.2.3"))
      << *agent.value;
}

TEST_F(WebWindowPage, PlatformObjectIsAbsentOnAnotherOrigin) {
  app_.page("/", "<html><body>home</body></html>");
  auto window = open();
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  // The same server under another host name is another origin.
  window->webView().load(platform::URLRequest{app_.url("/", "localhost")});
  ASSERT_TRUE(page.waitForPage(app_.url("/", "localhost")));
  EXPECT_EQ(page.run("typeof window.OrvanesApp").value, json("undefined"));
  auto agent = page.run("navigator.userAgent");
  EXPECT_TRUE(agent.value->get<std::string>().ends_with("OrvanesMacApp/0.0.0"));
}

TEST_F(WebWindowPage, PageBridgesRefuseMessagesOfOtherFrames) {
  const std::string framePage = R"(<html><body><script>
    const report = (step, outcome) => parent.postMessage({step, outcome}, '*');
    (async () => {
      for (const name of ['tandemry', 'orvanesNotifications']) {
        try { await window.webkit.messageHandlers[name].postMessage({version: 1, operation: 'status', params: {}});
              report(name, 'accepted'); }
        catch (e) { report(name, e.message); }
      }
    })();
  </script></body></html>)";
  other_.page("/frame", framePage);
  app_.page("/frame", framePage);
  app_.page("/", "<html><body><script>window.reports = [];"
                 "addEventListener('message', e => window.reports.push(e.data.step + ':' + e.data.outcome));"
                 "</script><iframe src='" + other_.url("/frame") + "'></iframe><iframe src='/frame'></iframe>"
                 "</body></html>");
  auto window = open();
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  ASSERT_TRUE(page.waitFor("window.reports.length === 4"));
  EXPECT_EQ(page.run("window.reports.sort().join()").value,
            json("orvanesNotifications:untrusted_document,orvanesNotifications:untrusted_document,"
                 "tandemry:untrusted_document,tandemry:untrusted_document"));
  // The top window on the origin is trusted; the connection itself is not there yet.
  auto top = page.runAsync(
      "try { await window.webkit.messageHandlers.tandemry.postMessage({version: 1}); return 'accepted'; }"
      " catch (e) { return e.message; }");
  EXPECT_EQ(top.value, json("unavailable"));
}

}  // namespace
}  // namespace velmiro
