// What the web layer tells of navigations on WebKitGTK: the main-frame gate,
// the top document's intents, held-back starts, the error codes, and the rest
// of the view, in real views on a local stand-in with a second origin.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include "base/glib_ptr.h"
#include "platform/web/intents.h"
#include "platform/web/webkit_web.h"
#include "tests/web_harness/web_harness.h"

namespace velmiro::platform {
namespace {

using testing::PageHarness;
using testing::runUntil;
using testing::StandInWebApp;

// Records what the view tells and answers navigations with `policy`.
class Recorder final : public NavigationDelegate, public UIDelegate {
 public:
  explicit Recorder(PageHarness& harness) : harness_(harness) {
    harness.view().setNavigationDelegate(this);
    harness.view().setUIDelegate(this);
  }
  ~Recorder() override {
    harness_.view().setNavigationDelegate(&harness_);
    harness_.view().setUIDelegate(nullptr);
  }
  void decidePolicyForNavigationAction(WebView&, const NavigationAction& a,
                                       std::function<void(NavigationActionPolicy)> decide) override {
    actions.push_back(a);
    decide(policy ? policy(a) : NavigationActionPolicy::Allow);
  }
  void didStartProvisionalNavigation(WebView&, NavigationId id) override { starts.push_back(id); }
  void didCommitNavigation(WebView&, NavigationId id) override { commits.push_back(id); }
  void didFinishNavigation(WebView& v, NavigationId id) override { harness_.didFinishNavigation(v, id); }
  void didFailProvisionalNavigation(WebView& v, NavigationId id, const NavigationError& e) override {
    failures.push_back(e);
    harness_.didFailProvisionalNavigation(v, id, e);
  }
  std::shared_ptr<WebView> createWebView(WebView&, const NavigationAction& a) override {
    windows.push_back(a);
    return nullptr;
  }
  void runJavaScriptAlertPanel(WebView&, const std::string& m, const std::optional<FrameInfo>& frame,
                               std::function<void()> done) override {
    panels.push_back({"alert:" + m, frame});
    done();
  }
  void runJavaScriptConfirmPanel(WebView&, const std::string& m, const std::optional<FrameInfo>& frame,
                                 std::function<void(bool)> done) override {
    panels.push_back({"confirm:" + m, frame});
    done(true);
  }
  // The last action for `url` (a query after it is ignored).
  const NavigationAction* actionFor(const std::string& url) const {
    for (auto it = actions.rbegin(); it != actions.rend(); ++it) {
      if (it->url.substr(0, it->url.find('?')) == url) return &*it;
    }
    return nullptr;
  }

  std::function<NavigationActionPolicy(const NavigationAction&)> policy;
  std::vector<NavigationAction> actions;
  std::vector<NavigationAction> windows;
  std::vector<NavigationId> starts, commits;
  std::vector<NavigationError> failures;
  std::vector<std::pair<std::string, std::optional<FrameInfo>>> panels;

 private:
  PageHarness& harness_;
};

class GatedView : public ::testing::Test {
 protected:
  void SetUp() override {
    WebViewConfiguration config;
    config.websiteDataStore = WebsiteDataStoreKind::NonPersistent;
    config.javaScriptCanOpenWindowsAutomatically = true;
    config.mainFrameGate = WebViewConfiguration::MainFrameGate{app_.origin(), "/api/better-auth/native/start/",
                                                               "/api/better-auth/native/logout"};
    page_ = std::make_unique<PageHarness>(config);
    recorder_ = std::make_unique<Recorder>(*page_);
  }
  void TearDown() override { recorder_.reset(); }
  std::string foreign(const std::string& path) { return app_.url(path, "localhost"); }
  SecurityOrigin appOrigin() { return {"http", "127.0.0.1", app_.port()}; }

