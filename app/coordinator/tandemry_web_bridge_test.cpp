#include "app/coordinator/tandemry_web_bridge.h"

#include <deque>

#include <gtest/gtest.h>

#include "app/connection/tandemry_diagnostics.h"
#include "app/connection/tandemry_error.h"
#include "base/executor.h"
#include "platform/log/log.h"
#include "platform/log/testing/fake_logger.h"
#include "platform/web/testing/fake_cookie_store.h"
#include "platform/web/testing/fake_web.h"

namespace velmiro {
namespace {

using platform::FakeUserContentController;
using platform::FakeWebView;
using platform::FrameInfo;

const std::string kDocument = "6f1c2a4e-8d3b-4c5a-9e7f-0a1b2c3d4e5f";
const std::string kOther = "0a1b2c3d-4e5f-4c5a-9e7f-6f1c2a4e8d3b";
const std::string kAttempt = "11111111-2222-4333-8444-555555555555";
const std::string kOwner = "99999999-8888-4777-8666-555555555555";

WebOrigin origin() { return *WebOrigin::from(Url::parse("https://app.orvanes.test")); }

// The coordinator, roster observer, verification and client, as the bridge sees them.
class FakeComputer final : public TandemryBridgeComputer {
 public:
  std::vector<std::string> calls;
  Uuid revocation = Uuid::random();
  Uuid account = Uuid::random();
  Uuid workspace = Uuid::random();
  bool verified = false;
  bool switched = false;
  bool consent = true;
  bool jar = true;
  std::optional<std::string> attempt;
  std::optional<Json> folder;
  // Requests wait for the test when held; otherwise they answer `result`.
  bool holdRequests = false;
  Json result = Json{{"state", "connected"}};
  std::exception_ptr requestError;
  std::vector<std::pair<std::string, Json>> requests;
  std::deque<Resumer<Json>> held;
  std::exception_ptr verifyError;
  Proof proof{"u1", {}, std::nullopt, std::nullopt, "none"};
  Resumer<bool> heldConsent;
  bool holdConsent = false;

  Uuid revocationRevision() const override { return revocation; }
  Uuid accountRevision() const override { return account; }
  Uuid workspaceRevision() const override { return workspace; }
  bool canRequestPermission() const override { return verified; }
  void documentInvalidated() override { calls.push_back("documentInvalidated"); }
  bool showSetup() override { return false; }
  Task<std::optional<Json>> selectWorkspace(std::string) override { co_return folder; }
  bool canReturnWorkspaceSelection(const std::string&, const Uuid&) const override { return verified; }
  void verifyPersonalAccount(const std::string& e) const override {
    if (!verified || e != "u1") throw TandemryError("account_unverified");
  }
  Task<bool> authorizePersonalLogin(std::string, std::string) override { co_return consent; }
  Task<bool> authorizeConnect(std::string) override {
    if (!holdConsent) co_return consent;
    co_return co_await withContinuation<bool>([this](Resumer<bool> r) { heldConsent = r; });
  }
  bool ownsAttempt(const std::optional<std::string>& a) const override { return a && attempt && *a == *attempt; }
  void began(std::string a) override { calls.push_back("began " + a); }
  void completed(const Json&) override { calls.push_back("completed"); }
  void cancelled(const std::string& a, const Json&) override { calls.push_back("cancelled " + a); }
  void permissionRequested(const std::string& p, const Json&) override { calls.push_back("permissionRequested " + p); }
  // With a desktop that answers rows itself, a status read through it comes
  // back wrapped, so a test sees which replies went through it.
  bool desktopAnswers = false;
  Json withDesktopPermissions(Json status) const override {
    return desktopAnswers ? Json{{"throughDesktop", status}} : status;
  }
  bool verificationPending(std::optional<std::string> u, std::optional<std::string>, bool retain) override {
    calls.push_back("verificationPending " + u.value_or("-") + (retain ? " retain" : ""));
    return switched;
  }
  void accountUpdated(const Json& sent, const Json&, std::optional<std::string>, bool pending) override {
    calls.push_back("accountUpdated " + sent.dump() + (pending ? " pending" : ""));
  }
  void accountVerificationUnavailable(std::optional<std::string>, std::optional<std::string>, bool retain) override {
    calls.push_back(std::string("verificationUnavailable") + (retain ? " retain" : ""));
  }
  void accountUpdateFailed(std::optional<std::string>, std::optional<std::string> sentence) override {
    calls.push_back(std::string("accountUpdateFailed") + (sentence ? " sentence" : ""));
  }
  Task<void> revokeAccount(Uuid) override {
    calls.push_back("revokeAccount");
    co_return;
  }
  Task<void> settleRoster() override {
    calls.push_back("settle");
    co_return;
  }
  void stopRoster() override { calls.push_back("stop"); }
  void beginRosterWrite() override { calls.push_back("beginWrite"); }
  void endRosterWrite() override { calls.push_back("endWrite"); }
  void watchRoster(const Proof&, const WebOrigin&, std::shared_ptr<platform::HttpCookieStore>, Sync sync,
                   Switched s, Revoke r) override {
    calls.push_back("watch");
    this->sync = sync, this->switchedCallback = s, this->revoke = r;
  }
  Task<bool> hasAccountJar(std::shared_ptr<platform::HttpCookieStore>, const WebOrigin&) override { co_return jar; }
  Task<Proof> verify(std::string, std::string token, WebOrigin, std::shared_ptr<platform::HttpCookieStore>,
                    std::function<bool()>) override {
    calls.push_back("verify " + token);
    if (verifyError) std::rethrow_exception(verifyError);
    co_return proof;
  }
  bool isTransient(std::exception_ptr e) const override {
    try {
      std::rethrow_exception(e);
    } catch (const TandemryError& t) {
      return t.code() == "http_503";
    } catch (...) {
      return false;
    }
  }
  Task<Json> request(std::string operation, Json params) override {
    requests.emplace_back(operation, params);
    if (holdRequests) {
      co_return co_await withContinuation<Json>([this](Resumer<Json> r) { held.push_back(r); });
    }
    if (requestError) std::rethrow_exception(requestError);
    co_return result;
  }
  std::exception_ptr revocationError;
  Task<std::string> readRevocation() override {
    if (revocationError) std::rethrow_exception(revocationError);
    co_return "none";
  }

