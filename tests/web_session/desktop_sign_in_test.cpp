#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/session/desktop_auth_coordinator.h"
#include "app/session/web_session_observer.h"
#include "platform/http/testing/local_http_server.h"
#include "platform/pasteboard/testing/fake_pasteboard.h"
#include "tests/web_harness/web_harness.h"
#include "velmiro/build_settings.h"

namespace velmiro {
namespace {

using platform::HttpCookie;
using platform::LocalHttpServer;
using testing::PageHarness;
using State = DesktopAuthCoordinator::State;

LocalHttpServer::Reply html(std::string body) {
  LocalHttpServer::Reply r;
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  r.body = std::move(body);
  return r;
}

// Records every answer of the bridge it stands in front of.
class RecordingBridge final : public platform::ScriptMessageHandlerWithReply {
 public:
  explicit RecordingBridge(std::shared_ptr<DesktopAuthCoordinator> inner) : inner_(std::move(inner)) {}
  void didReceiveScriptMessage(const platform::ScriptMessage& m, platform::ScriptReply reply) override {
    auto answers = answers_;
    inner_->didReceiveScriptMessage(m, platform::ScriptReply([reply, answers](std::optional<Json> v,
                                                                              std::optional<std::string> e) {
      answers->push_back(e ? *e : v ? v->dump() : "null");
      if (e) {
        reply.reject(*e);
      } else {
        reply.resolve(v ? *v : Json());
      }
    }));
    if (afterMessage) afterMessage();
  }
  const std::vector<std::string>& answers() const { return *answers_; }
  std::function<void()> afterMessage;

 private:
  std::shared_ptr<DesktopAuthCoordinator> inner_;
  std::shared_ptr<std::vector<std::string>> answers_ = std::make_shared<std::vector<std::string>>();
};

// The main window's navigation duty towards the sign-in, before the harness's own.
class Lifecycle final : public platform::NavigationDelegate {
 public:
  Lifecycle(platform::NavigationDelegate& inner, DesktopAuthCoordinator& auth) : inner_(inner), auth_(auth) {}
  void didStartProvisionalNavigation(platform::WebView& v, platform::NavigationId id) override {
    auth_.documentInvalidated();
    inner_.didStartProvisionalNavigation(v, id);
  }
  void didCommitNavigation(platform::WebView& v, platform::NavigationId id) override { inner_.didCommitNavigation(v, id); }
  void didFinishNavigation(platform::WebView& v, platform::NavigationId id) override { inner_.didFinishNavigation(v, id); }
  void didFailProvisionalNavigation(platform::WebView& v, platform::NavigationId id,
                                    const platform::NavigationError& e) override {
    inner_.didFailProvisionalNavigation(v, id, e);
  }
  void didFailNavigation(platform::WebView& v, platform::NavigationId id, const platform::NavigationError& e) override {
    inner_.didFailNavigation(v, id, e);
  }
  void webContentProcessDidTerminate(platform::WebView& v) override {
    auth_.documentInvalidated();
    inner_.webContentProcessDidTerminate(v);
  }

 private:
  platform::NavigationDelegate& inner_;
  DesktopAuthCoordinator& auth_;
};

class SignInPage : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureGtk();
    home = server.url("/");
    other = "http://localhost:" + std::to_string(server.port());
    server.on("/", [](const LocalHttpServer::Request&) { return html("<html><body>app</body></html>"); });
  }

  void open(platform::WebsiteDataStoreKind store = platform::WebsiteDataStoreKind::NonPersistent) {
    platform::WebViewConfiguration config;
    config.websiteDataStore = store;
    page = std::make_unique<PageHarness>(config);
    view = std::shared_ptr<platform::WebView>(&page->view(), [](platform::WebView*) {});
    DesktopAuthCoordinator::Services services = DesktopAuthCoordinator::defaultServices();
    services.pasteboard = &pasteboard;
    std::weak_ptr<platform::WebView> weakView = view;
    auth = DesktopAuthCoordinator::make(
        DesktopAuthPolicy::forHome(home), view, [] { return true; }, [] {},
        [weakView](const Url& url) {
          if (auto v = weakView.lock()) v->load(platform::URLRequest{url.str()});
        },
        services);
    bridge = std::make_shared<RecordingBridge>(auth);
    auto content = page->view().userContentController();
    ASSERT_TRUE(content->addScriptMessageHandler(bridge, DesktopAuthCoordinator::handlerName));
    content->addUserScript({DesktopAuthCoordinator::script(*WebOrigin::from(home)),
                            platform::UserScriptInjectionTime::AtDocumentStart, true});
    lifecycle = std::make_unique<Lifecycle>(*page, *auth);
    page->view().setNavigationDelegate(lifecycle.get());
  }