  StandInWebApp app_;
  std::unique_ptr<PageHarness> page_;
  std::unique_ptr<Recorder> recorder_;
};

TEST_F(GatedView, TopLevelLoadsOffTheOriginStopBeforeTheNetworkAndKeepThePage) {
  app_.page("/", "<html><body><a id='out' href='" + foreign("/clicked") + "'>out</a></body></html>");
  app_.page("/start", "<html><body>app</body></html>");
  app_.redirect("/away", foreign("/redirected"));
  ASSERT_TRUE(page_->load(app_.url("/")));
  ASSERT_TRUE(page_->run("window.state = 42").ok());
  struct Case {
    const char* what;
    std::string script;
    std::string stopped;  // the URL the gate stopped
    std::string path;     // what the foreign (or app) server must never see
    std::string host;
  } cases[] = {
      {"script navigation", "setTimeout(() => { location.href = '" + foreign("/scripted") + "'; }, 0)",
       foreign("/scripted"), "/scripted", "localhost"},
      {"link", "document.getElementById('out').click()", foreign("/clicked"), "/clicked", "localhost"},
      {"on-origin link redirecting off the origin", "location.href = '/away'", foreign("/redirected"), "/redirected",
       "localhost"},
      {"sign-in start on the origin", "location.href = '/api/better-auth/native/start/google'",
       app_.url("/api/better-auth/native/start/google"), "/api/better-auth/native/start/google", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    recorder_->actions.clear();
    recorder_->failures.clear();
    auto startsBefore = recorder_->starts.size();
    ASSERT_TRUE(page_->run(c.script).ok());
    ASSERT_TRUE(runUntil([&] {
      auto* a = recorder_->actionFor(c.stopped);
      return a && a->stoppedByGate;
    }, std::chrono::seconds(10)));
    const NavigationAction* a = recorder_->actionFor(c.stopped);
    EXPECT_EQ(a->targetFrame, TargetFrame::MainFrame);
    EXPECT_EQ(a->httpMethod, "GET");
    runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(app_.count(c.host, c.path), 0);
    // The page stays as it was, its script state with it; nothing failed.
    EXPECT_EQ(page_->run("window.state").value, Json(42));
    EXPECT_EQ(page_->run("location.href").value, Json(app_.url("/")));
    EXPECT_EQ(page_->view().url(), app_.url("/"));
    for (const auto& f : recorder_->failures) EXPECT_EQ(f.urlErrorCode, -999);
    if (std::string(c.what) != "on-origin link redirecting off the origin") {
      EXPECT_EQ(recorder_->starts.size(), startsBefore);  // no start for a load that never began
    }
  }
  // The app origin's own pages still load.
  ASSERT_TRUE(page_->run("location.href = '/start'").ok());
  ASSERT_TRUE(page_->waitFor("location.pathname === '/start' && document.readyState === 'complete'"));
}

// The gate goes to every web process of the run, but only the views made with it
// are held to it: another view loads anywhere, also where a load to another site
// takes its page to a new process, each load reaches its server once, as the
// navigation its caller waits on, and what marks the page never reaches a server.
TEST_F(GatedView, AViewWithoutTheGateLoadsAnywhereInTheSameRun) {
  app_.page("/", "<html><body>app</body></html>");
  app_.page("/elsewhere", "<html><body>elsewhere</body></html>");
  app_.page("/moved", "<html><body>moved</body></html>");
  ASSERT_TRUE(page_->load(app_.url("/")));
  WebViewConfiguration plain;
  plain.websiteDataStore = WebsiteDataStoreKind::NonPersistent;
  PageHarness other(plain);
  ASSERT_TRUE(other.load(app_.url("/")));
  ASSERT_TRUE(other.load(foreign("/elsewhere")));
  EXPECT_EQ(other.view().url(), foreign("/elsewhere"));
  // The page's own move to another site.
  ASSERT_TRUE(other.run("location.href = '" + app_.url("/moved") + "'").ok());
  ASSERT_TRUE(other.waitForLoad());
  EXPECT_EQ(other.view().url(), app_.url("/moved"));
  EXPECT_EQ(app_.count("127.0.0.1", "/"), 2);
  EXPECT_EQ(app_.count("localhost", "/elsewhere"), 1);
  EXPECT_EQ(app_.count("127.0.0.1", "/moved"), 1);
  for (const auto& r : app_.requestLog()) {
    for (const auto& name : r.headerNames) EXPECT_NE(g_ascii_strcasecmp(name.c_str(), "Velmiro-Gate-Pass"), 0) << r.path;
  }
  // A load made again keeps its time-out: a server that never answers ends it.
  GRef<GSocket> silent = GRef<GSocket>::adopt(
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr));
  ASSERT_TRUE(silent);
  auto loopback = GRef<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  auto any = GRef<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), 0));
  ASSERT_TRUE(g_socket_bind(silent.get(), any.get(), TRUE, nullptr));
  ASSERT_TRUE(g_socket_listen(silent.get(), nullptr));
  auto bound = GRef<GSocketAddress>::adopt(g_socket_get_local_address(silent.get(), nullptr));
  int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
  other.failures.clear();
  other.view().load(URLRequest{"http://127.0.0.1:" + std::to_string(port) + "/",
                               URLRequestCachePolicy::UseProtocolCachePolicy, std::chrono::milliseconds(1500)});
  EXPECT_FALSE(other.waitForLoad());
  ASSERT_EQ(other.failures.size(), 1u);
  EXPECT_EQ(other.failures.back().kind, NavigationError::Kind::TimedOut);
  // The gated view is held to the gate as before.
  ASSERT_TRUE(page_->run("location.href = '" + foreign("/elsewhere") + "'").ok());
  ASSERT_TRUE(runUntil([&] { return !recorder_->actions.empty() && recorder_->actions.back().stoppedByGate; }));
  EXPECT_EQ(app_.count("localhost", "/elsewhere"), 1);
}

