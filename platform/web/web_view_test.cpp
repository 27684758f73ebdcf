#include "platform/web/sender_guard.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "tests/web_harness/web_harness.h"

namespace velmiro::platform {
namespace {

using testing::PageHarness;
using testing::StandInWebApp;

// An envelope as the guard makes it, with the proof the extension gives the document.
Json envelope(const std::string& key, std::uint64_t page, std::uint64_t serial, const std::string& protocol,
              const std::string& host, const std::string& port, Json body) {
  return {{"__velmiroSender", SenderGuard::proof(key, page, serial, protocol, host, port)},
          {"page", page}, {"serial", serial}, {"protocol", protocol}, {"host", host}, {"port", port},
          {"body", std::move(body)}};
}

TEST(SenderGuard, OpensOnlyItsOwnEnvelope) {
  SenderGuard guard("s3cret", "probe");
  auto ok = guard.open(envelope("s3cret", 7, 2, "https:", "app.example.com", "", {{"a", 1}}));
  EXPECT_TRUE(ok.frameInfo.isMainFrame);
  EXPECT_EQ(ok.frameInfo.securityOrigin, (SecurityOrigin{"https", "app.example.com", 0}));
  EXPECT_EQ(ok.body, (Json{{"a", 1}}));
  EXPECT_EQ(ok.page, 7u);

  auto proven = envelope("s3cret", 7, 2, "https:", "h", "", 1);
  auto with = [&](const char* key, Json value) {
    Json e = proven;
    e[key] = std::move(value);
    return e;
  };
  struct Case {
    const char* what;
    Json posted;
  } cases[] = {
      {"plain value", Json{{"a", 1}}},
      {"wrong key", envelope("guess", 7, 2, "https:", "h", "", 1)},
      {"proof of another length", with("__velmiroSender", proven["__velmiroSender"].get<std::string>().substr(1))},
      {"proof not a string", with("__velmiroSender", 1)},
      {"another origin claimed", with("host", "app.example.com")},
      {"another port claimed", with("port", "8443")},
      {"another page claimed", with("page", 8)},
      {"another document claimed", with("serial", 3)},
      {"page not a number", with("page", "7")},
      {"bad port", envelope("s3cret", 7, 2, "https:", "h", "99999", 1)},
      {"protocol without colon", envelope("s3cret", 7, 2, "https", "h", "", 1)},
      {"array", Json::array({1, 2})},
  };
  for (const auto& c : cases) {
    auto opened = guard.open(c.posted);
    EXPECT_FALSE(opened.frameInfo.isMainFrame) << c.what;
    EXPECT_EQ(opened.frameInfo.securityOrigin, SecurityOrigin{}) << c.what;
    EXPECT_EQ(opened.body, c.posted) << c.what;
    EXPECT_FALSE(opened.page) << c.what;
  }

  // A proof dies with its document: once the page has a newer one, it opens nothing.
  auto newest = [](std::uint64_t page, std::uint64_t serial) { return page != 7 || serial >= 3; };
  EXPECT_FALSE(guard.open(proven, newest).frameInfo.isMainFrame);
  EXPECT_TRUE(guard.open(envelope("s3cret", 7, 3, "https:", "h", "", 1), newest).frameInfo.isMainFrame);
}

TEST(SenderGuard, TheScriptHoldsNoKey) {
  SenderGuard a, b;
  EXPECT_NE(a.key(), b.key());
  EXPECT_NE(a.probeName(), b.probeName());
  EXPECT_EQ(a.script().find(a.key()), std::string::npos);
}

// Answers messages of the top frame with what it learned of the sender, and
// refuses every other frame, as the page bridges do.
class EchoHandler final : public ScriptMessageHandlerWithReply {
 public:
  void didReceiveScriptMessage(const ScriptMessage& m, ScriptReply reply) override {
    messages.push_back(m);
    if (!m.frameInfo.isMainFrame) {
      reply.reject("untrusted_document");
      return;
    }
    reply.resolve({{"body", m.body},
                   {"protocol", m.frameInfo.securityOrigin.protocol},
                   {"host", m.frameInfo.securityOrigin.host},
                   {"port", m.frameInfo.securityOrigin.port}});
  }
  std::vector<ScriptMessage> messages;
};

class RealWebView : public ::testing::Test {
 protected:
  void SetUp() override {
    WebViewConfiguration config;
    config.websiteDataStore = WebsiteDataStoreKind::NonPersistent;
    page_ = std::make_unique<PageHarness>(config);
    ASSERT_TRUE(page_->view().userContentController()->addScriptMessageHandler(echo_, "echo"));
  }
  StandInWebApp app_;
  StandInWebApp other_;
  std::shared_ptr<EchoHandler> echo_ = std::make_shared<EchoHandler>();
  std::unique_ptr<PageHarness> page_;
};

TEST_F(RealWebView, TopFrameMessagesCarryTheirOriginAndGetReplies) {
  app_.page("/", "<html><body>top</body></html>");
  ASSERT_TRUE(page_->load(app_.url("/")));
  auto r = page_->runAsync("return await window.webkit.messageHandlers.echo.postMessage({n: 7, s: 'x'});");
  ASSERT_TRUE(r.ok()) << *r.error;
  EXPECT_EQ(*r.value, (Json{{"body", {{"n", 7}, {"s", "x"}}}, {"protocol", "http"}, {"host", "127.0.0.1"},
                            {"port", app_.port()}}));
  ASSERT_EQ(echo_->messages.size(), 1u);
  EXPECT_EQ(echo_->messages[0].webView, &page_->view());

  // The page can neither replace the guarded postMessage nor read the secret from it.
  auto replaced = page_->runAsync(
      "const p = Object.getPrototypeOf(window.webkit.messageHandlers.echo);"
      " try { p.postMessage = () => 1; } catch (e) {}"
      " try { Object.defineProperty(p, 'postMessage', {value: () => 1}); } catch (e) {}"
      " return await window.webkit.messageHandlers.echo.postMessage('probe');");
  ASSERT_TRUE(replaced.ok()) << *replaced.error;
  EXPECT_EQ((*replaced.value)["body"], "probe");
  EXPECT_EQ((*replaced.value)["host"], "127.0.0.1");
  EXPECT_EQ(page_->run("String(Object.getPrototypeOf(window.webkit.messageHandlers.echo).postMessage)"
                       ".includes(" + std::string("'") + "__velmiroSender')").value, Json(true));
  for (const auto& m : echo_->messages) EXPECT_TRUE(m.frameInfo.isMainFrame);
}

TEST_F(RealWebView, PageThatReplacesBuiltInsNeitherSeesTheEnvelopeNorChangesTheSender) {
  app_.page("/", "<html><body>top</body></html>");
  ASSERT_TRUE(page_->load(app_.url("/")));
  // Every hook records what it was handed; none may ever see the envelope.
  auto r = page_->runAsync(R"(
    const seen = [];
    const apply = Reflect.apply;
    const note = (what, v) => { try { seen.push(what + ':' + Object.keys(Object(v)).join()); } catch (e) {} };
    Object.defineProperty(Object.prototype, 'hook', {get() { note('get', this); return 1; }, enumerable: true, configurable: true});
    Object.prototype.toJSON = function () { note('toJSON', this); return this; };
    const json = JSON.stringify;
    JSON.stringify = function (v) { note('stringify', v); return Json(v); };
    for (const [obj, name] of [[Function.prototype, 'call'], [Function.prototype, 'apply'], [Function.prototype, 'bind'],
                               [Object, 'defineProperty'], [Object, 'keys'], [Object, 'assign'], [Array.prototype, 'push'],
                               [Array.prototype, 'map'], [Reflect, 'apply']]) {
      const original = obj[name];
      obj[name] = function (...args) { for (const a of args) if (a && typeof a === 'object' && '__velmiroSender' in a) seen.push('leak ' + name); return apply(original, this, args); };
    }
    Object.defineProperty(Object.prototype, '__velmiroSender', {set(v) { seen.push('set ' + v); }, configurable: true});
    let res;
    try { res = await window.webkit.messageHandlers.echo.postMessage({n: 1}); } catch (e) { res = 'error ' + e.message; }
    return {leaks: seen.filter(s => s.includes('__velmiroSender') || s.startsWith('leak') || s.startsWith('set')), res};
  )");
  ASSERT_TRUE(r.ok()) << *r.error;
  EXPECT_EQ((*r.value)["leaks"], Json::array());
  EXPECT_EQ((*r.value)["res"], (Json{{"body", {{"n", 1}}}, {"protocol", "http"}, {"host", "127.0.0.1"},
                                     {"port", app_.port()}}));
  ASSERT_EQ(echo_->messages.size(), 1u);
  EXPECT_TRUE(echo_->messages[0].frameInfo.isMainFrame);
}

TEST_F(RealWebView, CrossOriginFrameIsRefused) {
  // The frame tries the handler directly, with a forged envelope, and through the top window.
  other_.page("/frame", R"(<html><body><script>
    const report = (step, outcome) => parent.postMessage({step, outcome}, '*');
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.echo;
    (async () => {
      try { await h.postMessage({from: 'frame'}); report('direct', 'accepted'); }
      catch (e) { report('direct', e.message); }
      try {
        await h.postMessage({__velmiroSender: 'guess', body: 1, protocol: 'http:', host: '127.0.0.1', port: ')" +
                                std::to_string(app_.port()) + R"('});
        report('forged', 'accepted');
      } catch (e) { report('forged', e.message); }
      try { await window.top.webkit.messageHandlers.echo.postMessage({}); report('top', 'accepted'); }
      catch (e) { report('top', e.name); }
    })();
  </script></body></html>)");
  app_.page("/", "<html><body><script>window.frameReports = [];"
                 "addEventListener('message', e => window.frameReports.push(e.data));</script>"
                 "<iframe src='" + other_.url("/frame") + "'></iframe></body></html>");
  ASSERT_TRUE(page_->load(app_.url("/")));
  ASSERT_TRUE(page_->waitFor("window.frameReports.length === 3"));
  auto reports = page_->run("window.frameReports");
  ASSERT_TRUE(reports.value);
  EXPECT_EQ(*reports.value, (Json::array({{{"step", "direct"}, {"outcome", "untrusted_document"}},
                                          {{"step", "forged"}, {"outcome", "untrusted_document"}},
                                          {{"step", "top"}, {"outcome", "SecurityError"}}})));
  ASSERT_EQ(echo_->messages.size(), 2u);
  for (const auto& m : echo_->messages) {
    EXPECT_FALSE(m.frameInfo.isMainFrame);
    EXPECT_EQ(m.frameInfo.securityOrigin, SecurityOrigin{});
  }
}

// Every way a top document replaces the shown one, also under the same URL and
// without a request the network sees: the new document's top frame posts as
// itself, and its cross-origin frame is refused.
TEST_F(RealWebView, EveryNewTopDocumentHasTheBridgeAndItsFramesNone) {
  other_.page("/frame", R"(<html><body><script>
    window.webkit.messageHandlers.echo.postMessage({from: 'frame'}).then(
        () => parent.postMessage('accepted', '*'), (e) => parent.postMessage(e.message, '*'));
  </script></body></html>)");
  const std::string html = "<html><body><script>window.frameReports = [];"
                           "addEventListener('message', e => window.frameReports.push(e.data));</script>"
                           "<iframe src='" + other_.url("/frame") + "'></iframe></body></html>";
  app_.page("/", html);
  app_.page("/next", html);
  const std::string top = app_.url("/");
  struct Case {
    const char* what;
    std::function<bool()> replace;  // shows a new top document; true once it finished loading
  } cases[] = {
      {"the view loads the shown URL again", [&] { return page_->load(top); }},
      {"the page reloads itself", [&] { return page_->run("location.reload(); true").ok() && page_->waitForLoad(); }},
      {"a link to another page", [&] { return page_->run("location.href = '/next'; true").ok() && page_->waitForLoad(); }},
      {"a simulated response under the shown URL",
       [&] {
         page_->view().loadSimulatedRequest(URLRequest{top}, html);
         return page_->waitForLoad();
       }},
      {"an HTML string based on the shown URL",
       [&] {
         page_->view().loadHTMLString(html, top);
         return page_->waitForLoad();
       }},
  };
  ASSERT_TRUE(page_->load(top));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.replace());
    ASSERT_TRUE(page_->waitFor("window.frameReports.length === 1"));
    EXPECT_EQ(page_->run("window.frameReports").value, Json::array({"untrusted_document"}));
    auto r = page_->runAsync("return await window.webkit.messageHandlers.echo.postMessage('top');");
    ASSERT_TRUE(r.ok()) << *r.error;
    EXPECT_EQ(*r.value, (Json{{"body", "top"}, {"protocol", "http"}, {"host", "127.0.0.1"}, {"port", app_.port()}}));
  }
}

// The page replaces built-ins the guard once used and makes the engine run the
// document-start scripts again in the same global (document.open or
// document.write after the load); then it posts, from a frame of its own, with
// whatever it caught. Nothing may be caught, and nothing it posts may pass for
// a top document.
TEST_F(RealWebView, ProofCannotBeStolenByRunningTheScriptsAgain) {
  app_.page("/", "<html><body>app</body></html>");
  app_.page("/later", "<html><body>later</body></html>");
  const std::string port = std::to_string(app_.port());
  const std::string reopen = "document.open(); document.write('<html><body>x</body></html>'); document.close();";
  // Hands the handler a fake of the page's own through getPrototypeOf, and
  // keeps what defineProperty puts on it.
  const std::string prototypeAndDefine =
      R"(const getProto = Object.getPrototypeOf;
          fake.postMessage = function (e) { fake.secret = e && e.__velmiroSender; fake.envelope = e; };
          Object.getPrototypeOf = (o) => (o && o.postMessage && !fake.done ? (fake.done = true, fake) : getProto(o));
          const define = Object.defineProperty;
          Object.defineProperty = new Proxy(define, {apply(t, that, [o, p, d]) {
            if (o === fake) { fake.wrapped = d.value; return o; } return Reflect.apply(t, that, [o, p, d]); }});
          fake.undo = () => { Object.getPrototypeOf = getProto; Object.defineProperty = define; };)";
  struct Case {
    const char* what;
    std::string setup;     // replaces built-ins, leaves what it catches in `fake`
    std::string restore;   // undoes the replacements
    std::string reopen;
  } cases[] = {
      {"getPrototypeOf and defineProperty, document.open", prototypeAndDefine, "fake.undo();", reopen},
      {"the same with document.write alone", prototypeAndDefine, "fake.undo();",
       "document.write('<html><body>y</body></html>'); document.close();"},
      {"Function.prototype.bind",
       R"(const bind = Function.prototype.bind;
          Function.prototype.bind = function (...args) {
            const target = this;
            if (target === Function.prototype.call) {
              // The bound poster: hand back one that shows the page every envelope.
              return (handler, e) => { fake.secret = e && e.__velmiroSender; fake.envelope = e; return Reflect.apply(args[0], handler, [e]); };
            }
            return Reflect.apply(bind, target, args);
          };
          const define = Object.defineProperty;
          Object.defineProperty = new Proxy(define, {apply(t, that, [o, p, d]) {
            if (p === 'postMessage' && d && typeof d.value === 'function') fake.wrapped = d.value;
            return Reflect.apply(t, that, [o, p, d]); }});
          fake.undo = () => { Function.prototype.bind = bind; Object.defineProperty = define; };)",
       "fake.undo();", reopen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The attacker's document comes after the app page in the same view.
    ASSERT_TRUE(page_->load(app_.url("/")));
    ASSERT_TRUE(page_->load(app_.url("/later", "localhost")));
    echo_->messages.clear();
    auto r = page_->runAsync("const fake = {};\n" + c.setup + "\n" + c.reopen + "\n" + c.restore + R"(
      if (fake.wrapped) { try { fake.wrapped.call(window.webkit.messageHandlers.echo, 0); } catch (e) {} }
      const f = document.createElement('iframe'); document.body.appendChild(f);
      const forged = Object.assign({}, fake.envelope || {}, {__velmiroSender: fake.secret, body: {}, protocol: 'http:',
                                   host: '127.0.0.1', port: ')" + port + R"('});
      let framePost;
      try { await f.contentWindow.webkit.messageHandlers.echo.postMessage(forged); framePost = 'accepted'; }
      catch (e) { framePost = e.message; }
      let topPost;
      try { topPost = await window.webkit.messageHandlers.echo.postMessage('top'); } catch (e) { topPost = e.message; }
      return {caught: typeof fake.secret, framePost, topPost};
    )");
    ASSERT_TRUE(r.ok()) << *r.error;
    EXPECT_EQ((*r.value)["caught"], "undefined");
    EXPECT_EQ((*r.value)["framePost"], "untrusted_document");
    // The page's own top frame still posts as what it is: the later page's origin.
    EXPECT_EQ((*r.value)["topPost"], (Json{{"body", "top"}, {"protocol", "http"}, {"host", "localhost"},
                                           {"port", app_.port()}}));
    for (const auto& m : echo_->messages) {
      if (m.frameInfo.isMainFrame) {
        EXPECT_EQ(m.frameInfo.securityOrigin, (SecurityOrigin{"http", "localhost", app_.port()}));
        EXPECT_EQ(m.body, "top");
      }
    }
  }
}

// Takes bodies up to 1024 characters of JSON and answers with what it got.
class SmallEcho final : public ScriptMessageHandlerWithReply {
 public:
  void didReceiveScriptMessage(const ScriptMessage& m, ScriptReply reply) override {
    messages.push_back(m);
    reply.resolve({{"mainFrame", m.frameInfo.isMainFrame}, {"body", m.body}});
  }
  std::size_t messageLimit() const override { return 1024; }
  std::vector<ScriptMessage> messages;
};

TEST_F(RealWebView, BodiesPastTheHandlersLimitAreNeverConvertedAndLoneSurrogatesAreReplaced) {
  auto small = std::make_shared<SmallEcho>();
  ASSERT_TRUE(page_->view().userContentController()->addScriptMessageHandler(small, "small"));
  // A cross-origin frame posts bodies far past the limit, one of them in the
  // sender envelope's form with a huge field, then a small one.
  other_.page("/frame", R"(<html><body><script>
    const h = window.webkit.messageHandlers.small, big = 'x'.repeat(32 << 20);
    (async () => {
      const answers = [];
      for (const body of [{big}, [big, big], {__velmiroSender: big, page: 1, serial: 1, protocol: 'http:', host: 'h',
                          port: '', body: 1}, {n: 1}]) {
        try { answers.push(await h.postMessage(body)); } catch (e) { answers.push(e.message); }
      }
      parent.postMessage(answers, '*');
    })();
  </script></body></html>)");
  app_.page("/", "<html><body><script>addEventListener('message', e => window.frameAnswers = e.data);</script>"
                 "<iframe src='" + other_.url("/frame") + "'></iframe></body></html>");
  ASSERT_TRUE(page_->load(app_.url("/")));
  ASSERT_TRUE(page_->waitFor("window.frameAnswers !== undefined", std::chrono::seconds(30)));
  Json unread = {{"mainFrame", false}, {"body", nullptr}};
  EXPECT_EQ(page_->run("window.frameAnswers").value,
            Json::array({unread, unread, unread, {{"mainFrame", false}, {"body", {{"n", 1}}}}}));

  // The top frame: at the limit and just past it, by the count of JSON text.
  struct Case {
    const char* what;
    std::string script;  // the body posted
    Json body;           // what the handler got
  } cases[] = {
      {"1024 characters", "'" + std::string(1022, 'a') + "'", Json(std::string(1022, 'a'))},
      {"1025 characters", "'" + std::string(1023, 'a') + "'", nullptr},
      {"an array past it", "Array(600).fill(true)", nullptr},
      {"members past it", "Object.fromEntries(Array.from({length: 200}, (_, i) => ['k' + i, i]))", nullptr},
      {"an undefined member counts nothing", "{a: undefined, b: '" + std::string(1010, 'b') + "'}",
       Json{{"b", std::string(1010, 'b')}}},
      {"lone surrogates", R"({s: 'a\uD800b', t: '\uDC00', pair: '\uD83D\uDE00', escaped: '\\uD800'})",
       Json{{"s", "a\xEF\xBF\xBD" "b"}, {"t", "\xEF\xBF\xBD"}, {"pair", "\xF0\x9F\x98\x80"}, {"escaped", "\\uD800"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = page_->runAsync("return await window.webkit.messageHandlers.small.postMessage(" + c.script + ");");
    ASSERT_TRUE(r.ok()) << *r.error;
    EXPECT_EQ(*r.value, (Json{{"mainFrame", true}, {"body", c.body}}));
  }
}

TEST(RealWebViewAgent, ApplicationNameFollowsTheEnginesOwnAgent) {
  StandInWebApp app;
  app.page("/", "<html><body>agent</body></html>");
  // A name with Safari's product tokens takes the place of the engine's own, so they appear once.
  struct Case {
    std::string name;
    std::string tail;
    std::size_t safariTokens;
  } cases[] = {
      {"Version/17.0 Safari/605.1.15 App/1.2.3", " (KHTML, like Gecko) Version/17.0 Safari/605.1.15 App/1.2.3", 1},
      {"App/1.2.3", " Safari/605.1.15 App/1.2.3", 1},
  };
  for (const auto& c : cases) {
    WebViewConfiguration config;
    config.websiteDataStore = WebsiteDataStoreKind::NonPersistent;
    config.applicationNameForUserAgent = c.name;
    PageHarness page(config);
    ASSERT_TRUE(page.load(app.url("/")));
    auto agent = page.run("navigator.userAgent");
    ASSERT_TRUE(agent.value && agent.value->is_string());
    std::string text = agent.value->get<std::string>();
    EXPECT_TRUE(text.starts_with("Mozilla/5.0 (")) << text;
    EXPECT_TRUE(text.ends_with(c.tail)) << text;
    std::size_t count = 0;
    for (auto at = text.find("Safari/"); at != std::string::npos; at = text.find("Safari/", at + 1)) ++count;
    EXPECT_EQ(count, c.safariTokens) << text;
  }
}

namespace {
long residentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}
}  // namespace

// With back and forward swipes allowed, page after page costs what it costs
// without: the engine keeps no picture of each page left behind on a seat
// that cannot swipe (this desktop has no touchpad), where it kept a window's
// worth of pixels a load.
TEST_F(RealWebView, SwipesAllowedKeepNoPictureOfEveryPageLeft) {
  page_->view().setAllowsBackForwardNavigationGestures(true);
  EXPECT_TRUE(page_->view().allowsBackForwardNavigationGestures());
  ASSERT_TRUE(page_->load(app_.url("/?n=0")));
  ASSERT_TRUE(page_->load(app_.url("/?n=1")));
  long before = residentKiB();
  for (int i = 2; i < 42; ++i) ASSERT_TRUE(page_->load(app_.url("/?n=" + std::to_string(i)))) << i;
  long grown = residentKiB() - before;
  std::printf("40 loads: %ld KiB more\n", grown);
  EXPECT_LT(grown, 30 * 1024);
}

TEST_F(RealWebView, LoadTimesOutWhenNothingArrives) {
  // A listening socket that never answers.
  GError* error = nullptr;
  GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
  ASSERT_TRUE(socket);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
  ASSERT_TRUE(g_socket_bind(socket, any, TRUE, &error));
  ASSERT_TRUE(g_socket_listen(socket, &error));
  GSocketAddress* bound = g_socket_get_local_address(socket, &error);
  int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  page_->view().load(URLRequest{"http://127.0.0.1:" + std::to_string(port) + "/", URLRequestCachePolicy::UseProtocolCachePolicy,
                                std::chrono::milliseconds(300)});
  EXPECT_FALSE(page_->waitForLoad());
  ASSERT_FALSE(page_->failures.empty());
  EXPECT_EQ(page_->failures.back().kind, NavigationError::Kind::TimedOut);
  g_object_unref(bound);
  g_object_unref(any);
  g_object_unref(loopback);
  g_object_unref(socket);
}

}  // namespace
}  // namespace velmiro::platform