  Sync sync;
  Switched switchedCallback;
  Revoke revoke;
};

struct Fixture {
  VirtualExecutor ex;
  std::shared_ptr<platform::FakeLogger> log = std::make_shared<platform::FakeLogger>();
  std::shared_ptr<FakeComputer> computer = std::make_shared<FakeComputer>();
  std::shared_ptr<FakeUserContentController> content = std::make_shared<FakeUserContentController>();
  std::shared_ptr<FakeWebView> view;
  std::shared_ptr<FakeWebView> popup;
  std::shared_ptr<TandemryWebBridge> bridge;

  Fixture() {
    TandemryDiagnostics::setLoggerForTesting(log);
    platform::WebViewConfiguration configuration;
    configuration.userContentController = content;
    view = std::make_shared<FakeWebView>(configuration, nullptr);
    popup = std::make_shared<FakeWebView>(configuration, nullptr);
    view->cookies = std::make_shared<platform::FakeHttpCookieStore>();
    bridge = std::make_shared<TandemryWebBridge>(origin(), *computer);
    content->addScriptMessageHandler(bridge, "tandemry");
    bridge->attach(view);
    view->setURL("https://app.orvanes.test/chat");
    popup->setURL("https://app.orvanes.test/popup");
    bridge->started(1);
    bridge->committed(1);
    computer->calls.clear();
  }
  ~Fixture() { TandemryDiagnostics::setLoggerForTesting(nullptr); }