TEST_F(GatedView, ChildFramesLoadAnythingAndTheirServersSeeIt) {
  app_.page("/frame1", "<html><body><a id='l' href='/frame3'>x</a><script>"
                       "setTimeout(() => document.getElementById('l').click(), 0)</script></body></html>");
  app_.page("/frame2", "<html><body>2</body></html>");
  app_.page("/frame3", "<html><body>3</body></html>");
  app_.page("/", "<html><body><iframe src='" + foreign("/frame1") + "'></iframe><script>"
                 "const f = document.createElement('iframe'); f.src = '" + foreign("/frame2") + "';"
                 "document.body.appendChild(f);</script></body></html>");
  ASSERT_TRUE(page_->load(app_.url("/")));
  ASSERT_TRUE(runUntil([&] { return app_.count("localhost", "/frame3") == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(app_.count("localhost", "/frame1"), 1);
  EXPECT_EQ(app_.count("localhost", "/frame2"), 1);
  for (const char* path : {"/frame1", "/frame2", "/frame3"}) {
    const NavigationAction* a = recorder_->actionFor(foreign(path));
    ASSERT_TRUE(a) << path;
    EXPECT_EQ(a->targetFrame, TargetFrame::Unknown) << path;
    EXPECT_FALSE(a->sourceFrame) << path;
    EXPECT_FALSE(a->stoppedByGate) << path;
  }
}

TEST_F(GatedView, TheTopDocumentsOwnActionsNameTheTopFrame) {
  app_.page("/next", "<html><body>next</body></html>");
  app_.page("/child", "<html><body><a id='c' href='/next'>c</a></body></html>");
  app_.page("/", "<html><body><a id='top' href='/next'>top</a><form id='f' action='/next'></form>"
                 "<iframe src='/child'></iframe></body></html>");
  ASSERT_TRUE(page_->load(app_.url("/")));
  ASSERT_TRUE(page_->waitFor("frames[0].document.readyState === 'complete'"));
  recorder_->policy = [](const NavigationAction& a) {
    return a.url.find("/next") != std::string::npos ? NavigationActionPolicy::Cancel : NavigationActionPolicy::Allow;
  };
  auto lastFor = [&](const std::string& script) -> NavigationAction {
    recorder_->actions.clear();
    EXPECT_TRUE(page_->run(script).ok());
    EXPECT_TRUE(runUntil([&] { return recorder_->actionFor(app_.url("/next")) != nullptr; }, std::chrono::seconds(10)));
    auto* a = recorder_->actionFor(app_.url("/next"));
    return a ? *a : NavigationAction{};
  };
  auto link = lastFor("document.getElementById('top').click()");
  EXPECT_EQ(link.navigationType, NavigationType::LinkActivated);
  EXPECT_EQ(link.targetFrame, TargetFrame::MainFrame);
  ASSERT_TRUE(link.sourceFrame);
  EXPECT_TRUE(link.sourceFrame->isMainFrame);
  EXPECT_EQ(link.sourceFrame->securityOrigin, appOrigin());

  auto form = lastFor("document.getElementById('f').requestSubmit()");
  EXPECT_EQ(form.navigationType, NavigationType::FormSubmitted);
  EXPECT_EQ(form.targetFrame, TargetFrame::MainFrame);
  EXPECT_TRUE(form.sourceFrame);

  // The same link in a child frame, and a script navigation of the top: nothing is known.
  auto child = lastFor("frames[0].document.getElementById('c').click()");
  EXPECT_EQ(child.targetFrame, TargetFrame::Unknown);
  EXPECT_FALSE(child.sourceFrame);
  auto scripted = lastFor("location.href = '/next'");
  EXPECT_EQ(scripted.targetFrame, TargetFrame::Unknown);
  EXPECT_FALSE(scripted.sourceFrame);

  // window.open from the top names it; from the child it does not.
  ASSERT_TRUE(page_->run("window.open()").ok());
  ASSERT_TRUE(page_->run("frames[0].open()").ok());
  ASSERT_TRUE(runUntil([&] { return recorder_->windows.size() == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(recorder_->windows[0].url, "about:blank");
  EXPECT_EQ(recorder_->windows[0].targetFrame, TargetFrame::NewWindow);
  ASSERT_TRUE(recorder_->windows[0].sourceFrame);
  EXPECT_EQ(recorder_->windows[0].sourceFrame->securityOrigin, appOrigin());
  EXPECT_FALSE(recorder_->windows[1].sourceFrame);

  // Panels: the top's alert and confirm name the top frame; a frame's do not.
  ASSERT_TRUE(page_->run("alert('a'); confirm('b'); frames[0].alert('c'); frames[0].confirm('d')").ok());
  ASSERT_EQ(recorder_->panels.size(), 4u);
  EXPECT_EQ(recorder_->panels[0].first, "alert:a");
  ASSERT_TRUE(recorder_->panels[0].second);
  EXPECT_EQ(recorder_->panels[0].second->securityOrigin, appOrigin());
  EXPECT_TRUE(recorder_->panels[1].second);
  EXPECT_FALSE(recorder_->panels[2].second);
  EXPECT_FALSE(recorder_->panels[3].second);
}

TEST_F(GatedView, APagesOwnRequestOfTheGateSchemeIsRefusedAndDoesNothingElse) {
  app_.page("/", "<html><body>app</body></html>");
  ASSERT_TRUE(page_->load(app_.url("/")));
  const std::string forged = "velmiro-gate:gate?s=0000&m=GET&u=" + foreign("/forged");
  auto r = page_->runAsync("const f = document.createElement('iframe'); f.src = " + Json(forged).dump() +
                           "; document.body.appendChild(f);"
                           " try { await fetch(" + Json(forged).dump() + "); return 'fetched'; }"
                           " catch (e) { return 'refused'; }");
  ASSERT_TRUE(r.ok()) << *r.error;
  EXPECT_EQ(r.value, Json("refused"));
  runUntil([] { return false; }, std::chrono::milliseconds(300));
  for (const auto& a : recorder_->actions) EXPECT_FALSE(a.stoppedByGate) << a.url;
  EXPECT_EQ(app_.count("localhost", "/forged"), 0);
  EXPECT_EQ(page_->view().url(), app_.url("/"));
}

TEST_F(GatedView, SimulatedRequestShowsTheHtmlUnderTheRequestsURL) {
  app_.page("/home", "<html><body>home</body></html>");
  app_.page("/manifest.webmanifest", "{}", "application/manifest+json");
  page_->view().loadSimulatedRequest(URLRequest{app_.url("/home")},
                                     "<html><body><script>fetch('/manifest.webmanifest', {method: 'HEAD'})"
                                     ".then(() => { window.probed = true; });</script></body></html>");
  ASSERT_TRUE(page_->waitForLoad());
  ASSERT_TRUE(page_->waitFor("window.probed === true"));
  EXPECT_EQ(page_->run("location.href").value, Json(app_.url("/home")));
  EXPECT_EQ(app_.count("127.0.0.1", "/manifest.webmanifest"), 1);
  EXPECT_EQ(app_.requestLog().back().method, "HEAD");
  EXPECT_EQ(app_.count("127.0.0.1", "/home"), 0);
  ASSERT_TRUE(page_->run("location.reload()").ok());
  ASSERT_TRUE(runUntil([&] { return app_.count("127.0.0.1", "/home") == 1; }, std::chrono::seconds(10)));
}

TEST(WebErrors, FailuresMapToURLLoadingCodes) {
  struct Case {
    GQuark domain;
    int code;
    std::optional<int> expected;
  } cases[] = {
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, -1004},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, -1003},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, -1006},
      {G_IO_ERROR, 44, -1005},  // "Connection reset by peer"
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, -1001},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, -1009},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, -999},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, -999},
      // A failed TLS handshake arrives as a cancellation: it is no user's cancel.
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, -1200},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, -1200},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, std::nullopt},
  };
  for (const auto& c : cases) {
    GError* e = g_error_new_literal(c.domain, c.code, "x");
    EXPECT_EQ(urlErrorCodeOf(e), c.expected) << g_quark_to_string(c.domain) << " " << c.code;
    g_error_free(e);
  }
  EXPECT_EQ(urlErrorCodeOf(nullptr), std::nullopt);
}

