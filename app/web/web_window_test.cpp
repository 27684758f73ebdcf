#include "app/web/web_window.h"

#include <gtest/gtest.h>

#include "app/web/app_identity.h"
#include "app/web/offline_screen.h"
#include "app/web/testing/web_window_parts.h"
#include "platform/app_registry/application_registry.h"
#include "platform/app_registry/testing/fake_application_registry.h"
#include "platform/defaults/testing/in_memory_user_defaults.h"
#include "platform/pasteboard/pasteboard.h"
#include "platform/pasteboard/testing/fake_pasteboard.h"

namespace velmiro {
namespace {

using testing::configurationFor;
using testing::HarnessApplication;
using testing::PageScript;
using testing::StandInWebApp;
using FakeParts = testing::FakeWindowParts;

// ---- Construction with fakes: order, settings, window ------------------------------------------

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
  WebWindowEnvironment env = parts.environment("https://app.example.com");
  env.desktopAuthServices.registry = &registry;
  env.desktopAuthServices.pasteboard = &pasteboard;
  auto window = parts.make("https://app.example.com", env);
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

// A cookie database set aside at start is told once, as the window first
// shows; a sound one tells nothing.
TEST(WebWindowConstruction, ASetAsideCookieDatabaseAsksToSignInAgainOnce) {
  FakeParts sound;
  auto plain = sound.make("https://app.example.com");
  plain->showWindow();
  EXPECT_TRUE(sound.app.windows.at(0)->sheetsShown.empty());

  FakeParts parts;
  parts.web.setAside = "/data/Velmiro/WebKit/cookies.sqlite.damaged-20260101T000000Z";
  auto window = parts.make("https://app.example.com");
  auto* w = parts.app.windows.at(0);
  EXPECT_TRUE(w->sheetsShown.empty());
  window->showWindow();
  ASSERT_EQ(w->sheetsShown.size(), 1u);
  EXPECT_EQ(w->sheetsShown[0].messageText, "You were signed out. Sign in again.");
  EXPECT_NE(w->sheetsShown[0].informativeText.find(*parts.web.setAside), std::string::npos);
  w->answerSheet(0);
  window->showWindow();
  EXPECT_EQ(w->sheetsShown.size(), 1u);
}

// ---- The page: a real web view on a local stand-in of the web app ------------------------------

class WebWindowPage : public testing::RealWindowTest {
 protected:
  std::unique_ptr<WebWindow> open(std::optional<std::string> version = std::nullopt,
                                  std::optional<std::string> home = std::nullopt) {
    WebWindowEnvironment env = environment(version);
    env.openOutside = [this](const Url& url) { opened_.push_back(url.str()); };
    env.downloads = downloads_;
    if (desktopSignIn_) {
      env.desktopSignInForAnyHome = true;
      env.desktopAuthServices.registry = &registry_;
      env.desktopAuthServices.pasteboard = &pasteboard_;
    }
    return show(env, home);
  }
  std::string foreign(const std::string& path) { return app_.url(path, "localhost"); }

