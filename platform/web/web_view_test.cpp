#include "platform/web/sender_guard.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "tests/web_harness/web_harness.h"

namespace velmiro::platform {
namespace {

using nlohmann::json;
using testing::PageHarness;
using testing::StandInWebApp;

TEST(SenderGuard, OpensOnlyItsOwnEnvelope) {
  SenderGuard guard("s3cret", "probe");
  auto ok = guard.open({{"__velmiroSender", "s3cret"}, {"body", {{"a", 1}}}, {"protocol", "https:"},
                        {"host", "app.example.com"}, {"port", ""}});
  EXPECT_TRUE(ok.frameInfo.isMainFrame);
  EXPECT_EQ(ok.frameInfo.securityOrigin, (SecurityOrigin{"https", "app.example.com", 0}));
  EXPECT_EQ(ok.body, (json{{"a", 1}}));

  struct Case {
    const char* what;
    json posted;
  } cases[] = {
      {"plain value", json{{"a", 1}}},
      {"wrong secret", {{"__velmiroSender", "guess"}, {"body", 1}, {"protocol", "https:"}, {"host", "h"}, {"port", ""}}},
      {"secret of another length", {{"__velmiroSender", "s3cre"}, {"body", 1}, {"protocol", "https:"}, {"host", "h"}, {"port", ""}}},
      {"secret not a string", {{"__velmiroSender", 1}, {"body", 1}, {"protocol", "https:"}, {"host", "h"}, {"port", ""}}},
      {"bad port", {{"__velmiroSender", "s3cret"}, {"body", 1}, {"protocol", "https:"}, {"host", "h"}, {"port", "99999"}}},
      {"protocol without colon", {{"__velmiroSender", "s3cret"}, {"body", 1}, {"protocol", "https"}, {"host", "h"}, {"port", ""}}},
      {"array", json::array({1, 2})},
  };
  for (const auto& c : cases) {
    auto opened = guard.open(c.posted);
    EXPECT_FALSE(opened.frameInfo.isMainFrame) << c.what;
    EXPECT_EQ(opened.frameInfo.securityOrigin, SecurityOrigin{}) << c.what;
    EXPECT_EQ(opened.body, c.posted) << c.what;
  }
}

TEST(SenderGuard, FreshGuardsHaveDifferentSecrets) {
  SenderGuard a, b;
  EXPECT_NE(a.script(), b.script());
  EXPECT_NE(a.probeName(), b.probeName());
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
  EXPECT_EQ(*r.value, (json{{"body", {{"n", 7}, {"s", "x"}}}, {"protocol", "http"}, {"host", "127.0.0.1"},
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
                       ".includes(" + std::string("'") + "__velmiroSender')").value, json(true));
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
    JSON.stringify = function (v) { note('stringify', v); return json(v); };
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
  EXPECT_EQ((*r.value)["leaks"], json::array());
  EXPECT_EQ((*r.value)["res"], (json{{"body", {{"n", 1}}}, {"protocol", "http"}, {"host", "127.0.0.1"},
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
  EXPECT_EQ(*reports.value, (json::array({{{"step", "direct"}, {"outcome", "untrusted_document"}},
                                          {{"step", "forged"}, {"outcome", "untrusted_document"}},
                                          {{"step", "top"}, {"outcome", "SecurityError"}}})));
  ASSERT_EQ(echo_->messages.size(), 2u);
  for (const auto& m : echo_->messages) {
    EXPECT_FALSE(m.frameInfo.isMainFrame);
    EXPECT_EQ(m.frameInfo.securityOrigin, SecurityOrigin{});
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