TEST(Intents, MatchOnlyTheirKindAndURLAndLiveTheirTime) {
  IntentStore store;
  SecurityOrigin o{"https", "app.example.com", 0};
  auto link = [](const std::string& url) {
    return Json{{"intent", "link"}, {"facts", {{"url", url}, {"target", ""}}}};
  };
  ASSERT_TRUE(store.add(o, link("https://app.example.com/a"), 0));
  EXPECT_FALSE(store.take("form", "https://app.example.com/a", 10));     // another kind
  EXPECT_FALSE(store.take("link", "https://app.example.com/b", 10));     // another URL
  EXPECT_FALSE(store.take("link", "", 10));                              // none is not any
  auto taken = store.take("link", "https://app.example.com/a", 10);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->origin, o);
  EXPECT_FALSE(store.take("link", "https://app.example.com/a", 20));     // consumed

  // One pending intent per kind: the newest.
  store.add(o, link("https://app.example.com/1"), 0);
  store.add(o, link("https://app.example.com/2"), 5);
  EXPECT_FALSE(store.take("link", "https://app.example.com/1", 10));
  EXPECT_TRUE(store.take("link", "https://app.example.com/2", 10));

  // Expiry after one second.
  store.add(o, Json{{"intent", "alert"}, {"facts", Json::object()}}, 0);
  EXPECT_FALSE(store.take("alert", std::nullopt, IntentStore::kLifetimeUs + 1));
  store.add(o, Json{{"intent", "open"}, {"facts", {{"url", ""}}}}, 0);
  EXPECT_TRUE(store.take("open", "", IntentStore::kLifetimeUs));
  // A capture intent waits out the engine's readying of its devices, and no longer.
  Json capture{{"intent", "getUserMedia"}, {"facts", {{"audio", false}, {"video", true}}}};
  store.add(o, capture, 0);
  EXPECT_TRUE(store.take("getUserMedia", std::nullopt, 2 * IntentStore::kLifetimeUs));
  store.add(o, capture, 0);
  EXPECT_FALSE(store.take("getUserMedia", std::nullopt, IntentStore::kCaptureLifetimeUs + 1));
  EXPECT_TRUE(IntentStore::sameURL("http://h:1", "http://h:1/"));

  for (const Json& bad : {Json("link"), Json{{"intent", "navigate"}, {"facts", Json::object()}},
                          Json{{"intent", "link"}}, Json{{"intent", "link"}, {"facts", {{"url", 3}}}}}) {
    EXPECT_FALSE(store.add(o, bad, 0)) << bad.dump();
  }
}