  static FrameInfo mainFrame() { return FrameInfo{true, {"https", "app.orvanes.test", 0}}; }
  static Json body(const std::string& operation, Json params = Json::object(), const std::string& doc = kDocument) {
    // A braced {} in a table is null; the page's methods send {} then.
    if (params.is_null()) params = Json::object();
    return Json{{"version", 1}, {"documentId", doc}, {"operation", operation}, {"params", params}};
  }
  std::shared_ptr<FakeUserContentController::Answer> post(const Json& b, FrameInfo frame = mainFrame(),
                                                           platform::WebView* from = nullptr) {
    auto answer = content->post("tandemry", b, frame, from ? from : view.get());
    ex.runUntilIdle();
    return answer;
  }
  std::shared_ptr<FakeUserContentController::Answer> send(const std::string& operation, Json params = Json::object()) {
    return post(body(operation, std::move(params)));
  }
  std::vector<std::string> lines(const std::string& stage) const {
    std::vector<std::string> out;
    for (const auto& e : log->entries) {
      if (e.message.find("stage=" + stage) != std::string::npos) out.push_back(e.message);
    }
    return out;
  }
};

std::string errorOf(const std::shared_ptr<FakeUserContentController::Answer>& a) {
  EXPECT_TRUE(a->answered);
  return a->error.value_or("<value " + (a->value ? a->value->dump() : std::string("none")) + ">");
}

// Expects the answer a case of a table names: its error code, or else its value.
void expectAnswer(const FakeUserContentController::Answer& a, const std::optional<std::string>& error,
                  const std::optional<Json>& value) {
  if (error) {
    EXPECT_EQ(a.error, error);
  } else {
    EXPECT_FALSE(a.error) << *a.error;
    EXPECT_EQ(a.value, value);
  }
}

TEST(TandemryWebBridge, ScriptDefinesTheFrozenObjectForTheOriginOnly) {
  auto source = TandemryWebBridge::script(origin());
  EXPECT_NE(source.find(R"(const origin = {"host":"app.orvanes.test","port":443,"scheme":"https"})"), std::string::npos);
  EXPECT_NE(source.find("window !== window.top"), std::string::npos);
  EXPECT_NE(source.find("Object.freeze"), std::string::npos);
  EXPECT_NE(source.find("writable: false, configurable: false"), std::string::npos);
  for (const char* m : {"status", "beginConnect", "completeConnect", "cancelConnect", "disconnect", "requestPermission",
                        "updateAccount", "suspendAccount", "showSetup", "selectWorkspace", "listPersonalAgents",
                        "openAgentLogin", "cancelAgentLogin"}) {
    EXPECT_NE(source.find(std::string(m) + ": ("), std::string::npos) << m;
  }
}

// Each refusal: its reason, "untrusted_document", and no state change.
TEST(TandemryWebBridge, GuardRefusesEachStepWithItsReason) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> setUp;
    std::function<Json()> body;
    FrameInfo frame;
    bool fromPopup;
    const char* reason;
  };
  auto plain = [] { return Fixture::body("status"); };
  auto with = [](const char* key, Json value) {
    return [key, value] {
      auto b = Fixture::body("status");
      b[key] = value;
      return b;
    };
  };
  auto without = [](const char* key) {
    return [key] {
      auto b = Fixture::body("status");
      b.erase(key);
      return b;
    };
  };
  auto mainFrame = Fixture::mainFrame();
  auto oversized = [](std::size_t size) {
    return [size] {
      auto b = Fixture::body("showSetup", Json{{"pad", ""}});
      std::size_t base = b.dump().size();
      b["params"]["pad"] = std::string(size - base, 'x');
      return b;
    };
  };
  std::vector<Case> cases = {
      {"closed", [](Fixture& f) { f.bridge->invalidate(); }, plain, mainFrame, false, "closed"},
      {"navigating", [](Fixture& f) { f.bridge->started(2); }, plain, mainFrame, false, "navigating"},
      {"popup view", {}, plain, mainFrame, true, "invalid_origin_or_message"},
      {"subframe", {}, plain, FrameInfo{false, {"https", "app.orvanes.test", 0}}, false, "invalid_origin_or_message"},
      {"view left origin", [](Fixture& f) { f.view->setURL("https://other.test/"); }, plain, mainFrame, false,
       "invalid_origin_or_message"},
      {"frame origin", {}, plain, FrameInfo{true, {"https", "app.orvanes.test", 8443}}, false,
       "invalid_origin_or_message"},
      {"body not object", {}, [] { return Json::array({1}); }, mainFrame, false, "invalid_origin_or_message"},
      {"version 2", {}, with("version", 2), mainFrame, false, "invalid_origin_or_message"},
      {"version \"1\"", {}, with("version", "1"), mainFrame, false, "invalid_origin_or_message"},
      {"no version", {}, without("version"), mainFrame, false, "invalid_origin_or_message"},
      {"document not uuid", {}, with("documentId", "abc"), mainFrame, false, "invalid_origin_or_message"},
      {"unknown operation", {}, with("operation", "detach"), mainFrame, false, "invalid_origin_or_message"},
      {"params null", {}, with("params", nullptr), mainFrame, false, "invalid_origin_or_message"},
      {"params array", {}, with("params", Json::array()), mainFrame, false, "invalid_origin_or_message"},
      {"no params", {}, without("params"), mainFrame, false, "invalid_origin_or_message"},
      // Too large is said so, to the main frame on the origin only.
      {"16385 bytes", {}, oversized(16385), mainFrame, false, "too_large"},
      {"a megabyte", {}, oversized(1 << 20), mainFrame, false, "too_large"},
      {"16385 bytes from a subframe", {}, oversized(16385), FrameInfo{false, {"https", "app.orvanes.test", 0}}, false,
       "invalid_origin_or_message"},
      {"another document", [](Fixture& f) { f.send("showSetup"); }, with("documentId", kOther), mainFrame, false,
       "invalid_origin_or_message"},
      {"same document in upper case", [](Fixture& f) { f.send("showSetup"); },
       with("documentId", "6F1C2A4E-8D3B-4C5A-9E7F-0A1B2C3D4E5F"), mainFrame, false, "invalid_origin_or_message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.setUp) c.setUp(f);
    auto document = f.bridge->documentID();
    auto committed = f.bridge->committedDocument();
    auto generation = f.bridge->generation();
    auto account = f.bridge->accountGeneration();
    f.log->entries.clear();
    auto answer = f.post(c.body(), c.frame, c.fromPopup ? f.popup.get() : nullptr);
    EXPECT_EQ(errorOf(answer), std::string(c.reason) == "too_large" ? "too_large" : "untrusted_document");
    ASSERT_EQ(f.lines("web_guard").size(), 1u);
    EXPECT_NE(f.lines("web_guard")[0].find("outcome=" + std::string(c.reason)), std::string::npos);
    EXPECT_NE(f.lines("web_guard")[0].find("operation=none"), std::string::npos);
    EXPECT_EQ(f.lines("web_reply").size(), 1u);
    EXPECT_EQ(f.bridge->documentID(), document);
    EXPECT_EQ(f.bridge->committedDocument(), committed);
    EXPECT_EQ(f.bridge->generation(), generation);
    EXPECT_EQ(f.bridge->accountGeneration(), account);
    EXPECT_TRUE(f.computer->requests.empty());
  }
  Fixture f;
  auto answer = f.post(oversized(16384)());
  EXPECT_TRUE(answer->answered);
  EXPECT_FALSE(answer->error) << *answer->error;
}

TEST(TandemryWebBridge, AFloodOfRefusalsWritesABoundedLogAndEachIsStillAnswered) {
  Fixture f;
  f.log->entries.clear();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(errorOf(f.post(Fixture::body("status"), FrameInfo{})), "untrusted_document") << i;
  }
  // The first 20 with their two lines each, one line saying the rest is not written.
  EXPECT_EQ(f.lines("web_guard").size(), 21u);
  EXPECT_EQ(f.lines("web_reply").size(), 20u);
  EXPECT_NE(f.lines("web_guard").back().find("outcome=rate_limited"), std::string::npos);
  // Accepted messages are never held back.
  EXPECT_EQ(f.send("showSetup")->value, (Json{{"shown", false}}));
  EXPECT_EQ(f.lines("web_reply").size(), 21u);
}