  void TearDown() override {
    if (page) page->view().setNavigationDelegate(page.get());
  }

  MainExecutor executor;
  LocalHttpServer server;
  Url home;
  std::string other;
  platform::FakePasteboard pasteboard;
  std::unique_ptr<PageHarness> page;
  std::shared_ptr<platform::WebView> view;
  std::shared_ptr<DesktopAuthCoordinator> auth;
  std::shared_ptr<RecordingBridge> bridge;
  std::unique_ptr<Lifecycle> lifecycle;
};

TEST_F(SignInPage, ThePageObjectExistsOnlyInTheTopFrameOfTheWebAppsOrigin) {
  server.on("/frame", [](const LocalHttpServer::Request&) {
    return html("<html><body><script>parent.postMessage({auth: typeof window.OrvanesDesktopAuth, id: typeof "
                "window.__orvanesDesktopAuthDocumentID}, '*');</script></body></html>");
  });
  server.on("/framed", [](const LocalHttpServer::Request&) {
    return html("<html><body><script>window.reports = []; addEventListener('message', e => reports.push(e.data));"
                "</script><iframe src='/frame'></iframe></body></html>");
  });
  open();
  ASSERT_TRUE(page->load(server.url("/framed").str()));
  ASSERT_TRUE(page->waitFor("window.reports.length === 1"));
  EXPECT_EQ(page->run("reports[0]").value, (Json{{"auth", "undefined"}, {"id", "undefined"}}));
  auto top = page->run(
      "({frozen: Object.isFrozen(OrvanesDesktopAuth), version: OrvanesDesktopAuth.version, length: "
      "__orvanesDesktopAuthDocumentID.length, writable: Object.getOwnPropertyDescriptor(window, "
      "'__orvanesDesktopAuthDocumentID').writable})");
  EXPECT_EQ(top.value, (Json{{"frozen", true}, {"version", 1}, {"length", 36}, {"writable", false}}));

  ASSERT_TRUE(page->load(other + "/"));
  EXPECT_EQ(page->run("[typeof window.OrvanesDesktopAuth, typeof window.__orvanesDesktopAuthDocumentID]").value,
            Json::array({"undefined", "undefined"}));
}

TEST_F(SignInPage, ACrossOriginFrameIsRefusedWhateverItReplaces) {
  std::string port = std::to_string(server.port());
  server.on("/evil", [port](const LocalHttpServer::Request&) {
    return html(R"(<html><body><script>
      const results = [];
      const h = window.webkit.messageHandlers.orvanesDesktopAuth;
      const attempt = async (what, f) => { try { await f(); results.push(what + ':accepted'); }
                                           catch (e) { results.push(what + ':' + e.message); } };
      (async () => {
        const body = {operation: 'begin', params: {returnTo: '/'}, documentID: 'x'.repeat(36)};
        await attempt('plain', () => h.postMessage(body));
        // Replace what a guard might lean on, then forge the sender envelope.
        const proto = Object.getPrototypeOf(h);
        const original = proto.postMessage;
        const apply = Reflect.apply;
        try { proto.postMessage = function (m) { return apply(original, this, [m]); }; } catch (e) {}
        Function.prototype.call = function () { return 'hijacked'; };
        Function.prototype.bind = function () { return () => 'hijacked'; };
        JSON.stringify = () => '{}';
        Object.defineProperty = () => ({});
        await attempt('replaced', () => h.postMessage(body));
        await attempt('forged', () => apply(original, h, [{__velmiroSender: 'guess', body, protocol: 'http:',
                                                            host: '127.0.0.1', port: ')" + port + R"('}]));
        parent.postMessage(results.join('|'), '*');
      })();
    </script></body></html>)");
  });
  server.on("/host", [this](const LocalHttpServer::Request&) {
    return html("<html><body><script>window.reports = []; addEventListener('message', e => reports.push(e.data));"
                "</script><iframe src='" + other + "/evil'></iframe></body></html>");
  });
  open();
  ASSERT_TRUE(page->load(server.url("/host").str()));
  ASSERT_TRUE(page->waitFor("window.reports.length === 1"));
  EXPECT_EQ(page->run("reports[0]").value,
            Json("plain:invalid_request|replaced:invalid_request|forged:invalid_request"));
  EXPECT_EQ(bridge->answers(), std::vector<std::string>(3, "invalid_request"));
  EXPECT_EQ(auth->state(), State::idle);
  EXPECT_FALSE(auth->attempt());
}