TEST(SignInWindow, EndsAtTheCallbackWithoutLoadingItOrWhenTheUserClosesIt) {
  StandInWebApp app;
  app.page("/", "<html><body>app</body></html>");
  app.page("/login", "<html><body><a id='go' href='/done'>go</a></body></html>");
  app.redirect("/done", "orvanes-quelt://oauth/back?x=1");
  WebViewConfiguration config;
  config.websiteDataStore = WebsiteDataStoreKind::NonPersistent;
  PageHarness page(config);
  ASSERT_TRUE(page.load(app.url("/")));
  auto& web = page.web();
  EXPECT_FALSE(web.makeAuthenticationSession("file:///etc/passwd", "orvanes-quelt", page.view(), {}));

  std::vector<std::pair<std::optional<std::string>, std::optional<int>>> ends;
  auto record = [&](std::optional<std::string> url, std::optional<int> code) { ends.emplace_back(url, code); };
  auto session = web.makeAuthenticationSession(app.url("/login"), "orvanes-quelt", page.view(), record);
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->start());
  auto signInWindow = [] () -> GtkWindow* {
    GListModel* all = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(all); ++i) {
      auto* w = GTK_WINDOW(g_list_model_get_item(all, i));
      g_object_unref(w);
      if (g_strcmp0(gtk_window_get_title(w), "Sign In") == 0 && gtk_widget_get_visible(GTK_WIDGET(w))) return w;
    }
    return nullptr;
  };
  ASSERT_TRUE(runUntil([&] { return app.count("127.0.0.1", "/login") == 1; }, std::chrono::seconds(10)));
  ASSERT_TRUE(signInWindow());
  // The sheet's view is its own: the page's link click ends at the callback.
  auto* view = WEBKIT_WEB_VIEW(gtk_window_get_child(signInWindow()));
  ASSERT_TRUE(view);
  ASSERT_TRUE(runUntil([&] { return !webkit_web_view_is_loading(view); }, std::chrono::seconds(10)));
  webkit_web_view_evaluate_javascript(view, "document.getElementById('go').click()", -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  ASSERT_TRUE(runUntil([&] { return !ends.empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(ends[0].first, "orvanes-quelt://oauth/back?x=1");
  EXPECT_FALSE(ends[0].second);
  session.reset();

  // Closing the window ends a second session as cancelled (code 1).
  session = web.makeAuthenticationSession(app.url("/login"), "orvanes-quelt", page.view(), record);
  ASSERT_TRUE(session->start());
  ASSERT_TRUE(runUntil([&] { return signInWindow() != nullptr; }, std::chrono::seconds(5)));
  gtk_window_close(signInWindow());
  ASSERT_TRUE(runUntil([&] { return ends.size() == 2; }, std::chrono::seconds(5)));
  EXPECT_FALSE(ends[1].first);
  EXPECT_EQ(ends[1].second, WebAuthenticationSession::kCancelled);
  // A cancelled session says nothing.
  session = web.makeAuthenticationSession(app.url("/login"), "orvanes-quelt", page.view(), record);
  ASSERT_TRUE(session->start());
  session->cancel();
  runUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(ends.size(), 2u);
}

}  // namespace
}  // namespace velmiro::platform