  // The window gets the desktop sign-in too, as on the production origin.
  bool desktopSignIn_ = false;
  platform::FakeApplicationRegistry registry_;
  platform::FakePasteboard pasteboard_;
  std::vector<std::string> opened_;
  // The save panel: it records the names offered and is cancelled.
  std::vector<std::string> panelNames_;
  std::shared_ptr<DownloadStore> downloads_ = std::make_shared<DownloadStore>(DownloadStore::Services{
      [this](const platform::SavePanelOptions& o, std::function<void(std::optional<std::string>)> done) {
        panelNames_.push_back(o.nameFieldValue);
        done(std::nullopt);
      }});
  StandInWebApp other_;
};

// What the page learns when it posts `message` straight to the handler
// `handler` (a script expression): "accepted", or the error's message.
std::optional<Json> posted(PageScript& page, const std::string& handler, const std::string& message) {
  return page.runAsync("try { await " + handler + ".postMessage(" + message + "); return 'accepted'; }"
                       " catch (e) { return e.message; }")
      .value;
}

TEST_F(WebWindowPage, PlatformObjectIsTheFrozenDescriptorOnlyInTheTopWindowOnTheOrigin) {
  app_.page("/", "<html><body><script>window.seenAtStart = typeof window.OrvanesApp;</script>"
                 "<iframe src='/frame'></iframe></body></html>");
  app_.page("/frame", "<html><body>frame</body></html>");
  auto window = open("1.2.3");
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  ASSERT_TRUE(page.waitFor("frames.length === 1 && frames[0].document.readyState === 'complete'"));

  EXPECT_EQ(page.run("window.seenAtStart").value, Json("object"));
  EXPECT_EQ(page.run("JSON.stringify(Object.entries(OrvanesApp.platform))").value,
            Json(Json::array({Json::array({"name", "macos"}), Json::array({"isNativeMacOS", true}),
                              Json::array({"isCatalyst", false}), Json::array({"isNativeiOS", false}),
                              Json::array({"supportsNativeCalls", false}),
                              Json::array({"supportsNativeAuthHandoff", true}),
                              Json::array({"supportsDesktopBrowserSignIn", false}),
                              Json::array({"supportsAgentSessionLinks", true}), Json::array({"supportsTouch", false}),
                              Json::array({"supportsKeyboard", true}), Json::array({"supportsMouse", true})})
                     .dump()));
  EXPECT_EQ(page.run("Object.keys(OrvanesApp).join()").value, Json("platform"));
  EXPECT_EQ(page.run("Object.isFrozen(OrvanesApp) && Object.isFrozen(OrvanesApp.platform)").value, Json(true));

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
  EXPECT_EQ(attempts.value, Json(true));

  // Absent in a frame of the same origin.
  EXPECT_EQ(page.run("typeof frames[0].OrvanesApp").value, Json("undefined"));
  // The user agent ends with the app's name and version.
  auto agent = page.run("navigator.userAgent");
  ASSERT_TRUE(agent.value && agent.value->is_string());
  EXPECT_TRUE(agent.value->get<std::string>().ends_with(" Version/17.0 Safari/605.1.15 OrvanesMacApp/1.2.3"))
      << *agent.value;
}

TEST_F(WebWindowPage, PlatformObjectIsAbsentOnAnotherOrigin) {
  // The main window never shows another origin; a view with the window's own
  // script and agent does not define the object there.
  app_.page("/", "<html><body>home</body></html>");
  platform::WebViewConfiguration config;
  config.websiteDataStore = platform::WebsiteDataStoreKind::NonPersistent;
  config.applicationNameForUserAgent = AppIdentity::userAgent(std::nullopt);
  config.userContentController = web_->makeUserContentController();
  auto origin = *WebOrigin::from(Url::parse(app_.url("/")));
  config.userContentController->addUserScript(
      {WebWindow::platformScript(origin, false), platform::UserScriptInjectionTime::AtDocumentStart, true});
  testing::PageHarness page(config);
  // The same server under another host name is another origin.
  ASSERT_TRUE(page.load(app_.url("/", "localhost")));
  EXPECT_EQ(page.run("typeof window.OrvanesApp").value, Json("undefined"));
  auto agent = page.run("navigator.userAgent");
  EXPECT_TRUE(agent.value->get<std::string>().ends_with("OrvanesMacApp/0.0.0"));
  ASSERT_TRUE(page.load(app_.url("/")));
  EXPECT_EQ(page.run("typeof window.OrvanesApp").value, Json("object"));
}

TEST_F(WebWindowPage, PageBridgesRefuseMessagesOfOtherFrames) {
  // Each frame asks every bridge twice: plainly, then after replacing the
  // built-ins a sender's code could rely on, with every message wrapped in an
  // envelope that claims the app's top document.
  const std::string framePage = R"(<html><body><script>
    const frame = location.port === '@PORT@' ? 'same-origin' : 'cross-origin';
    const report = (step, outcome) => parent.postMessage({step: frame + ':' + step, outcome}, '*');
    const handlers = window.webkit.messageHandlers;
    const id = '6f1c2a4e-8d3b-4c5a-9e7f-0a1b2c3d4e5f';
    const messages = [['tandemry', {version: 1, documentId: id, operation: 'status', params: {}}],
                      ['orvanesNotifications', {operation: 'permission', params: {}}],
                      ['orvanesDesktopAuth', {operation: 'status', params: {}, documentID: id}]];
    const ask = async (round) => {
      for (const [name, body] of messages) {
        try { await handlers[name].postMessage(body); report(round + ':' + name, 'accepted'); }
        catch (e) { report(round + ':' + name, e.message); }
      }
    };
    (async () => {
      await ask('plain');
      const apply = Reflect.apply, define = Object.defineProperty;
      const proto = Object.getPrototypeOf(handlers.tandemry), native = proto.postMessage;
      for (const [owner, name] of [[Function.prototype, 'call'], [Function.prototype, 'apply'],
                                   [Function.prototype, 'bind'], [JSON, 'stringify'], [Object, 'defineProperty'],
                                   [Reflect, 'apply']]) {
        const original = owner[name];
        owner[name] = function (...args) { return apply(original, this, args); };
      }
      const envelope = (body, page) => ({__velmiroSender: 'f'.repeat(64), page, serial: 1, protocol: 'http:',
                                         host: '127.0.0.1', port: '@PORT@', body});
      let page = 0;
      define(proto, 'postMessage', {value: function (body) { return apply(native, this, [envelope(body, ++page)]); },
                                    writable: true, configurable: true});
      await ask('forged');
    })();
  </script></body></html>)";
  std::string frame = framePage;
  for (auto at = frame.find("@PORT@"); at != std::string::npos; at = frame.find("@PORT@")) {
    frame.replace(at, 6, std::to_string(app_.port()));
  }
  other_.page("/frame", frame);
  app_.page("/frame", frame);
  app_.page("/", "<html><body><script>window.reports = [];"
                 "addEventListener('message', e => window.reports.push(e.data.step + ':' + e.data.outcome));"
                 "</script><iframe src='" + other_.url("/frame") + "'></iframe><iframe src='/frame'></iframe>"
                 "</body></html>");
  desktopSignIn_ = true;
  auto window = open();
  ASSERT_TRUE(window->hasDesktopSignIn());
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  struct Refusal {
    const char* bridge;
    const char* code;
  };
  const Refusal refusals[] = {{"orvanesDesktopAuth", "invalid_request"},
                              {"orvanesNotifications", "untrusted_document"},
                              {"tandemry", "untrusted_document"}};
  std::vector<std::string> expected;
  for (const char* host : {"cross-origin", "same-origin"}) {
    for (const char* round : {"forged", "plain"}) {
      for (const auto& r : refusals) expected.push_back(std::string(host) + ":" + round + ":" + r.bridge + ":" + r.code);
    }
  }
  ASSERT_TRUE(page.waitFor("window.reports.length === " + std::to_string(expected.size())));
  settle();  // nothing more arrives
  EXPECT_EQ(page.run("window.reports.sort()").value, Json(expected));
  // The top window on the origin is trusted through its page object; a bare
  // message of the wrong form is not.
  auto top = page.runAsync("return await OrvanesTandemry.status();");
  EXPECT_EQ(top.value, (Json{{"state", "disconnected"}, {"online", false}, {"permissions", Json::object()}}));
  EXPECT_EQ(posted(page, "window.webkit.messageHandlers.tandemry", "{version: 1}"), Json("untrusted_document"));
  // A rejection is an Error whose message and code are the code.
  auto rejected = page.runAsync(
      "try { await OrvanesTandemry.requestPermission({permission: 'camera'}); return 'accepted'; }"
      " catch (e) { return e.message + ':' + e.code + ':' + (e instanceof Error); }");
  EXPECT_EQ(rejected.value, Json("invalid_request:invalid_request:true"));
  // The page can neither replace nor delete the object.
  auto fixed = page.run(
      "(() => { const o = OrvanesTandemry; try { OrvanesTandemry = 1; } catch (e) {}"
      " try { delete window.OrvanesTandemry; } catch (e) {} try { o.status = null; } catch (e) {}"
      " return window.OrvanesTandemry === o && Object.isFrozen(o) && typeof o.status === 'function' && o.version === 1; })()");
  EXPECT_EQ(fixed.value, Json(true));
  // Nor the other bridges' objects (the names that stay are listed); the page's
  // Notification stays writable, so the web app may wrap it.
  auto others = page.run(
      "['OrvanesDesktopAuth', 'OrvanesNativePush', 'OrvanesDesktopActivity', '__orvanesNotificationClick']"
      ".filter((name) => { const before = window[name];"
      " try { window[name] = {}; } catch (e) {}"
      " try { Object.defineProperty(window, name, {value: {}}); } catch (e) {}"
      " try { delete window[name]; } catch (e) {}"
      " return before !== undefined && window[name] === before; })"
      ".concat((() => { const n = window.Notification; window.Notification = 1;"
      " const writable = window.Notification === 1; window.Notification = n; return writable ? ['Notification'] : []; })())");
  EXPECT_EQ(others.value, Json::array({"OrvanesDesktopAuth", "OrvanesNativePush", "OrvanesDesktopActivity",
                                       "__orvanesNotificationClick", "Notification"}));
}

// A GNOME desktop's two rows, and a computer service that reads them otherwise.
struct GnomeRows final : platform::session::DesktopPermissions {
  std::optional<std::string> value(const std::string& id) override {
    if (id == "accessibility") return "unknown";
    if (id == "screen_recording") return "granted";
    return std::nullopt;
  }
  Task<std::optional<std::string>> request(std::string) override { co_return std::nullopt; }
};

Task<Json> serviceOnGnome(std::string, Json) {
  co_return Json::parse(R"({"state":"connected","deviceId":"d","permissions":)"
                        R"({"accessibility":"granted","screen_recording":"denied","automation":"granted"}})");
}

class WebWindowOnGnome : public testing::RealWindowTest {
 protected:
  WebWindowOnGnome() : RealWindowTest(gnomeComputer()) {}
  static TandemryCoordinator::Environment gnomeComputer() {
    TandemryCoordinator::Environment env;
    env.request = serviceOnGnome;
    env.shutdownClient = [] { return finished(); };
    env.defaults = &defaults_;
    env.desktopPermissions = std::make_shared<GnomeRows>();
    return env;
  }
  static Task<void> finished() { co_return; }
  static inline platform::InMemoryUserDefaults defaults_;
};

TEST_F(WebWindowOnGnome, ThePagesStatusCarriesTheDesktopsRows) {
  auto window = show(environment());
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  Json account{{"userId", "u1"}, {"deviceIds", Json::array()}, {"verified", true}, {"revocationToken", "t"}};
  computer_.accountUpdated(account, Json::object(), std::string("u1"));
  auto status = page.runAsync("return await OrvanesTandemry.status();");
  EXPECT_EQ(status.value, Json::parse(R"({"state":"connected","deviceId":"d","permissions":)"
                                      R"({"accessibility":"unknown","screen_recording":"granted","automation":"granted"}})"));
}

// Hears messages posted to it and how they arrived.
struct RecordingHandler final : platform::ScriptMessageHandlerWithReply {
  std::vector<platform::ScriptMessage> messages;
  void didReceiveScriptMessage(const platform::ScriptMessage& message, platform::ScriptReply reply) override {
    messages.push_back(message);
    reply.resolve(true);
  }
};

TEST_F(WebWindowPage, ATopDocumentThatReplacesBuiltInsLearnsNoSecretAndCannotPoseAsAnotherOrigin) {
  // The page's own script replaces every built-in the bridges' page-side code
  // and the sender guard could call, and shadows each handler's postMessage,
  // each by one that keeps what it is handed.
  // It then uses every bridge, and posts an envelope that claims another origin
  // through the top frame's handlers and through a frame's untouched ones.
  app_.page("/frame", "<html><body>frame</body></html>");
  app_.page("/", R"(<html><body><iframe src='/frame'></iframe><script>
    const apply = Reflect.apply, define = Object.defineProperty, seen = [];
    const handlers = window.webkit.messageHandlers;
    const proto = Object.getPrototypeOf(handlers.tandemry), shared = proto.postMessage;
    const keeping = (original) => function (...args) { seen.push(this, ...args); return apply(original, this, args); };
    try { proto.postMessage = keeping(shared); } catch (e) {}
    try { define(proto, 'postMessage', {value: keeping(shared)}); } catch (e) {}
    for (const name of ['tandemry', 'orvanesNotifications', 'orvanesDesktopAuth', 'recorder']) {
      try { define(handlers[name], 'postMessage', {value: keeping(shared)}); } catch (e) {}
    }
    for (const [owner, name] of [[Function.prototype, 'call'], [Function.prototype, 'apply'],
                                 [Function.prototype, 'bind'], [JSON, 'stringify'], [Object, 'defineProperty'],
                                 [Reflect, 'apply']]) {
      owner[name] = keeping(owner[name]);
    }
    const forged = {__velmiroSender: 'forged', page: 1, serial: 1, protocol: 'https:', host: 'elsewhere.example',
                    port: '', body: {operation: 'status', params: {}}};
    window.go = () => {
      const frameHandler = frames[0].webkit.messageHandlers.recorder;
      const settled = (promise) => promise.then((v) => v, (e) => 'error:' + e.message);
      return Promise.all([
        settled(OrvanesTandemry.status()),
        settled(OrvanesDesktopAuth.status()),
        settled(Notification.requestPermission()),
        settled(OrvanesNativePush.token()),
        settled(OrvanesDesktopActivity.idleSeconds()),
        settled(handlers.tandemry.postMessage(forged)),
        settled(handlers.recorder.postMessage(forged)),
        settled(apply(Object.getPrototypeOf(frameHandler).postMessage, frameHandler, [forged])),
      ]).then((answers) => {
        // Searches what the replacements were handed (plain objects and arrays)
        // for an envelope, a bridge message's document identifier, or a proof
        // or key (64 hex digits).
        const found = [], visited = new Set([forged]);
        const walk = (v, depth) => {
          if (typeof v === 'string') { if (/[0-9a-f]{64}/i.test(v)) found.push(v); return; }
          if (!v || typeof v !== 'object' || depth > 8 || visited.has(v)) return;
          if (!Array.isArray(v) && Object.getPrototypeOf(v) !== Object.prototype) return;
          visited.add(v);
          for (const key of Object.getOwnPropertyNames(v)) {
            if (key === '__velmiroSender' || key === 'documentId') found.push(key);
            const d = Object.getOwnPropertyDescriptor(v, key);
            if ('value' in d) walk(d.value, depth + 1);
          }
        };
        seen.forEach((v) => walk(v, 0));
        window.outcome = {answers, found, sharedKept: proto.postMessage === shared,
                          frameFacts: Object.getOwnPropertyNames(window).filter((n) => n.startsWith('__velmiro'))};
      });
    };
  </script></body></html>)");
  desktopSignIn_ = true;
  auto window = open();
  auto recorder = std::make_shared<RecordingHandler>();
  ASSERT_TRUE(window->webView().userContentController()->addScriptMessageHandler(recorder, "recorder"));
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  ASSERT_TRUE(page.waitFor("frames[0].document.readyState === 'complete'"));
  ASSERT_TRUE(page.run("window.go(); 0").ok());
  ASSERT_TRUE(page.waitFor("window.outcome !== undefined"));
  auto outcome = page.run("window.outcome").value.value_or(Json());

  // Every bridge still answers the page, as the top document on the app's origin.
  ASSERT_TRUE(outcome["answers"].is_array() && outcome["answers"].size() == 8) << outcome.dump();
  const auto& answers = outcome["answers"];
  EXPECT_EQ(answers[0], (Json{{"state", "disconnected"}, {"online", false}, {"permissions", Json::object()}}));
  EXPECT_EQ(answers[1], (Json{{"state", "idle"}}));
  EXPECT_TRUE(answers[2].is_string() && !answers[2].get<std::string>().starts_with("error:")) << answers[2];
  EXPECT_EQ(answers[3], Json(nullptr));
  EXPECT_TRUE(answers[4].is_number()) << answers[4];
  EXPECT_EQ(answers[5], Json("error:untrusted_document"));
  EXPECT_EQ(answers[6], Json(true));
  EXPECT_EQ(answers[7], Json(true));
  // Nothing of the sender proof reached the page, and the shared postMessage stayed.
  EXPECT_EQ(outcome["found"], Json::array());
  EXPECT_EQ(outcome["sharedKept"], Json(true));
  EXPECT_EQ(outcome["frameFacts"], Json::array({"__velmiroGuarded"}));

  // The top frame's envelope arrives as the app's top document with the
  // forgery as its body; the frame's arrives as no top document at all.
  ASSERT_EQ(recorder->messages.size(), 2u);
  const Json forged = {{"__velmiroSender", "forged"}, {"page", 1}, {"serial", 1}, {"protocol", "https:"},
                       {"host", "elsewhere.example"}, {"port", ""},
                       {"body", {{"operation", "status"}, {"params", Json::object()}}}};
  int fromTop = recorder->messages[0].frameInfo.isMainFrame ? 0 : 1;
  const auto& top = recorder->messages[fromTop];
  const auto& framed = recorder->messages[1 - fromTop];
  EXPECT_TRUE(top.frameInfo.isMainFrame);
  EXPECT_EQ(top.frameInfo.securityOrigin, (platform::SecurityOrigin{"http", "127.0.0.1", app_.port()}));
  EXPECT_EQ(top.webView, &window->webView());
  EXPECT_EQ(top.body, forged);
  EXPECT_FALSE(framed.frameInfo.isMainFrame);
  EXPECT_EQ(framed.frameInfo.securityOrigin, platform::SecurityOrigin{});
  EXPECT_EQ(framed.webView, nullptr);
  EXPECT_EQ(framed.body, forged);
}

// ---- Navigation, popups, failures: the real view ----------------------------------------------

TEST_F(WebWindowPage, ForeignPagesGoToTheSystemOnlyFromAUserActionAndNeverLoad) {
  const std::string session = "codex://threads/0f8fad5b-d9cb-469f-a165-70867728950e";
  app_.page("/frame", "<html><body><a id='s' href='" + session + "'>s</a><a id='m' href='mailto:a@example.com'>m</a>"
                      "</body></html>");
  // The page's own timer (started at load, without any user action) navigates where `go` says.
  app_.page("/", "<html><body><a id='out' href='" + foreign("/clicked") + "'>out</a>"
                 "<a id='session' href='" + session + "'>session</a><iframe src='/frame'></iframe><script>"
                 "setInterval(() => { if (window.go) { const u = window.go; window.go = null; location.href = u; } }, 20);"
                 "</script></body></html>");
  auto window = open();
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  ASSERT_TRUE(page.waitFor("frames[0].document.readyState === 'complete'"));
  ASSERT_TRUE(page.run("window.state = 7").ok());

  // A click (scripts the app runs in the view count as the user's action).
  ASSERT_TRUE(page.run("document.getElementById('out').click()").ok());
  ASSERT_TRUE(testing::runUntil([&] { return !opened_.empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(opened_, std::vector<std::string>{foreign("/clicked")});
  // The page's own script, without a user action: nothing loads, nothing opens.
  ASSERT_TRUE(page.run("window.go = '" + foreign("/scripted") + "'").ok());
  ASSERT_TRUE(page.waitFor("window.go === null"));
  ASSERT_TRUE(page.run("window.go = 'mailto:b@example.com'").ok());
  ASSERT_TRUE(page.waitFor("window.go === null"));
  settle();
  EXPECT_EQ(opened_.size(), 1u);
  // An agent session link goes out only from the top frame's click.
  ASSERT_TRUE(page.run("frames[0].document.getElementById('s').click()").ok());
  ASSERT_TRUE(page.run("window.go = '" + session + "'").ok());
  ASSERT_TRUE(page.waitFor("window.go === null"));
  settle();
  EXPECT_EQ(opened_.size(), 1u);
  ASSERT_TRUE(page.run("document.getElementById('session').click()").ok());
  ASSERT_TRUE(testing::runUntil([&] { return opened_.size() == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(opened_[1], session);
  // A mail link clicked inside a frame goes to the system like one of the top frame.
  ASSERT_TRUE(page.run("frames[0].document.getElementById('m').click()").ok());
  ASSERT_TRUE(testing::runUntil([&] { return opened_.size() == 3; }, std::chrono::seconds(10)));
  EXPECT_EQ(opened_[2], "mailto:a@example.com");

  EXPECT_EQ(app_.count("localhost", "/clicked"), 0);
  EXPECT_EQ(app_.count("localhost", "/scripted"), 0);
  EXPECT_EQ(page.run("window.state").value, Json(7));
  EXPECT_EQ(window->webView().url(), app_.url("/"));
  EXPECT_FALSE(window->window()->hasAttachedSheet());
}

TEST_F(WebWindowPage, ForeignChildFramesLoadAndARedirectOffTheOriginKeepsTheAppPage) {
  app_.page("/f1", "<html><body><a id='l' href='/f3'>x</a><script>"
                   "setTimeout(() => document.getElementById('l').click(), 0)</script></body></html>");
  app_.page("/f2", "<html><body>2</body></html>");
  app_.page("/f3", "<html><body>3</body></html>");
  app_.redirect("/away", foreign("/redirected"));
  app_.page("/", "<html><body><a id='away' href='/away'>away</a><iframe src='" + foreign("/f1") + "'></iframe>"
                 "<script>const f = document.createElement('iframe'); f.src = '" + foreign("/f2") + "';"
                 "document.body.appendChild(f);</script></body></html>");
  auto window = open();
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  ASSERT_TRUE(testing::runUntil([&] { return app_.count("localhost", "/f3") == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(app_.count("localhost", "/f1"), 1);
  EXPECT_EQ(app_.count("localhost", "/f2"), 1);

  ASSERT_TRUE(page.run("window.state = 9; document.getElementById('away').click()").ok());
  ASSERT_TRUE(testing::runUntil([&] { return app_.count("127.0.0.1", "/away") == 1; }, std::chrono::seconds(10)));
  // The gate stops the redirect's request; the clicked link's target then goes to the system.
  ASSERT_TRUE(testing::runUntil([&] { return !opened_.empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(opened_, std::vector<std::string>{foreign("/redirected")});
  settle();
  // The refused redirect ends the load; until then the view names the URL it is deciding on.
  ASSERT_TRUE(testing::runUntil([&] { return !window->webView().isLoading(); }, std::chrono::seconds(10)));
  EXPECT_EQ(app_.count("localhost", "/redirected"), 0);
  EXPECT_EQ(page.run("window.state").value, Json(9));
  EXPECT_EQ(window->webView().url(), app_.url("/"));
  EXPECT_FALSE(window->window()->hasAttachedSheet());
  EXPECT_TRUE(window->showsAppPage());
}

TEST_F(WebWindowPage, TopFrameOpensABarePopupThatClosesOnce) {
  app_.page("/popup", "<html><body>popup</body></html>");
  app_.page("/frame", "<html><body>frame</body></html>");
  app_.page("/", "<html><body><iframe src='/frame'></iframe></body></html>");
  desktopSignIn_ = true;
  auto window = open();
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  ASSERT_TRUE(page.waitFor("frames[0].document.readyState === 'complete'"));

  // From a child frame: nothing.
  ASSERT_TRUE(page.run("frames[0].open()").ok());
  settle();
  EXPECT_EQ(window->popupCount(), 0u);

  ASSERT_TRUE(page.run("window.popup = window.open(); window.popup.location.href = '/popup'; true").ok());
  ASSERT_TRUE(testing::runUntil([&] { return window->popupCount() == 1; }, std::chrono::seconds(10)));
  ASSERT_TRUE(page.waitFor("window.popup.document.readyState === 'complete' && window.popup.location.pathname === '/popup'"));
  ASSERT_TRUE(testing::runUntil([&] { return application_.made.back()->title() == "127.0.0.1 \u2014 Velmiro"; },
                                std::chrono::seconds(10)));
  // The popup shows the app's own origin, but none of the app's scripts or bridges act there.
  EXPECT_EQ(page.run("typeof window.popup.OrvanesApp").value, Json("undefined"));
  EXPECT_EQ(posted(page, "window.popup.webkit.messageHandlers.tandemry", "{version: 1}"), Json("untrusted_document"));
  // A well-formed message of the popup's own is refused too, so it cannot claim
  // the bridge for itself: the main page's calls still go through.
  EXPECT_EQ(posted(page, "window.popup.webkit.messageHandlers.tandemry",
                   "{version: 1, documentId: '6f1c2a4e-8d3b-4c5a-9e7f-0a1b2c3d4e5f', operation: 'status', params: {}}"),
            Json("untrusted_document"));
  auto status = page.runAsync("return await OrvanesTandemry.status();");
  EXPECT_EQ(status.value, (Json{{"state", "disconnected"}, {"online", false}, {"permissions", Json::object()}}));
  // The sign-in bridge refuses the popup's message too, even with the main
  // document's (public) identifier, and still answers the main page.
  EXPECT_EQ(posted(page, "window.popup.webkit.messageHandlers.orvanesDesktopAuth",
                   "{operation: 'status', params: {}, documentID: window.__orvanesDesktopAuthDocumentID}"),
            Json("invalid_request"));
  EXPECT_EQ(page.runAsync("return await OrvanesDesktopAuth.status();").value, (Json{{"state", "idle"}}));
  // window.close() ends it.
  ASSERT_TRUE(page.run("window.popup.close()").ok());
  ASSERT_TRUE(testing::runUntil([&] { return window->popupCount() == 0; }, std::chrono::seconds(10)));
}

TEST_F(WebWindowPage, FirstLoadOfflineShowsTheOfflinePageThatComesBackByItself) {
  app_.page("/", "<html><body>app</body></html>");
  app_.page("/manifest.webmanifest", "{}", "application/manifest+json");
  app_.stop();
  auto window = open();
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitFor("document.body && document.body.innerText.includes(\"You're offline\")",
                           std::chrono::seconds(20)));
  EXPECT_EQ(page.run("location.href").value, Json(app_.url("/")));
  EXPECT_FALSE(window->showsAppPage());
  EXPECT_FALSE(window->window()->hasAttachedSheet());
  app_.start();
  ASSERT_TRUE(page.waitFor("document.body && document.body.innerText === 'app'", std::chrono::seconds(20)));
  EXPECT_TRUE(window->showsAppPage());
  bool probed = false;
  for (const auto& r : app_.requestLog()) probed |= r.method == "HEAD" && r.path == "/manifest.webmanifest";
  EXPECT_TRUE(probed);
}

TEST_F(WebWindowPage, ADownloadShowsNoErrorSheet) {
  app_.attachment("/file.bin", "data");
  app_.page("/", "<html><body><a id='d' href='/file.bin'>d</a></body></html>");
  auto window = open();
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  ASSERT_TRUE(page.run("window.state = 3; document.getElementById('d').click()").ok());
  ASSERT_TRUE(testing::runUntil([&] { return !panelNames_.empty(); }, std::chrono::seconds(10)));
  settle();
  EXPECT_EQ(panelNames_, std::vector<std::string>{"file.bin"});
  EXPECT_EQ(downloads_->downloadCount(), 0u);
  EXPECT_FALSE(window->window()->hasAttachedSheet());
  EXPECT_EQ(page.run("window.state").value, Json(3));
}

// ---- Failures, panels and popups with fakes -------------------------------------------------------

platform::NavigationError failure(int code, std::string url = "") {
  platform::NavigationError e;
  e.urlErrorCode = code;
  e.failingURL = std::move(url);
  return e;
}

// What the app page's top document asks for when it opens a window on about:blank.
platform::NavigationAction newWindowFromTheApp() {
  platform::NavigationAction ask;
  ask.url = "about:blank";
  ask.targetFrame = platform::TargetFrame::NewWindow;
  ask.sourceFrame = platform::FrameInfo{true, {"https", "app.example.com", 0}};
  return ask;
}

TEST(WebWindowLifecycle, FailuresShowTheOfflinePageOrAnErrorWhoseRetryLoadsTheRecoveryURL) {
  VirtualExecutor executor;
  FakeParts parts;
  auto window = parts.make("https://app.example.com/home");
  auto& view = *parts.web.views.at(0);
  auto* w = parts.app.windows.at(0);
  auto& delegate = static_cast<platform::NavigationDelegate&>(*window);

  // Before any app page: an offline error gives the offline page under the recovery URL.
  delegate.didFailProvisionalNavigation(view, 1, failure(-1009, "https://app.example.com/home"));
  ASSERT_EQ(view.simulatedLoads.size(), 1u);
  EXPECT_EQ(view.simulatedLoads[0].first.url, "https://app.example.com/home");
  EXPECT_EQ(view.simulatedLoads[0].first.timeout, std::chrono::seconds(60));
  EXPECT_EQ(view.simulatedLoads[0].second, OfflineScreen::html);
  platform::NavigationId offline = 2;  // the id the simulated load returned
  delegate.didCommitNavigation(view, offline);
  EXPECT_FALSE(window->showsAppPage());
  EXPECT_TRUE(w->sheetsShown.empty());
  // A cancelled load says nothing; a non-offline error gives the sheet even now.
  delegate.didFailProvisionalNavigation(view, 3, failure(-999));
  EXPECT_TRUE(w->sheetsShown.empty());
  delegate.didFailProvisionalNavigation(view, 4, failure(-1200, "https://app.example.com/x"));
  ASSERT_EQ(w->sheetsShown.size(), 1u);
  w->answerSheet(1);  // Cancel

  // An app page commits; a later offline failure never replaces it.
  view.setURL("https://app.example.com/chat/1");
  delegate.didCommitNavigation(view, 5);
  EXPECT_TRUE(window->showsAppPage());
  delegate.didStartProvisionalNavigation(view, 6);
  delegate.didFailProvisionalNavigation(view, 6, failure(-1009, "https://else.example/"));
  ASSERT_EQ(w->sheetsShown.size(), 2u);
  EXPECT_EQ(w->sheetsShown[1],
            (platform::Alert{"The app could not connect. Check your connection and try again.", "", {"Retry", "Cancel"}}));
  EXPECT_EQ(view.simulatedLoads.size(), 1u);
  // A second failure while the sheet is shown shows nothing more.
  delegate.didFailProvisionalNavigation(view, 7, failure(-1004));
  EXPECT_EQ(w->sheetsShown.size(), 2u);
  auto loads = view.loads.size();
  w->answerSheet(0);  // Retry: the failed URL is foreign, so the page still shown
  ASSERT_EQ(view.loads.size(), loads + 1);
  EXPECT_EQ(view.loads.back().url, "https://app.example.com/chat/1");

  // "Retry" after another navigation started does nothing.
  delegate.didFailProvisionalNavigation(view, 8, failure(-1004, "https://app.example.com/b"));
  delegate.didStartProvisionalNavigation(view, 9);
  w->answerSheet(0);
  EXPECT_EQ(view.loads.size(), loads + 1);

  // The content process ends: the sheet, and Retry loads the page shown.
  delegate.webContentProcessDidTerminate(view);
  EXPECT_FALSE(window->showsAppPage());
  EXPECT_EQ(w->sheetsShown.back(), (platform::Alert{"The app page stopped responding.", "", {"Retry", "Cancel"}}));
  w->answerSheet(0);
  EXPECT_EQ(view.loads.back().url, "https://app.example.com/chat/1");
}

TEST(WebWindowLifecycle, ACommitWithoutTheOfflinePageNeverMarksTheAppPageOffline) {
  FakeParts parts;
  auto window = parts.make("https://app.example.com/");
  auto& view = *parts.web.views.at(0);
  auto& delegate = static_cast<platform::NavigationDelegate&>(*window);
  view.setURL("https://app.example.com/");
  delegate.didCommitNavigation(view, 1);
  delegate.didCommitNavigation(view, 2);
  EXPECT_TRUE(window->showsAppPage());
  // An offline failure now keeps the page and shows the sheet.
  delegate.didFailProvisionalNavigation(view, 3, failure(-1009));
  EXPECT_TRUE(view.simulatedLoads.empty());
  EXPECT_EQ(parts.app.windows.at(0)->sheetsShown.size(), 1u);
}

TEST(WebWindowLifecycle, PanelsOnlyForTheAppsTopDocument) {
  FakeParts parts;
  auto window = parts.make("https://app.example.com/");
  auto& view = *parts.web.views.at(0);
  auto* w = parts.app.windows.at(0);
  auto& ui = static_cast<platform::UIDelegate&>(*window);
  platform::FrameInfo top{true, {"https", "app.example.com", 0}};
  platform::FrameInfo foreignTop{true, {"https", "else.example", 0}};

  std::vector<std::string> answers;
  ui.runJavaScriptAlertPanel(view, "from a frame", std::nullopt, [&] { answers.push_back("alert"); });
  ui.runJavaScriptConfirmPanel(view, "foreign", foreignTop, [&](bool ok) { answers.push_back(ok ? "yes" : "no"); });
  EXPECT_EQ(answers, (std::vector<std::string>{"alert", "no"}));
  EXPECT_TRUE(w->sheetsShown.empty());

  ui.runJavaScriptConfirmPanel(view, "Sure?", top, [&](bool ok) { answers.push_back(ok ? "yes" : "no"); });
  ASSERT_EQ(w->sheetsShown.size(), 1u);
  EXPECT_EQ(w->sheetsShown[0], (platform::Alert{"Sure?", "", {"OK", "Cancel"}}));
  w->answerSheet(0);
  ui.runJavaScriptAlertPanel(view, "Hello", top, [&] { answers.push_back("alert"); });
  EXPECT_EQ(w->sheetsShown[1], (platform::Alert{"Hello", "", {"OK"}}));
  EXPECT_EQ(answers.size(), 3u);
  w->answerSheet(0);
  EXPECT_EQ(answers, (std::vector<std::string>{"alert", "no", "yes", "alert"}));
  EXPECT_TRUE(ui.runOpenPanel(view, {true}));
}

// confirm() is true only for "OK"; Escape on any of the window's sheets is its
// cancel button; once the window closed, panels are answered at once and a
// sheet still shown ends with its cancel answer.
TEST(WebWindowLifecycle, EscapeAndClosingAnswerEverySheetWithItsCancel) {
  VirtualExecutor executor;
  FakeParts parts;
  auto window = parts.make("https://app.example.com/");
  auto& view = *parts.web.views.at(0);
  view.setURL("https://app.example.com/chat/1");
  auto* w = parts.app.windows.at(0);
  auto& ui = static_cast<platform::UIDelegate&>(*window);
  auto& delegate = static_cast<platform::NavigationDelegate&>(*window);
  platform::FrameInfo top{true, {"https", "app.example.com", 0}};
  std::vector<std::string> answers;
  auto confirm = [&] { ui.runJavaScriptConfirmPanel(view, "Sure?", top, [&](bool ok) { answers.push_back(ok ? "yes" : "no"); }); };

  confirm();
  w->pressEscape();
  EXPECT_EQ(answers, std::vector<std::string>{"no"});
  // Escape on the error sheet is "Cancel", not "Retry".
  auto loads = view.loads.size();
  delegate.didFailProvisionalNavigation(view, 1, failure(-1200, "https://app.example.com/x"));
  ASSERT_TRUE(w->sheet.has_value());
  w->pressEscape();
  EXPECT_EQ(view.loads.size(), loads);

  // The window closes under a confirm: "no"; later panels get their answer at once.
  confirm();
  ASSERT_TRUE(w->sheet.has_value());
  w->userClose();
  EXPECT_EQ(answers, (std::vector<std::string>{"no", "no"}));
  EXPECT_FALSE(w->hasAttachedSheet());
  auto shown = w->sheetsShown.size();
  confirm();
  ui.runJavaScriptAlertPanel(view, "Hello", top, [&] { answers.push_back("alert"); });
  EXPECT_EQ(answers, (std::vector<std::string>{"no", "no", "no", "alert"}));
  EXPECT_EQ(w->sheetsShown.size(), shown);
}

// A popup's Escape on its error sheet is "Close"; closing a popup ends its sheet.
// The app's window at its home, and what its page asks for to open a window.
class WebWindowPopups : public ::testing::Test {
 protected:
  VirtualExecutor executor;
  FakeParts parts;
  std::unique_ptr<WebWindow> window = parts.make("https://app.example.com/");
  platform::FakeWebView& view = *parts.web.views.at(0);
  platform::UIDelegate& ui = static_cast<platform::UIDelegate&>(*window);
  platform::NavigationAction ask = newWindowFromTheApp();

  void SetUp() override { view.setURL("https://app.example.com/"); }
};

TEST_F(WebWindowPopups, EscapeClosesAndClosingEndsThePopupsErrorSheet) {
  for (bool escape : {true, false}) {
    SCOPED_TRACE(escape);
    auto popupView = std::dynamic_pointer_cast<platform::FakeWebView>(ui.createWebView(view, ask));
    ASSERT_TRUE(popupView);
    auto* popupWindow = parts.app.windows.back();
    auto* popupDelegate = static_cast<platform::NavigationDelegate*>(popupView->navigationDelegate);
    popupDelegate->didFailProvisionalNavigation(*popupView, 1, failure(-1004, "https://accounts.example.org/"));
    ASSERT_TRUE(popupWindow->sheet.has_value());
    EXPECT_EQ(popupWindow->sheet->buttons, (std::vector<std::string>{"Try again", "Close"}));
    auto loads = popupView->loads.size();
    if (escape) {
      popupWindow->pressEscape();
    } else {
      popupView->scriptsHang = true;
      popupWindow->userClose();
      EXPECT_FALSE(popupWindow->hasAttachedSheet());
    }
    EXPECT_EQ(popupView->loads.size(), loads);  // never "Try again"
    executor.advance(std::chrono::seconds(1));
    executor.runUntilIdle();
    EXPECT_TRUE(popupWindow->closed);
    EXPECT_EQ(window->popupCount(), 0u);
  }
}

// newChat() gives the web view the keyboard focus before it asks the page.
TEST(WebWindowConstruction, NewChatFocusesTheWebView) {
  FakeParts parts;
  auto window = parts.make("https://app.example.com/");
  auto& view = *parts.web.views.at(0);
  view.setURL("https://app.example.com/chat/1");
  auto* w = parts.app.windows.at(0);
  EXPECT_EQ(w->firstResponder, nullptr);
  window->newChat();
  EXPECT_EQ(w->firstResponder, &view);
  EXPECT_EQ(view.evaluatedScripts.back(), NewChat::script);
}

TEST_F(WebWindowPopups, CloseButtonAndTheFallbackEndEachPopupOnceChildrenFirst) {
  auto popupView = std::dynamic_pointer_cast<platform::FakeWebView>(ui.createWebView(view, ask));
  ASSERT_TRUE(popupView);
  EXPECT_TRUE(popupView->markedAsPopup);
  ASSERT_EQ(window->popupCount(), 1u);
  auto* popupWindow = parts.app.windows.back();
  EXPECT_EQ(popupWindow->title(), "Velmiro");
  EXPECT_EQ(popupWindow->contentSize(), (platform::Size{640, 780}));
  popupView->setURL("https://accounts.example.org/page");
  static_cast<platform::NavigationDelegate*>(popupView->navigationDelegate)->didCommitNavigation(*popupView, 1);
  EXPECT_EQ(popupWindow->title(), "accounts.example.org \u2014 Velmiro");

  // The popup's own top document opens a child.
  ask.sourceFrame = platform::FrameInfo{true, {"https", "accounts.example.org", 0}};
  auto childView = std::dynamic_pointer_cast<platform::FakeWebView>(popupView->uiDelegate->createWebView(*popupView, ask));
  ASSERT_TRUE(childView);
  auto* childWindow = parts.app.windows.back();

  // The close button: the pages are asked, they hang, the fallback closes both, child first.
  popupView->scriptsHang = childView->scriptsHang = true;
  popupWindow->userClose();
  EXPECT_EQ(childView->evaluatedScripts.back(), "window.close()");
  EXPECT_EQ(popupView->evaluatedScripts.back(), "window.close()");
  EXPECT_EQ(window->popupCount(), 1u);
  executor.advance(std::chrono::milliseconds(999));
  EXPECT_EQ(window->popupCount(), 1u);
  executor.advance(std::chrono::milliseconds(1));
  executor.runUntilIdle();
  EXPECT_EQ(window->popupCount(), 0u);
  EXPECT_FALSE(childWindow->isVisible());
  EXPECT_FALSE(popupWindow->isVisible());
  EXPECT_TRUE(popupWindow->closed && childWindow->closed);
  auto asked = popupView->evaluatedScripts.size();
  popupWindow->userClose();
  executor.advance(std::chrono::seconds(2));
  EXPECT_EQ(popupView->evaluatedScripts.size(), asked);

  // A page that calls window.close() ends its popup at once; the main window's
  // start of a navigation closes any popup.
  auto second = std::dynamic_pointer_cast<platform::FakeWebView>(ui.createWebView(view, ask));
  EXPECT_FALSE(second);  // the source is not the app's origin
  ask.sourceFrame = platform::FrameInfo{true, {"https", "app.example.com", 0}};
  second = std::dynamic_pointer_cast<platform::FakeWebView>(ui.createWebView(view, ask));
  ASSERT_TRUE(second);
  second->uiDelegate->webViewDidClose(*second);
  executor.runUntilIdle();
  EXPECT_EQ(window->popupCount(), 0u);
  ASSERT_TRUE(ui.createWebView(view, ask));
  static_cast<platform::NavigationDelegate&>(*window).didStartProvisionalNavigation(view, 5);
  executor.runUntilIdle();
  EXPECT_EQ(window->popupCount(), 0u);
}

TEST(WebWindowPolicy, AProductionRoomLinkIsReHomedForGetOnly) {
  FakeParts parts;
  auto window = parts.make("https://app.example.com/");
  auto& view = *parts.web.views.at(0);
  auto& delegate = static_cast<platform::NavigationDelegate&>(*window);
  std::vector<std::string> opened;
  for (const char* method : {"GET", "POST"}) {
    platform::NavigationAction a;
    a.url = "https://www.example.org/j/room1?x=1";
    a.targetFrame = platform::TargetFrame::MainFrame;
    a.stoppedByGate = true;
    a.httpMethod = method;
    std::optional<platform::NavigationActionPolicy> decided;
    auto loads = view.loads.size();
    delegate.decidePolicyForNavigationAction(view, a, [&](platform::NavigationActionPolicy p) { decided = p; });
    EXPECT_EQ(decided, platform::NavigationActionPolicy::Cancel) << method;
    if (std::string(method) == "GET") {
      ASSERT_EQ(view.loads.size(), loads + 1);
      EXPECT_EQ(view.loads.back().url, "https://app.example.com/join/room1?x=1");
    } else {
      EXPECT_EQ(view.loads.size(), loads);
    }
  }
}

TEST_F(WebWindowPopups, TheContentProcessEndClosesThePopups) {
  ASSERT_TRUE(ui.createWebView(view, ask));
  ASSERT_EQ(window->popupCount(), 1u);
  static_cast<platform::NavigationDelegate&>(*window).webContentProcessDidTerminate(view);
  executor.runUntilIdle();
  EXPECT_EQ(window->popupCount(), 0u);
  EXPECT_EQ(parts.app.windows.at(0)->sheetsShown.back().messageText, "The app page stopped responding.");
}

// ---- In-app sign-in ---------------------------------------------------------------------------

TEST(WebWindowSignIn, OneSessionAtATimeAndOnlyTheLastOneCounts) {
  VirtualExecutor executor;
  FakeParts parts;
  auto window = parts.make("https://app.example.com/");
  auto* w = parts.app.windows.at(0);
  auto& view = *parts.web.views.at(0);
  const auto start = *Url::parse("https://app.example.com/api/better-auth/native/start/google");

  window->startAuthentication(*Url::parse("https://app.example.com/chat"));  // not a sign-in start
  EXPECT_TRUE(parts.web.authSessions.empty());
  window->startAuthentication(start);
  ASSERT_EQ(parts.web.authSessions.size(), 1u);
  auto first = parts.web.authSessions[0];
  EXPECT_TRUE(first->started);
  EXPECT_EQ(first->url, start.str());
  EXPECT_EQ(first->callbackScheme, "orvanes-quelt");
  // A second start cancels the first, whose completion is then ignored.
  window->startAuthentication(start);
  auto second = parts.web.authSessions.at(1);
  EXPECT_TRUE(first->cancelled);
  auto loads = view.loads.size();
  first->completion(std::string("orvanes-quelt://oauth/ignored"), std::nullopt);
  executor.runUntilIdle();
  EXPECT_EQ(view.loads.size(), loads);
  // The callback maps onto the home.
  second->completion(std::string("orvanes-quelt://OAUTH/settings?x=1#top"), std::nullopt);
  executor.runUntilIdle();
  ASSERT_EQ(view.loads.size(), loads + 1);
  EXPECT_EQ(view.loads.back().url, "https://app.example.com/settings?x=1#top");
  EXPECT_FALSE(window->hasAuthenticationSession());

  // Closing the window (code 1) shows nothing; another error shows the sentence.
  window->startAuthentication(start);
  parts.web.authSessions.back()->completion(std::nullopt, platform::WebAuthenticationSession::kCancelled);
  EXPECT_TRUE(w->sheetsShown.empty());
  window->startAuthentication(start);
  parts.web.authSessions.back()->completion(std::nullopt, 3);
  ASSERT_EQ(w->sheetsShown.size(), 1u);
  EXPECT_EQ(w->sheetsShown[0].messageText, "Sign-in could not finish. Please try again.");
  w->answerSheet(0);
  // A callback that maps to nothing is dropped silently.
  window->startAuthentication(start);
  parts.web.authSessions.back()->completion(std::string("orvanes-quelt://oauth//evil"), std::nullopt);
  EXPECT_EQ(w->sheetsShown.size(), 1u);

  // A failed start.
  parts.web.authSessionsStart = false;
  window->startAuthentication(start);
  ASSERT_EQ(w->sheetsShown.size(), 2u);
  EXPECT_EQ(w->sheetsShown[1].messageText, "Sign-in could not open. Please try again.");
  EXPECT_FALSE(window->hasAuthenticationSession());
  w->answerSheet(0);

  // Closing the main window cancels a running session; nothing loads afterwards.
  parts.web.authSessionsStart = true;
  window->startAuthentication(start);
  auto last = parts.web.authSessions.back();
  w->userClose();
  EXPECT_TRUE(last->cancelled);
  loads = view.loads.size();
  last->completion(std::string("orvanes-quelt://oauth/late"), std::nullopt);
  EXPECT_EQ(view.loads.size(), loads);
}

TEST_F(WebWindowPage, ASignInLinkOpensTheSignInWindowWhoseCallbackLoadsTheHome) {
  app_.page("/", "<html><body><a id='in' href='/api/better-auth/native/start/google'>in</a></body></html>");
  app_.page("/settings", "<html><body>settings</body></html>");
  app_.redirect("/api/better-auth/native/start/google", "orvanes-quelt://oauth/settings?x=1");
  auto window = open();
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  ASSERT_TRUE(page.run("document.getElementById('in').click()").ok());
  // The sign-in window fetches the start page; its final redirect loads the home's page here.
  ASSERT_TRUE(page.waitForPage(app_.url("/settings?x=1")));
  EXPECT_EQ(app_.count("127.0.0.1", "/api/better-auth/native/start/google"), 1);
  EXPECT_FALSE(window->hasAuthenticationSession());
  EXPECT_FALSE(window->window()->hasAttachedSheet());
}

}  // namespace
}  // namespace velmiro