TEST_F(SignInPage, DocumentIdentifiersAndBodySizesAreChecked) {
  open();
  ASSERT_TRUE(page->load(home.str()));
  auto r = page->runAsync(R"(
    const h = window.webkit.messageHandlers.orvanesDesktopAuth;
    const id = window.__orvanesDesktopAuthDocumentID;
    const send = async (body) => { try { return JSON.stringify(await h.postMessage(body)); } catch (e) { return e.message; } };
    const sized = (n) => { const b = {operation: 'status', params: {}, documentID: id, pad: ''};
                           b.pad = 'p'.repeat(n - JSON.stringify(b).length); return b; };
    return [await send({operation: 'status', params: {}, documentID: id.slice(1)}),
            await send({operation: 'status', params: {}, documentID: id + 'x'}),
            await send(sized(4097)),
            await send(sized(4096)),
            await send({operation: 'Status', params: {}, documentID: id}),
            await send({operation: 'begin', params: {returnTo: 7}, documentID: id}),
            await OrvanesDesktopAuth.status()];
  )");
  ASSERT_TRUE(r.ok()) << *r.error;
  EXPECT_EQ(*r.value, Json::array({"invalid_request", "invalid_request", "invalid_request", R"({"state":"idle"})",
                                   "invalid_request", "invalid_request", {{"state", "idle"}}}));
  auto begun = page->runAsync("return await OrvanesDesktopAuth.begin({returnTo: '/after'});");
  ASSERT_TRUE(begun.ok()) << *begun.error;
  EXPECT_EQ(*begun.value, (Json{{"state", "ready"}}));
  EXPECT_EQ(auth->returnTo(), "/after");
}

TEST_F(SignInPage, ARequestSentJustBeforeANavigationIsAnsweredDocumentChanged) {
  server.on("/second", [](const LocalHttpServer::Request&) { return html("<html><body>second</body></html>"); });
  open();
  ASSERT_TRUE(page->load(home.str()));
  // The main frame starts its next navigation while the request is in flight.
  bridge->afterMessage = [this] {
    bridge->afterMessage = nullptr;
    page->view().load(platform::URLRequest{other + "/second"});
  };
  page->run("OrvanesDesktopAuth.begin({returnTo: '/'}).catch(() => {}); true");
  ASSERT_TRUE(testing::runUntil([&] { return !bridge->answers().empty(); }));
  EXPECT_EQ(bridge->answers(), (std::vector<std::string>{"document_changed"}));
  EXPECT_EQ(auth->state(), State::idle);
  page->waitForLoad();
}

// ---- The whole flow ------------------------------------------------------------------------------

constexpr const char* kCode = "code-from-the-browser-0123456789";

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string headerValue(const LocalHttpServer::Request& r, const std::string& name) {
  for (const auto& h : r.headers) {
    if (g_ascii_strcasecmp(h.name.c_str(), name.c_str()) == 0) return h.value;
  }
  return "";
}