TEST(TandemryWebBridge, AFloodOfSuccessesWritesABoundedLogAndEachIsStillAnswered) {
  Fixture f;
  f.log->entries.clear();
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(f.send("showSetup")->value, (Json{{"shown", false}})) << i;
  // The first 20, then one line saying the rest is not written.
  auto replies = f.lines("web_reply");
  ASSERT_EQ(replies.size(), 21u);
  EXPECT_NE(replies[19].find("outcome=ok"), std::string::npos);
  EXPECT_NE(replies[20].find("outcome=rate_limited"), std::string::npos);
  // Failures are still written.
  EXPECT_EQ(errorOf(f.send("status", Json{{"extra", 1}})), "invalid_request");
  EXPECT_EQ(f.lines("web_reply").size(), 22u);
}

// When the road to the runtime cannot start (its state folder cannot be made,
// the host cannot be reached), the page's status says so with the failure's
// code instead of a plain "disconnected", until the account is settled anew.
TEST(TandemryWebBridge, StatusTellsThePageWhenTheRoadCannotStart) {
  for (const char* code : {"unavailable", "background_disabled"}) {
    SCOPED_TRACE(code);
    Fixture f;
    EXPECT_EQ(f.send("status")->value, (Json{{"state", "disconnected"}, {"online", false}, {"permissions", Json::object()}}));
    f.computer->revocationError = std::make_exception_ptr(TandemryError(code));
    EXPECT_EQ(errorOf(f.send("updateAccount", {{"userId", "u1"}, {"verified", true}})), code);
    EXPECT_EQ(errorOf(f.send("status")), code);
    EXPECT_TRUE(f.computer->requests.empty());
    // An account the page settles again starts over.
    f.computer->revocationError = nullptr;
    f.send("updateAccount", {{"userId", "u1"}, {"verified", false}});
    EXPECT_EQ((*f.send("status")->value)["state"], "disconnected");
  }
  // A failure that is the account's, not the road's, stays "disconnected".
  Fixture g;
  g.computer->revocationError = std::make_exception_ptr(TandemryError("account_unverified"));
  g.send("updateAccount", {{"userId", "u1"}, {"verified", true}});
  EXPECT_EQ((*g.send("status")->value)["state"], "disconnected");
}

TEST(TandemryWebBridge, FirstAcceptedMessageClaimsTheDocument) {
  Fixture f;
  EXPECT_FALSE(f.bridge->documentID());
  auto answer = f.send("showSetup");
  EXPECT_EQ(answer->value, (Json{{"shown", false}}));
  EXPECT_EQ(f.bridge->documentID(), kDocument);
  EXPECT_EQ(f.bridge->committedDocument(), (TandemryWebBridge::CommittedDocument{kDocument, "https://app.orvanes.test/chat"}));
  EXPECT_EQ(errorOf(f.post(Fixture::body("showSetup", {}, kOther))), "untrusted_document");
  // A navigation start forgets the claim; its commit opens the bridge for a
  // new one, and only then is the page's account gone.
  f.bridge->started(2);
  EXPECT_TRUE(f.computer->calls.empty());
  EXPECT_FALSE(f.bridge->documentID());
  f.bridge->committed(3);
  EXPECT_TRUE(f.bridge->isNavigating());
  EXPECT_TRUE(f.computer->calls.empty());
  f.bridge->committed(2);
  EXPECT_EQ(f.computer->calls, std::vector<std::string>{"documentInvalidated"});
  EXPECT_FALSE(f.bridge->committedDocument());
  EXPECT_FALSE(f.post(Fixture::body("showSetup", {}, kOther))->error);
  EXPECT_EQ(f.bridge->documentID(), kOther);
}