TEST_F(SignInPage, SignsInThroughABrowserAndTheObserverSeesTheNewSession) {
  // A stand-in browser: fetches the URL it is given and writes down where it was sent.
  std::string data = g_get_user_data_dir();
  std::string config = g_get_user_config_dir();
  std::string callbackFile = data + "/callback.txt";
  std::filesystem::create_directories(data + "/applications");
  std::filesystem::create_directories(config);
  std::string program = data + "/standin-browser";
  std::ofstream(program) << "#!/usr/bin/python3\n"
                            "import sys, os, urllib.parse, http.client\n"
                            "u = urllib.parse.urlsplit(sys.argv[1])\n"
                            "c = http.client.HTTPConnection(u.hostname, u.port)\n"
                            "c.request('GET', u.path + ('?' + u.query if u.query else ''))\n"
                            "r = c.getresponse()\n"
                            "open('" + callbackFile + ".part', 'w').write(r.getheader('Location') or '')\n"
                            "os.rename('" + callbackFile + ".part', '" + callbackFile + "')\n";
  ::chmod(program.c_str(), 0755);
  std::ofstream(data + "/applications/standin-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Stand-in Browser\nExec=" << program
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  std::ofstream(data + "/applications/mimeinfo.cache")
      << "[MIME Cache]\nx-scheme-handler/http=standin-browser.desktop;\n";
  std::ofstream(config + "/mimeapps.list") << "[Default Applications]\nx-scheme-handler/http=standin-browser.desktop\n";

  // The stand-in web app's server.
  server.on("/after", [](const LocalHttpServer::Request&) { return html("<html><body>after</body></html>"); });
  server.on("/auth/desktop", [](const LocalHttpServer::Request& r) {
    std::string state;
    for (const auto& item : Url::parse("http://x/?" + r.query)->queryItems()) {
      if (item.name == "state" && item.value) state = *item.value;
    }
    LocalHttpServer::Reply reply;
    reply.status = 302;
    reply.headers = {{"Location", std::string("inc.orvanes.macos://auth/callback?code=") + kCode + "&state=" + state}};
    return reply;
  });
  server.on("/api/better-auth/desktop/consume", [](const LocalHttpServer::Request& r) {
    LocalHttpServer::Reply reply;
    if (Json::parse(r.body, nullptr, false).value("code", "") != kCode) {
      reply.status = 400;
      return reply;
    }
    reply.headers = {{"Content-Type", "application/json"},
                     {"Set-Cookie", "better-auth.session_token=fresh-session; Path=/; HttpOnly; Max-Age=3600"}};
    reply.body = R"({"returnTo":"/after"})";
    return reply;
  });
  server.on("/api/better-auth/resolved-session", [](const LocalHttpServer::Request& r) {
    LocalHttpServer::Reply reply;
    reply.headers = {{"Content-Type", "application/json"}};
    if (headerValue(r, "Cookie") == "better-auth.session_token=fresh-session") {
      reply.body = R"({"isGuest":false,"id":"user-1"})";
    } else {
      reply.status = 401;
    }
    return reply;
  });

  open(platform::WebsiteDataStoreKind::DefaultPersistent);
  auto store = page->view().httpCookieStore();
  ASSERT_EQ(store, page->web().defaultHttpCookieStore());
  HttpCookie old{"better-auth.session_token", "old-session", "127.0.0.1", "/", false, true};
  old.expires = HttpCookie::WallClock::now() + std::chrono::hours(1);
  auto setting = spawn(store->setCookie(old));
  ASSERT_TRUE(testing::runUntil([&] { return setting.done(); }));

  auto observer = WebSessionObserver::make(home, store);
  std::vector<WebSessionObserver::State> states;
  observer->onChange = [&](WebSessionObserver::State s) { states.push_back(s); };
  observer->start();
  ASSERT_TRUE(testing::runUntil([&] { return observer->state() == WebSessionObserver::State::signedOut; }));

  ASSERT_TRUE(page->load(home.str()));
  auto begun = page->runAsync("return await OrvanesDesktopAuth.begin({returnTo: '/after'});");
  ASSERT_TRUE(begun.ok()) << *begun.error;
  EXPECT_EQ(*begun.value, (Json{{"state", "ready"}}));
  ASSERT_FALSE(auth->status().browsers.empty());
  EXPECT_EQ(auth->status().browsers[0].name, "Stand-in Browser");
  auth->signIn(0);
  ASSERT_TRUE(testing::runUntil([&] { return std::filesystem::exists(callbackFile); }));
  auto callback = Url::parse(readFile(callbackFile));
  ASSERT_TRUE(callback) << readFile(callbackFile);
  ASSERT_TRUE(auth->receive(*callback));

  ASSERT_TRUE(testing::runUntil([&] {
    return auth->state() == State::signedIn && observer->state() == WebSessionObserver::State::signedIn &&
           page->view().url() == server.url("/after").str() && !page->view().isLoading();
  })) << DesktopAuthCoordinator::rawValue(auth->state());

  auto reading = spawn(store->allCookies());
  ASSERT_TRUE(testing::runUntil([&] { return reading.done(); }));
  std::vector<HttpCookie> sessions;
  for (const auto& c : reading.get()) {
    if (c.name.find("better-auth") != std::string::npos) sessions.push_back(c);
  }
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].value, "fresh-session");
  EXPECT_EQ(sessions[0].domain, "127.0.0.1");
  EXPECT_TRUE(sessions[0].httpOnly);

  int fresh = 0;
  for (const auto& r : server.requests()) {
    if (r.path == "/api/better-auth/resolved-session" &&
        headerValue(r, "Cookie") == "better-auth.session_token=fresh-session") {
      ++fresh;
    }
  }
  EXPECT_EQ(fresh, 1);
  EXPECT_EQ(states.back(), WebSessionObserver::State::signedIn);
  observer->stop();
}

}  // namespace
}  // namespace velmiro