TEST(TandemryWebBridge, FailedProvisionalLoadRestoresTheShownDocument) {
  Fixture f;
  f.send("showSetup");
  auto generation = f.bridge->generation();
  f.bridge->started(2);
  f.bridge->failed(3);  // another navigation's failure changes nothing
  EXPECT_TRUE(f.bridge->isNavigating());
  f.bridge->failed(2);
  EXPECT_FALSE(f.bridge->isNavigating());
  EXPECT_EQ(f.bridge->documentID(), kDocument);
  EXPECT_NE(f.bridge->generation(), generation);
  EXPECT_FALSE(f.send("showSetup")->error);
  EXPECT_EQ(errorOf(f.post(Fixture::body("showSetup", {}, kOther))), "untrusted_document");

  // The page's account stays with the document that is still shown.
  Fixture a;
  a.send("updateAccount", {{"ownerId", kAttempt}});
  a.ex.runUntilIdle();
  auto account = a.bridge->accountGeneration();
  a.computer->calls.clear();
  a.bridge->started(2);
  a.bridge->failed(2);
  EXPECT_EQ(a.bridge->accountOwner(), std::optional<std::string>(kAttempt));
  EXPECT_EQ(a.bridge->accountGeneration(), account);
  EXPECT_TRUE(a.computer->calls.empty());
  // A web process that ended takes the account with it at once.
  a.bridge->started(std::nullopt);
  EXPECT_FALSE(a.bridge->accountOwner());
  EXPECT_EQ(a.computer->calls, std::vector<std::string>{"documentInvalidated"});

  // Without an accepted message since the commit, the failure leaves the bridge navigating.
  Fixture g;
  g.bridge->started(2);
  g.bridge->failed(2);
  EXPECT_TRUE(g.bridge->isNavigating());
  // A web process end (no navigation) stays navigating until a commit without one.
  g.bridge->started(std::nullopt);
  g.bridge->committed(2);
  EXPECT_TRUE(g.bridge->isNavigating());
  g.bridge->committed(std::nullopt);
  EXPECT_FALSE(g.bridge->isNavigating());
  // Closed for good.
  g.bridge->invalidate();
  g.bridge->started(4);
  g.bridge->committed(4);
  EXPECT_EQ(errorOf(g.send("status")), "untrusted_document");
}

struct OperationCase {
  const char* name;
  std::function<void(FakeComputer&)> setUp;
  const char* operation;
  Json params;
  std::optional<Json> value;          // the expected reply value, or
  std::optional<std::string> error;   // the expected error code
  bool forwarded;
};

// How the table's cases find the computer: its account verified, and also
// owning the connection attempt.
void verified(FakeComputer& c) { c.verified = true; }
void owning(FakeComputer& c) {
  c.verified = true;
  c.attempt = kAttempt;
}
// The statuses the cases answer with: the local one before the account is
// verified, and the fake runtime's.
const Json kDisconnected{{"state", "disconnected"}, {"online", false}, {"permissions", Json::object()}};
const Json kConnected{{"state", "connected"}};

TEST(TandemryWebBridge, OperationChecksAndLocalReplies) {
  const Json& disconnected = kDisconnected;
  const Json& connected = kConnected;
  std::vector<OperationCase> cases = {
      {"status unverified is local", {}, "status", {}, disconnected, {}, false},
      {"status verified forwards", verified, "status", {}, connected, {}, true},
      {"status with a key", verified, "status", {{"x", 1}}, {}, "invalid_request", false},
      {"disconnect unverified", {}, "disconnect", {}, {}, "account_unverified", false},
      {"disconnect with a key", verified, "disconnect", {{"x", 1}}, {}, "invalid_request", false},
      {"disconnect", verified, "disconnect", {}, connected, {}, true},
      {"cancelConnect unverified", {}, "cancelConnect", {{"attemptId", kAttempt}}, {}, "account_unverified", false},
      {"cancelConnect extra key", verified, "cancelConnect", {{"attemptId", kAttempt}, {"x", 1}}, {},
       "invalid_request", false},
      {"cancelConnect", verified, "cancelConnect", {{"attemptId", kAttempt}}, connected, {}, true},
      {"completeConnect unverified", {}, "completeConnect", {{"attemptId", kAttempt}}, {}, "account_unverified",
       false},
      {"completeConnect other attempt", owning, "completeConnect", {{"attemptId", kOther}}, {}, "attempt_not_found",
       false},
      {"completeConnect without attempt", owning, "completeConnect", {}, {}, "attempt_not_found", false},
      {"completeConnect extra key", owning, "completeConnect", {{"attemptId", kAttempt}, {"x", 1}}, {},
       "invalid_request", false},
      {"completeConnect", owning, "completeConnect", {{"attemptId", kAttempt}}, connected, {}, true},
      {"beginConnect attempt abc", verified, "beginConnect", {{"expectedUserId", "u1"}, {"attemptId", "abc"}}, {},
       "cancelled", false},
      {"beginConnect no user", verified, "beginConnect", {{"attemptId", kAttempt}}, {}, "cancelled", false},
      {"beginConnect declined", [](FakeComputer& c) { c.consent = false; }, "beginConnect",
       {{"expectedUserId", "u1"}, {"attemptId", kAttempt}}, {}, "cancelled", false},
      {"beginConnect upper-case attempt, other keys forwarded", verified, "beginConnect",
       {{"expectedUserId", "u1"}, {"attemptId", "11111111-2222-4333-8444-55555555555A"}, {"name", "desk"}}, connected,
       {}, true},
      {"requestPermission camera", verified, "requestPermission", {{"permission", "camera"}}, {}, "invalid_request",
       false},
      {"requestPermission extra key", verified, "requestPermission", {{"permission", "automation"}, {"x", 1}}, {},
       "invalid_request", false},
      {"requestPermission unverified", {}, "requestPermission", {{"permission", "automation"}}, {},
       "account_unverified", false},
      {"requestPermission", verified, "requestPermission", {{"permission", "automation"}}, connected, {}, true},
      {"showSetup", {}, "showSetup", {{"ignored", 1}}, Json{{"shown", false}}, {}, false},
      {"selectWorkspace extra key", verified, "selectWorkspace", {{"expectedUserId", "u1"}, {"x", 1}}, {},
       "invalid_request", false},
      {"selectWorkspace cancelled panel", verified, "selectWorkspace", {{"expectedUserId", "u1"}}, Json(nullptr), {},
       false},
      {"selectWorkspace folder", [](FakeComputer& c) { c.verified = true, c.folder = Json{{"path", "/w"}, {"name", "w"}}; },
       "selectWorkspace", {{"expectedUserId", "u1"}}, Json{{"path", "/w"}, {"name", "w"}}, {}, false},
      {"listPersonalAgents extra agent", verified, "listPersonalAgents", {{"expectedUserId", "u1"}, {"agent", "codex"}},
       {}, "invalid_request", false},
      {"listPersonalAgents", verified, "listPersonalAgents", {{"expectedUserId", "u1"}}, connected, {}, true},
      {"openAgentLogin Codex", verified, "openAgentLogin", {{"expectedUserId", "u1"}, {"agent", "Codex"}}, {},
       "invalid_request", false},
      {"openAgentLogin other user", verified, "openAgentLogin", {{"expectedUserId", "u2"}, {"agent", "codex"}}, {},
       "account_unverified", false},
      {"openAgentLogin declined", [](FakeComputer& c) { c.verified = true, c.consent = false; }, "openAgentLogin",
       {{"expectedUserId", "u1"}, {"agent", "codex"}}, Json{{"opened", false}}, {}, false},
      {"openAgentLogin", verified, "openAgentLogin", {{"expectedUserId", "u1"}, {"agent", "claude"}}, connected, {},
       true},
      {"suspendAccount other owner", {}, "suspendAccount", {{"ownerId", kOwner}}, {}, "cancelled", false},
      {"suspendAccount extra key", {}, "suspendAccount", {{"ownerId", kOwner}, {"x", 1}}, {}, "invalid_request", false},
      {"suspendAccount bad owner", {}, "suspendAccount", {{"ownerId", "abc"}}, {}, "invalid_request", false},
      {"updateAccount null owner", {}, "updateAccount", {{"ownerId", nullptr}}, {}, "invalid_request", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.setUp) c.setUp(*f.computer);
    auto answer = f.send(c.operation, c.params);
    ASSERT_TRUE(answer->answered);
    expectAnswer(*answer, c.error, c.value);
    EXPECT_EQ(f.computer->requests.size(), c.forwarded ? 1u : 0u);
    if (c.forwarded) {
      Json sent = c.params.is_null() ? Json::object() : c.params;
      EXPECT_EQ(f.computer->requests[0], (std::pair<std::string, Json>{c.operation, sent}));
    }
    EXPECT_EQ(f.lines("web_reply").size(), 1u);
  }
}

// Every status the page gets is read as the onboarding reads it (the rows the
// desktop answers carry its values); what is no status stays as it came.
TEST(TandemryWebBridge, EveryStatusThePageGetsIsReadThroughTheDesktop) {
  const Json& disconnected = kDisconnected;
  const Json& connected = kConnected;
  Json desktop = Json{{"throughDesktop", connected}};
  std::vector<OperationCase> cases = {
      {"status unverified", {}, "status", {}, Json{{"throughDesktop", disconnected}}, {}, false},
      {"status", verified, "status", {}, desktop, {}, true},
      {"disconnect", verified, "disconnect", {}, desktop, {}, true},
      {"cancelConnect", verified, "cancelConnect", {{"attemptId", kAttempt}}, desktop, {}, true},
      {"completeConnect", owning, "completeConnect", {{"attemptId", kAttempt}}, desktop, {}, true},
      {"beginConnect", verified, "beginConnect", {{"expectedUserId", "u1"}, {"attemptId", kAttempt}}, desktop, {},
       true},
      {"requestPermission screen_recording", verified, "requestPermission", {{"permission", "screen_recording"}},
       desktop, {}, true},
      {"requestPermission accessibility", verified, "requestPermission", {{"permission", "accessibility"}}, desktop,
       {}, true},
      {"listPersonalAgents", verified, "listPersonalAgents", {{"expectedUserId", "u1"}}, connected, {}, true},
      {"openAgentLogin", verified, "openAgentLogin", {{"expectedUserId", "u1"}, {"agent", "codex"}}, connected, {},
       true},
      {"showSetup", {}, "showSetup", {}, Json{{"shown", false}}, {}, false},
      {"updateAccount", {}, "updateAccount", {{"userId", "u1"}, {"verified", true}}, connected, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.computer->desktopAnswers = true;
    if (c.setUp) c.setUp(*f.computer);
    auto answer = f.send(c.operation, c.params);
    ASSERT_TRUE(answer->answered);
    EXPECT_FALSE(answer->error) << *answer->error;
    EXPECT_EQ(answer->value, c.value);
    EXPECT_EQ(f.computer->requests.empty(), !c.forwarded);
  }
}

TEST(TandemryWebBridge, HooksFollowTheResultAndFailuresMapToCodes) {
  Fixture f;
  f.computer->verified = true;
  f.computer->attempt = kAttempt;
  f.send("beginConnect", {{"expectedUserId", "u1"}, {"attemptId", kAttempt}});
  f.send("completeConnect", {{"attemptId", kAttempt}});
  f.send("cancelConnect", {{"attemptId", kAttempt}});
  f.send("requestPermission", {{"permission", "accessibility"}});
  EXPECT_EQ(f.computer->calls, (std::vector<std::string>{"began " + kAttempt, "completed", "cancelled " + kAttempt,
                                                          "permissionRequested accessibility"}));
  struct Failure {
    std::exception_ptr error;
    std::string code;
  };
  for (const auto& [error, code] : std::vector<Failure>{
           {std::make_exception_ptr(TandemryError::timeout()), "timeout"},
           {std::make_exception_ptr(TandemryError("busy")), "busy"},
           {std::make_exception_ptr(RequestQueueFullError()), "unavailable"},
           {std::make_exception_ptr(HostVersionMismatchError()), "unavailable"}}) {
    f.computer->requestError = error;
    EXPECT_EQ(errorOf(f.send("status")), code);
  }
}

TEST(TandemryWebBridge, StaleOperationsAnswerCancelledExactlyOnce) {
  Fixture f;
  f.computer->verified = true;
  f.computer->holdRequests = true;
  // A reload while the request is in flight.
  auto pending = f.send("disconnect");
  f.bridge->started(2);
  f.computer->held.front().resume(Json::object());
  f.ex.runUntilIdle();
  EXPECT_EQ(errorOf(pending), "cancelled");

  // A navigation while the consent sheet is open: no began().
  Fixture g;
  g.computer->verified = true;
  g.computer->holdConsent = true;
  auto connect = g.send("beginConnect", {{"expectedUserId", "u1"}, {"attemptId", kAttempt}});
  g.bridge->started(2);
  g.computer->heldConsent.resume(true);
  g.ex.runUntilIdle();
  EXPECT_EQ(errorOf(connect), "cancelled");
  EXPECT_TRUE(g.computer->calls.empty());

  // An account update while a disconnect is in flight; the bridge dropped by the window.
  Fixture h;
  h.computer->verified = true;
  h.computer->holdRequests = true;
  auto disconnect = h.send("disconnect");
  auto update = h.send("updateAccount", {});
  h.bridge->invalidate();
  h.bridge.reset();
  h.content->handlers.clear();
  while (!h.computer->held.empty()) {
    h.computer->held.front().resume(Json::object());
    h.computer->held.pop_front();
    h.ex.runUntilIdle();
  }
  EXPECT_EQ(errorOf(disconnect), "cancelled");
  EXPECT_EQ(errorOf(update), "cancelled");
  EXPECT_EQ(h.lines("web_reply").size(), 2u);
}

TEST(TandemryWebBridge, SuspendAccountNeedsTheRecordedOwner) {
  Fixture f;
  f.send("updateAccount", {{"ownerId", kOwner}, {"userId", "u1"}, {"verified", false}});
  EXPECT_EQ(f.bridge->accountOwner(), kOwner);
  auto account = f.bridge->accountGeneration();
  EXPECT_EQ(f.send("suspendAccount", {{"ownerId", kOwner}})->value, (Json{{"suspended", true}}));
  EXPECT_NE(f.bridge->accountGeneration(), account);
  EXPECT_FALSE(f.bridge->accountOwner());
  EXPECT_EQ(errorOf(f.send("suspendAccount", {{"ownerId", kOwner}})), "cancelled");
  // An update without an owner clears it.
  f.send("updateAccount", {{"ownerId", kOwner}});
  f.send("updateAccount", {});
  EXPECT_EQ(errorOf(f.send("suspendAccount", {{"ownerId", kOwner}})), "cancelled");
  // A malformed owner changes nothing and tells nobody.
  account = f.bridge->accountGeneration();
  f.computer->calls.clear();
  EXPECT_EQ(errorOf(f.send("updateAccount", {{"ownerId", 7}})), "invalid_request");
  EXPECT_EQ(f.bridge->accountGeneration(), account);
  EXPECT_TRUE(f.computer->calls.empty());
}

TEST(TandemryWebBridge, AccountUpdatePaths) {
  const std::string clear = R"({"deviceIds":[],"userId":null,"verified":false})";
  struct Case {
    const char* name;
    std::function<void(FakeComputer&)> setUp;
    Json params;
    std::optional<Json> value;
    std::optional<std::string> error;
    std::vector<std::string> calls;
    std::vector<std::string> sent;  // the params of each request
  };
  TandemryBridgeComputer::Proof proof2{"u1", {"d1"}, std::vector<std::string>{"u1", "u2"}, std::nullopt, "none"};
  std::vector<Case> cases = {
      {"verified false", {}, {{"userId", "u1"}, {"verified", false}}, Json{{"verified", false}}, {},
       {"verificationPending u1 retain", "settle", "verificationUnavailable retain"}, {}},
      {"verified false, pending", {}, {{"userId", "u1"}, {"verified", false}, {"verificationPending", true}},
       Json{{"verified", false}}, {}, {"verificationPending u1", "settle"}, {}},
      {"proof", {}, {{"userId", "u1"}, {"verified", true}}, Json{{"state", "connected"}}, {},
       {"verificationPending u1", "settle", "verify none", "watch",
        R"(accountUpdated {"deviceIds":[],"revocationToken":"none","userId":"u1","verified":true})"},
       {R"({"deviceIds":[],"revocationToken":"none","userId":"u1","verified":true})"}},
      {"proof with two accounts", [&](FakeComputer& c) { c.proof = proof2; }, {{"userId", "u1"}, {"verified", true}},
       Json{{"state", "connected"}}, {},
       {"verificationPending u1", "settle", "verify none", "beginWrite", "watch", "accountUpdated " + proof2.params().dump(),
        "endWrite"},
       {proof2.params().dump()}},
      {"transient failure", [](FakeComputer& c) { c.verifyError = std::make_exception_ptr(TandemryError("http_503")); },
       {{"userId", "u1"}, {"verified", true}}, {}, "account_unverified",
       {"verificationPending u1", "settle", "verify none", "verificationUnavailable"}, {}},
      {"final failure",
       [](FakeComputer& c) { c.verifyError = std::make_exception_ptr(TandemryError("account_unverified")); },
       {{"userId", "u1"}, {"verified", true}}, {}, "account_unverified",
       {"verificationPending u1", "settle", "verify none", "stop", "accountUpdated " + clear}, {clear}},
      {"clear", {}, Json::object(), Json{{"state", "connected"}}, {},
       {"verificationPending -", "settle", "stop", "accountUpdated " + clear}, {clear}},
      {"switched, jar gone", [](FakeComputer& c) { c.switched = true, c.jar = false; },
       {{"userId", "u2"}, {"verified", false}}, Json{{"verified", false}}, {},
       {"verificationPending u2 retain", "settle", "stop", "verificationUnavailable retain"}, {clear}},
      {"request fails", [](FakeComputer& c) { c.requestError = std::make_exception_ptr(TandemryError::backgroundDisabled()); },
       {{"userId", "u1"}, {"verified", true}}, {}, "background_disabled",
       {"verificationPending u1", "settle", "verify none", "accountUpdateFailed sentence"},
       {R"({"deviceIds":[],"revocationToken":"none","userId":"u1","verified":true})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.setUp) c.setUp(*f.computer);
    auto answer = f.send("updateAccount", c.params);
    ASSERT_TRUE(answer->answered);
    expectAnswer(*answer, c.error, c.value);
    EXPECT_EQ(f.computer->calls, c.calls);
    std::vector<std::string> sent;
    for (const auto& [op, params] : f.computer->requests) {
      EXPECT_EQ(op, "updateAccount");
      sent.push_back(params.dump());
    }
    EXPECT_EQ(sent, c.sent);
  }
}

TEST(TandemryWebBridge, OnlyTheLatestAccountUpdateReachesTheCoordinator) {
  Fixture f;
  f.computer->holdRequests = true;
  auto first = f.send("updateAccount", {});
  auto second = f.send("updateAccount", {});
  ASSERT_EQ(f.computer->held.size(), 2u);
  f.computer->held[0].resume(Json{{"n", 1}});
  f.computer->held[1].resume(Json{{"n", 2}});
  f.ex.runUntilIdle();
  EXPECT_EQ(errorOf(first), "cancelled");
  EXPECT_EQ(second->value, (Json{{"n", 2}}));
  EXPECT_EQ(std::count_if(f.computer->calls.begin(), f.computer->calls.end(),
                          [](const std::string& c) { return c.starts_with("accountUpdated"); }),
            1);
}

TEST(TandemryWebBridge, WriteBracketHoldsOnStaleAndFailedProofs) {
  TandemryBridgeComputer::Proof proof2{"u1", {}, std::vector<std::string>{"u1", "u2"}, std::nullopt, "none"};
  Fixture f;
  f.computer->proof = proof2;
  f.computer->holdRequests = true;
  auto stale = f.send("updateAccount", {{"userId", "u1"}, {"verified", true}});
  f.computer->revocation = Uuid::random();  // the coordinator revoked meanwhile: no watch
  f.computer->held.front().resume(Json::object());
  f.ex.runUntilIdle();
  EXPECT_EQ(errorOf(stale), "cancelled");
  EXPECT_EQ(f.computer->calls.back(), "endWrite");
  EXPECT_EQ(std::count(f.computer->calls.begin(), f.computer->calls.end(), "watch"), 0);

  // The roster callbacks: sync sends the fresh proof; switched and revoke reach the coordinator.
  Fixture g;
  g.computer->proof = proof2;
  g.computer->verified = true;
  g.send("updateAccount", {{"userId", "u1"}, {"verified", true}});
  ASSERT_TRUE(g.computer->sync);
  g.computer->calls.clear();
  TandemryBridgeComputer::Proof fresh{"u1", {"d2"}, std::vector<std::string>{"u1", "u3"}, std::nullopt, "none"};
  spawn(g.computer->sync(fresh));
  spawn(g.computer->revoke());
  g.computer->switchedCallback();
  g.ex.runUntilIdle();
  EXPECT_EQ(g.computer->requests.back().second, fresh.params());
  EXPECT_EQ(g.computer->calls, (std::vector<std::string>{"documentInvalidated", "revokeAccount"}));
}

}  // namespace
}  // namespace velmiro
