#include "app/coordinator/tandemry_coordinator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/connection/tandemry_diagnostics.h"
#include "app/connection/tandemry_error.h"
#include "app/coordinator/tandemry_web_bridge.h"
#include "platform/defaults/testing/in_memory_user_defaults.h"
#include "platform/log/log.h"
#include "platform/app/testing/fake_app.h"
#include "platform/log/testing/fake_logger.h"
#include "platform/session/testing/fake_accessibility_setting.h"
#include "platform/web/testing/fake_web.h"

namespace velmiro {
namespace {

using namespace std::chrono_literals;
using platform::ScriptResult;

struct RecordingPresenter final : ComputerSetupPresenter {
  std::vector<std::pair<ComputerSetup, bool>> shown;
  int hidden = 0;
  void showComputerSetup(const ComputerSetup& s, bool front) override { shown.emplace_back(s, front); }
  void hideComputerSetup() override { ++hidden; }
};

// The runtime as the coordinator reaches it: each request waits until the test
// answers it, or is answered at once by `answer`.
struct FakeRuntime {
  struct Pending {
    std::string operation;
    Json params;
    Resumer<Json> resumer;
  };
  std::vector<std::pair<std::string, Json>> sent;
  std::deque<Pending> pending;
  std::function<std::optional<Json>(const std::string&, const Json&)> answer;
  std::set<std::string> failing;

  static Task<Json> call(FakeRuntime* self, std::string operation, Json params) {
    self->sent.emplace_back(operation, params);
    if (self->failing.count(operation)) throw TandemryError::unavailable();
    if (self->answer) {
      auto a = self->answer(operation, params);
      if (a) co_return *a;
    }
    auto start = [self, operation, params](Resumer<Json> r) { self->pending.push_back({operation, params, r}); };
    co_return co_await withContinuation<Json>(start);
  }
  int count(const std::string& op) const {
    return static_cast<int>(std::count_if(sent.begin(), sent.end(), [&](auto& s) { return s.first == op; }));
  }
};

// A desktop that answers some permission rows itself; a request grants the
// row and says what the person still has to do. A held request waits for the
// person until its task is cancelled.
struct FakeDesktopPermissions final : platform::session::DesktopPermissions {
  std::map<std::string, std::string> values;
  std::vector<std::string> requested;
  std::optional<std::string> note;
  bool hold = false;
  int cancelled = 0;

  std::optional<std::string> value(const std::string& id) override {
    auto it = values.find(id);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  Task<std::optional<std::string>> request(std::string id) override {
    requested.push_back(id);
    if (hold) {
      auto start = [](Resumer<void>) {};
      std::function<void()> ended = [this] { ++cancelled; };
      co_await withCancellableContinuation<void>(start, ended);
    }
    values[id] = "granted";
    co_return note;
  }
};

Json verifiedAccount(const std::string& user) {
  return Json{{"userId", user}, {"deviceIds", Json::array()}, {"verified", true}, {"revocationToken", "t"}};
}

class CoordinatorTest : public ::testing::Test {
 protected:
  CoordinatorTest() { make(); }

  void make(std::optional<TandemryCoordinator::WorkspaceSelection> selection = std::nullopt, int retryMS = 30000) {
    TandemryCoordinator::Environment env;
    env.request = [this](std::string op, Json params) { return FakeRuntime::call(&runtime, std::move(op), std::move(params)); };
    env.shutdownClient = [this] { return countShutdown(&clientShutdowns); };
    env.defaults = &defaults;
    env.openPermissionSettings = [this](const std::string& permission) {
      opened.push_back(permission);
      return settingsOpen;
    };
    env.appBundle = bundle;
    env.desktopPermissions = desktop;
    env.accessibilitySetting = setting;
    coordinator = std::make_unique<TandemryCoordinator>(std::move(selection), std::nullopt, retryMS, std::move(env));
    coordinator->presenter = &presenter;
  }
  static Task<void> countShutdown(int* n) {
    ++*n;
    co_return;
  }

  void attach() { coordinator->attach(webView, window); }
  void verify(const std::string& user = "u1", Json status = Json::object()) {
    coordinator->accountUpdated(verifiedAccount(user), status, user);
    executor.runUntilIdle();
  }
  ComputerSetup setup() const { return coordinator->setup(); }
  void answerAll(const Json& reply) {
    auto p = std::move(runtime.pending);
    runtime.pending.clear();
    for (auto& r : p) r.resumer.resume(reply);
    executor.runUntilIdle();
  }
  template <class T>
  TaskHandle<T> start(Task<T> task) {
    auto h = spawn(std::move(task));
    executor.runUntilIdle();
    return h;
  }
  static std::string failure(const std::exception_ptr& e) {
    try {
      std::rethrow_exception(e);
    } catch (const TandemryError& t) {
      return t.code();
    } catch (...) {
      return "other";
    }
  }

  VirtualExecutor executor;
  FakeRuntime runtime;
  platform::InMemoryUserDefaults defaults;
  RecordingPresenter presenter;
  std::vector<std::string> opened;  // the permission settings asked for
  bool settingsOpen = true;
  std::filesystem::path bundle = std::filesystem::temp_directory_path() / "coordinator-test-Velmiro.app";
  int clientShutdowns = 0;
  std::vector<std::string> journal;
  std::map<std::string, platform::Size> frames;
  std::shared_ptr<platform::FakeWebView> webView =
      std::make_shared<platform::FakeWebView>(platform::WebViewConfiguration{}, &journal);
  std::shared_ptr<platform::FakeWindow> window =
      std::make_shared<platform::FakeWindow>(platform::Size{800, 600}, platform::WindowStyle{}, &frames, &journal);
  std::shared_ptr<FakeDesktopPermissions> desktop;
  // No accessibility bus unless a test gives one.
  std::shared_ptr<platform::session::FakeAccessibilitySetting> setting =
      std::make_shared<platform::session::FakeAccessibilitySetting>();
  std::unique_ptr<TandemryCoordinator> coordinator;
};

TEST_F(CoordinatorTest, SetupRules) {
  using S = ComputerSetup;
  struct Case {
    const char* what;
    Json status;
    S expected;
  };
  const Case cases[] = {
      {"empty status", Json::object(), {S::Ready{std::nullopt, false}}},
      {"connected", Json::parse(R"({"state":"connected","deviceId":"d"})"), {S::Connected{{}, true, false, std::nullopt}}},
      {"connected, null device", Json::parse(R"({"state":"connected","deviceId":null})"), {S::Connected{{}, true, false, std::nullopt}}},
      {"reconnecting", Json::parse(R"({"state":"connecting","deviceId":"d"})"), {S::Connected{{}, false, true, std::nullopt}}},
      {"connected without device", Json::parse(R"({"state":"connected"})"), {S::Ready{std::nullopt, false}}},
      {"connecting without device", Json::parse(R"({"state":"connecting"})"), {S::Connecting{false}}},
      {"permissions", Json::parse(R"({"state":"connected","deviceId":"d","permissions":{"accessibility":"granted"}})"),
       {S::Connected{{{"accessibility", "granted"}}, true, false, std::nullopt}}},
      {"a permission not a string", Json::parse(R"({"state":"connected","deviceId":"d","permissions":{"a":"granted","b":1}})"),
       {S::Connected{{}, true, false, std::nullopt}}},
      {"error with device", Json::parse(R"({"state":"error","deviceId":"d"})"),
       {S::Ready{"The computer connection is unavailable. Try again.", true}}},
      {"error with a number as device", Json::parse(R"({"state":"error","deviceId":4})"),
       {S::Ready{"The computer connection is unavailable. Try again.", false}}},
      {"state not a string", Json::parse(R"({"state":1,"deviceId":"d"})"), {S::Ready{std::nullopt, false}}},
  };
  for (const auto& k : cases) {
    make();
    verify("u1", k.status);
    EXPECT_EQ(setup(), k.expected) << k.what;
  }
}

TEST_F(CoordinatorTest, AccountStates) {
  using S = ComputerSetup;
  EXPECT_EQ(setup(), S{S::Checking{}});
  coordinator->accountUpdated(Json{{"userId", nullptr}, {"verified", false}}, Json::object());
  EXPECT_EQ(setup(), S{S::SignedOut{}});
  coordinator->accountUpdated(Json{{"userId", "u1"}, {"verified", false}}, Json::object());
  EXPECT_EQ(setup(), S{S::Checking{}});  // unverified without an expected user
  verify("u1", Json::parse(R"({"state":"connected","deviceId":"d"})"));
  verify("u1");  // an empty reply keeps the status
  EXPECT_TRUE(std::holds_alternative<S::Connected>(setup().state));
  coordinator->accountUpdateFailed(std::string("u1"), std::string("Background is off."));
  EXPECT_EQ(setup(), S{S::BackgroundDisabled{"Background is off."}});
  coordinator->accountVerificationUnavailable(std::string("u1"), std::nullopt, true);
  EXPECT_EQ(setup(), S{S::BackgroundDisabled{"Background is off."}});
  coordinator->accountVerificationUnavailable(std::string("u1"));
  EXPECT_EQ(setup(), S{S::VerificationUnavailable{}});
  verify("u2");
  EXPECT_TRUE(coordinator->status().empty());  // another user: the status goes
  EXPECT_FALSE(coordinator->verificationPending(std::string("u2")));
  verify("u2");
  EXPECT_TRUE(coordinator->verificationPending(std::string("u3")));
  coordinator->documentInvalidated();
  EXPECT_EQ(setup(), S{S::Checking{}});
}

TEST_F(CoordinatorTest, APendingAttemptShowsConnectingUnlessSignedOutOrUnavailable) {
  using S = ComputerSetup;
  coordinator->began("a1");
  EXPECT_EQ(setup(), S{S::Connecting{true}});
  coordinator->accountVerificationUnavailable(std::string("u1"));
  EXPECT_EQ(setup(), S{S::VerificationUnavailable{}});
}

TEST_F(CoordinatorTest, AVerifiedAccountOpensTheSetupUntilItIsClosed) {
  verify();
  EXPECT_TRUE(presenter.shown.empty());  // no web view yet
  EXPECT_FALSE(coordinator->showSetup());
  attach();
  verify();
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_TRUE(presenter.shown.back().second);
  EXPECT_EQ(runtime.count("status"), 1);
  coordinator->closeSetup();
  EXPECT_EQ(presenter.hidden, 1);
  EXPECT_EQ(defaults.boolForKey("TandemrySetup.u1"), true);
  auto before = presenter.shown.size();
  verify();
  EXPECT_EQ(presenter.shown.size(), before);
}

TEST_F(CoordinatorTest, ThePollAsksEveryTwoSecondsButNeverPilesUp) {
  attach();
  defaults.setBool("TandemrySetup.u1", true);
  verify();
  ASSERT_TRUE(coordinator->showSetup());
  executor.runUntilIdle();
  EXPECT_EQ(runtime.count("status"), 1);
  executor.advance(20s);  // the runtime answers nothing
  EXPECT_EQ(runtime.count("status"), 1);
  answerAll(Json::parse(R"({"state":"connected","deviceId":"d"})"));
  EXPECT_TRUE(std::holds_alternative<ComputerSetup::Connected>(setup().state));
  runtime.answer = [](const std::string&, const Json&) { return Json::object(); };
  executor.advance(2s);
  EXPECT_EQ(runtime.count("status"), 2);
  executor.advance(4s);
  EXPECT_EQ(runtime.count("status"), 4);
  coordinator->closeSetup();
  executor.advance(10s);
  EXPECT_EQ(runtime.count("status"), 4);
}

TEST_F(CoordinatorTest, AStatusReplyAfterAnAccountUpdateIsDropped) {
  attach();
  verify();
  ASSERT_TRUE(coordinator->presented());
  defaults.setBool("TandemrySetup.u1", true);
  verify("u1", Json::parse(R"({"state":"error"})"));
  answerAll(Json::parse(R"({"state":"connected","deviceId":"d"})"));
  EXPECT_EQ(coordinator->status(), Json::parse(R"({"state":"error"})"));
}

TEST_F(CoordinatorTest, AFailedAccountClearStaysOwedUntilOneSucceeds) {
  attach();
  defaults.setBool("TandemrySetup.u1", true);
  verify();
  runtime.failing = {"updateAccount"};
  auto revoke = start(coordinator->revokeAccount(coordinator->accountRevision()));
  EXPECT_TRUE(revoke.done());
  EXPECT_EQ(setup(), ComputerSetup{ComputerSetup::SignedOut{}});
  EXPECT_TRUE(coordinator->clearOwed());
  EXPECT_EQ(runtime.count("updateAccount"), 1);
  EXPECT_EQ(runtime.sent.back().second, Json::parse(R"({"userId": null, "deviceIds": [], "verified": false})"));

  // Sent again before the next request, which still goes out.
  runtime.answer = [](const std::string&, const Json&) { return Json::object(); };
  auto status = start(coordinator->request("status"));
  EXPECT_EQ(runtime.count("updateAccount"), 2);
  EXPECT_TRUE(status.done());
  // And at a poll tick, until the runtime takes it.
  coordinator->showSetup();
  executor.runUntilIdle();
  EXPECT_EQ(runtime.count("updateAccount"), 3);
  runtime.failing.clear();
  executor.advance(2s);
  EXPECT_EQ(runtime.count("updateAccount"), 4);
  EXPECT_FALSE(coordinator->clearOwed());
  executor.advance(2s);
  EXPECT_EQ(runtime.count("updateAccount"), 4);
}

TEST_F(CoordinatorTest, AnAccountUpdateThatReachesTheHostSettlesAnOwedClear) {
  runtime.failing = {"updateAccount"};
  verify();
  start(coordinator->revokeAccount(coordinator->accountRevision()));
  ASSERT_TRUE(coordinator->clearOwed());
  runtime.failing.clear();
  runtime.answer = [](const std::string&, const Json&) { return Json::object(); };
  // The owed clear is sent first, then the new account.
  auto update = start(coordinator->request("updateAccount", verifiedAccount("u2")));
  EXPECT_TRUE(update.done());
  EXPECT_FALSE(coordinator->clearOwed());
  EXPECT_EQ(runtime.count("updateAccount"), 3);
}

TEST_F(CoordinatorTest, RequestsWaitForAClearBeingSentAndAProofFromBeforeASignOutStaysHome) {
  verify();
  const Json clear = Json::parse(R"({"userId": null, "deviceIds": [], "verified": false})");
  auto revoke = start(coordinator->revokeAccount(coordinator->accountRevision()));
  ASSERT_EQ(runtime.pending.size(), 1u);  // the clear, unanswered
  ASSERT_TRUE(coordinator->settlingClear());

  // A new account's proof and a status wait for it, and are sent after it.
  auto proof = start(coordinator->request("updateAccount", verifiedAccount("u2")));
  auto status = start(coordinator->request("status"));
  EXPECT_EQ(runtime.sent.size(), 1u);
  EXPECT_FALSE(proof.done());
  runtime.answer = [](const std::string&, const Json&) { return Json::object(); };
  answerAll(Json::object());
  EXPECT_TRUE(revoke.done());
  ASSERT_TRUE(proof.done() && status.done());
  EXPECT_FALSE(proof.failed());
  ASSERT_EQ(runtime.sent.size(), 3u);
  EXPECT_EQ(runtime.sent[0].second, clear);
  EXPECT_EQ(runtime.sent[1].second, verifiedAccount("u2"));
  EXPECT_FALSE(coordinator->clearOwed());

  // A proof that waits while a later sign-out's clear is sent was proven
  // before that sign-out: it is not sent after the clear.
  runtime.answer = nullptr;
  verify("u2");
  revoke = start(coordinator->revokeAccount(coordinator->accountRevision()));
  proof = start(coordinator->request("updateAccount", verifiedAccount("u2")));
  start(coordinator->revokeAccount(coordinator->accountRevision()));
  answerAll(Json::object());
  ASSERT_TRUE(proof.failed());
  EXPECT_EQ(failure(proof.error()), "cancelled");
  EXPECT_EQ(runtime.sent.back().second, clear);
  EXPECT_FALSE(coordinator->clearOwed());

  // A proof's reply does not pay the clear of a sign-out that came while the
  // proof was under way.
  verify("u2");
  runtime.failing = {"updateAccount"};
  start(coordinator->revokeAccount(coordinator->accountRevision()));
  ASSERT_TRUE(coordinator->clearOwed());
  runtime.failing.clear();
  answerAll(Json::object());
  proof = start(coordinator->request("updateAccount", verifiedAccount("u3")));  // settles the clear, then waits
  ASSERT_EQ(runtime.pending.size(), 1u);
  answerAll(Json::object());
  ASSERT_EQ(runtime.pending.size(), 1u);  // the proof
  runtime.failing = {"updateAccount"};
  start(coordinator->revokeAccount(coordinator->accountRevision()));
  ASSERT_TRUE(coordinator->clearOwed());
  answerAll(Json::object());
  EXPECT_TRUE(proof.done());
  EXPECT_TRUE(coordinator->clearOwed());
}

TEST_F(CoordinatorTest, ARevokeWithAStaleRevisionDoesNothing) {
  verify();
  Uuid before = coordinator->accountRevision();
  verify();
  start(coordinator->revokeAccount(before));
  EXPECT_EQ(runtime.count("updateAccount"), 0);
  EXPECT_FALSE(std::holds_alternative<ComputerSetup::SignedOut>(setup().state));
}

TEST_F(CoordinatorTest, ConnectRunsTheHookAndAnythingButTrueFails) {
  attach();
  defaults.setBool("TandemrySetup.u1", true);
  verify();
  coordinator->showSetup();
  answerAll(Json::object());
  struct Case {
    ScriptResult result;
    bool pending;
  };
  const Case cases[] = {
      {{Json(true), std::nullopt}, true},
      {{Json("true"), std::nullopt}, false},
      {{Json(1), std::nullopt}, false},
      {{std::nullopt, std::string("unavailable")}, false},
  };
  for (const auto& k : cases) {
    webView->scriptResult = k.result;
    coordinator->cancelConnect();
    webView->evaluatedScripts.clear();
    coordinator->connect();
    executor.runUntilIdle();
    ASSERT_FALSE(webView->evaluatedScripts.empty());
    EXPECT_EQ(webView->evaluatedScripts[0], TandemryCoordinator::kConnectHook);
    EXPECT_EQ(coordinator->attempt().isPending(), k.pending);
    if (!k.pending) {
      EXPECT_EQ(setup(), (ComputerSetup{ComputerSetup::Ready{"Could not connect this computer. Try again.", false}}));
    } else {
      EXPECT_EQ(setup(), ComputerSetup{ComputerSetup::Connecting{true}});
    }
  }
}

TEST_F(CoordinatorTest, ConnectIsIgnoredWhenUnverifiedOrPending) {
  attach();
  coordinator->connect();
  EXPECT_TRUE(webView->evaluatedScripts.empty());
  defaults.setBool("TandemrySetup.u1", true);
  verify();
  webView->scriptResult = {Json(true), std::nullopt};
  coordinator->connect();
  coordinator->connect();
  executor.runUntilIdle();
  EXPECT_EQ(webView->evaluatedScripts.size(), 1u);
}

TEST_F(CoordinatorTest, CancellingTellsTheRuntimeAndThePage) {
  attach();
  defaults.setBool("TandemrySetup.u1", true);
  verify();
  runtime.answer = [](const std::string&, const Json&) { return Json::object(); };
  webView->scriptResult = {Json(true), std::nullopt};
  coordinator->connect();
  executor.runUntilIdle();
  coordinator->cancelConnect();
  executor.runUntilIdle();
  EXPECT_EQ(runtime.count("cancelConnect"), 0);
  EXPECT_EQ(webView->evaluatedScripts.back(), TandemryCoordinator::kCancelHook);

  coordinator->began("a1");
  EXPECT_TRUE(coordinator->ownsAttempt(std::string("a1")));
  coordinator->cancelled("a2", Json::object());
  EXPECT_TRUE(coordinator->attempt().isPending());
  webView->evaluatedScripts.clear();
  coordinator->documentInvalidated();
  executor.runUntilIdle();
  EXPECT_EQ(runtime.sent.back(), (std::pair<std::string, Json>{"cancelConnect", Json{{"attemptId", "a1"}}}));
  EXPECT_TRUE(webView->evaluatedScripts.empty());  // the document is gone
}

TEST_F(CoordinatorTest, DisconnectAndPermissionNotices) {
  attach();
  defaults.setBool("TandemrySetup.u1", true);
  verify("u1", Json::parse(R"({"state":"connected","deviceId":"d"})"));
  runtime.failing = {"disconnect", "requestPermission"};
  coordinator->disconnect();
  executor.runUntilIdle();
  EXPECT_EQ(std::get<ComputerSetup::Connected>(setup().state).error, "Could not confirm disconnection. Try again.");
  coordinator->requestPermission("automation");
  executor.runUntilIdle();
  EXPECT_EQ(std::get<ComputerSetup::Connected>(setup().state).error, "Could not check this permission. Try again.");
  coordinator->requestPermission("camera");
  executor.runUntilIdle();
  EXPECT_EQ(runtime.count("requestPermission"), 1);

  runtime.failing.clear();
  runtime.answer = [](const std::string& op, const Json&) -> std::optional<Json> {
    if (op == "requestPermission") return Json::parse(R"({"state":"connected","deviceId":"d","permissions":{}})");
    return std::nullopt;
  };
  coordinator->requestPermission("automation");
  executor.runUntilIdle();
  EXPECT_FALSE(coordinator->presented());  // only accessibility and screen recording open the setup
  coordinator->requestPermission("accessibility");
  executor.runUntilIdle();
  EXPECT_TRUE(coordinator->presented());
}

TEST_F(CoordinatorTest, RowsTheDesktopAnswersAreAskedThereAndReadThere) {
  desktop = std::make_shared<FakeDesktopPermissions>();
  desktop->values = {{"accessibility", "unknown"}, {"screen_recording", "granted"}};
  desktop->note = "Log out and back in to finish.";
  make();
  verify("u1", Json::parse(R"({"state":"connected","deviceId":"d","permissions":)"
                           R"({"accessibility":"denied","screen_recording":"denied","automation":"granted"}})"));
  auto rows = [&] { return std::get<ComputerSetup::Connected>(setup().state).permissions; };
  EXPECT_EQ(rows(), (std::map<std::string, std::string>{
                        {"accessibility", "unknown"}, {"screen_recording", "granted"}, {"automation", "granted"}}));

  coordinator->requestPermission("accessibility");
  executor.runUntilIdle();
  EXPECT_EQ(desktop->requested, std::vector<std::string>{"accessibility"});
  EXPECT_EQ(runtime.count("requestPermission"), 0);
  EXPECT_EQ(rows().at("accessibility"), "granted");
  EXPECT_EQ(std::get<ComputerSetup::Connected>(setup().state).error, "Log out and back in to finish.");

  // The rows it does not answer go to the computer service as before.
  runtime.answer = [](const std::string& op, const Json&) -> std::optional<Json> {
    if (op == "requestPermission") return Json::parse(R"({"state":"connected","deviceId":"d","permissions":{}})");
    return std::nullopt;
  };
  coordinator->requestPermission("automation");
  executor.runUntilIdle();
  EXPECT_EQ(runtime.count("requestPermission"), 1);
  EXPECT_EQ(desktop->requested.size(), 1u);
  EXPECT_EQ(std::get<ComputerSetup::Connected>(setup().state).error, std::nullopt);
}

// The page bridge over this coordinator, in a fake view on the app's origin:
// what the page's OrvanesTandemry calls get back.
class CoordinatorPage {
 public:
  explicit CoordinatorPage(TandemryCoordinator& coordinator, VirtualExecutor& executor)
      : executor_(executor), bridge_(std::make_shared<TandemryWebBridge>(origin(), coordinator)) {
    TandemryDiagnostics::setLoggerForTesting(log_);
    platform::WebViewConfiguration configuration;
    configuration.userContentController = content_;
    view_ = std::make_shared<platform::FakeWebView>(configuration, nullptr);
    content_->addScriptMessageHandler(bridge_, "tandemry");
    bridge_->attach(view_);
    view_->setURL("https://app.orvanes.test/chat");
    bridge_->started(1);
    bridge_->committed(1);
  }
  ~CoordinatorPage() { TandemryDiagnostics::setLoggerForTesting(nullptr); }
  CoordinatorPage(const CoordinatorPage&) = delete;
  CoordinatorPage& operator=(const CoordinatorPage&) = delete;

  // The reply's value, or {"error": code}.
  Json call(const std::string& operation, Json params = Json::object()) {
    Json body{{"version", 1},
              {"documentId", "6f1c2a4e-8d3b-4c5a-9e7f-0a1b2c3d4e5f"},
              {"operation", operation},
              {"params", std::move(params)}};
    auto answer = content_->post("tandemry", body, {true, {"https", "app.orvanes.test", 0}}, view_.get());
    executor_.runUntilIdle();
    if (!answer->answered) return Json{{"error", "unanswered"}};
    if (answer->error) return Json{{"error", *answer->error}};
    return answer->value.value_or(Json());
  }

 private:
  static WebOrigin origin() { return *WebOrigin::from(Url::parse("https://app.orvanes.test")); }
  VirtualExecutor& executor_;
  std::shared_ptr<platform::FakeLogger> log_ = std::make_shared<platform::FakeLogger>();
  std::shared_ptr<platform::FakeUserContentController> content_ =
      std::make_shared<platform::FakeUserContentController>();
  std::shared_ptr<platform::FakeWebView> view_;
  std::shared_ptr<TandemryWebBridge> bridge_;
};

// On GNOME the page's statuses carry the desktop's rows, as the onboarding's
// do; the other rows and everything else are the service's.
TEST_F(CoordinatorTest, ThePageReadsTheRowsTheDesktopAnswersAsTheOnboardingDoes) {
  desktop = std::make_shared<FakeDesktopPermissions>();
  desktop->values = {{"accessibility", "unknown"}, {"screen_recording", "granted"}};
  make();
  attach();
  defaults.setBool("TandemrySetup.u1", true);
  CoordinatorPage page(*coordinator, executor);
  const Json service = Json::parse(R"({"state":"connected","deviceId":"d","permissions":)"
                                   R"({"accessibility":"granted","screen_recording":"denied","automation":"granted"}})");
  runtime.answer = [&](const std::string& op, const Json&) -> std::optional<Json> {
    if (op == "status" || op == "requestPermission" || op == "disconnect") return service;
    return std::nullopt;
  };
  auto rows = [&] { return std::get<ComputerSetup::Connected>(setup().state).permissions; };

  // Before the account is verified the page gets no service status, yet the
  // desktop's rows already stand.
  EXPECT_EQ(page.call("status"),
            Json::parse(R"({"state":"disconnected","online":false,)"
                        R"("permissions":{"accessibility":"unknown","screen_recording":"granted"}})"));

  verify("u1", service);
  const Json read = Json::parse(R"({"state":"connected","deviceId":"d","permissions":)"
                                R"({"accessibility":"unknown","screen_recording":"granted","automation":"granted"}})");
  EXPECT_EQ(page.call("status"), read);
  EXPECT_EQ(stringMapAt(read, "permissions"), rows());
  EXPECT_EQ(page.call("requestPermission", {{"permission", "screen_recording"}}), read);
  EXPECT_EQ(page.call("disconnect"), read);
  // What the coordinator keeps is the service's status as it came.
  EXPECT_EQ(coordinator->status(), service);

  // A row the desktop reads as not granted opens the setup, where the desktop
  // asks for it, whatever the service says; one it reads granted does not.
  page.call("requestPermission", {{"permission", "screen_recording"}});
  EXPECT_FALSE(coordinator->presented());
  page.call("requestPermission", {{"permission", "accessibility"}});
  EXPECT_TRUE(coordinator->presented());

  // The desktop's value is read at each answer.
  desktop->values["accessibility"] = "granted";
  EXPECT_EQ(page.call("status")["permissions"]["accessibility"], "granted");
  EXPECT_EQ(rows().at("accessibility"), "granted");
}

// "Keyboard and mouse" includes the desktop's accessibility setting where the
// session has an accessibility bus: the row reads granted only while it is on,
// whoever answers the row (the service, or the desktop on GNOME), and only a
// granted row is changed by it.
TEST_F(CoordinatorTest, KeyboardAndMouseIsGrantedOnlyWhileTheAccessibilitySettingIsOn) {
  struct Case {
    std::optional<bool> setting;
    const char* given;
    const char* shown;
  };
  const Case cases[] = {
      {std::nullopt, "granted", "granted"}, {true, "granted", "granted"}, {false, "granted", "unknown"},
      {false, "denied", "denied"},          {false, "unsupported", "unsupported"}, {true, "unknown", "unknown"},
  };
  for (bool fromDesktop : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(fromDesktop ? "desktop " : "service ") + c.given + " setting " +
                   (c.setting ? (*c.setting ? "on" : "off") : "none"));
      desktop = fromDesktop ? std::make_shared<FakeDesktopPermissions>() : nullptr;
      if (desktop) desktop->values = {{"accessibility", c.given}};
      setting->value = c.setting;
      make();
      Json permissions = {{"accessibility", fromDesktop ? "denied" : c.given}, {"screen_recording", "granted"}};
      verify("u1", Json{{"state", "connected"}, {"deviceId", "d"}, {"permissions", permissions}});
      auto rows = std::get<ComputerSetup::Connected>(setup().state).permissions;
      EXPECT_EQ(rows["accessibility"], c.shown);
      EXPECT_EQ(rows["screen_recording"], "granted");
    }
  }
  // A status without the row gains none.
  desktop = nullptr;
  setting->value = false;
  make();
  EXPECT_EQ(coordinator->withDesktopPermissions(Json::parse(R"({"state":"error"})")), Json::parse(R"({"state":"error"})"));
  EXPECT_EQ(coordinator->withDesktopPermissions(Json::parse(R"({"permissions":{}})")), Json::parse(R"({"permissions":{}})"));
}

// The person's "Allow" on the row turns the setting on before the row's own
// request; a bus that does not take it is said and nothing else is asked. Where
// it is on already, or there is no bus, the request goes as before, and the
// other rows never touch it.
TEST_F(CoordinatorTest, AllowTurnsTheAccessibilitySettingOnFirst) {
  const Json granted = Json::parse(R"({"state":"connected","deviceId":"d","permissions":)"
                                   R"({"accessibility":"granted","screen_recording":"granted"}})");
  runtime.answer = [&](const std::string& op, const Json&) -> std::optional<Json> {
    if (op == "requestPermission") return granted;
    return std::nullopt;
  };
  setting->value = false;
  setting->takes = false;
  verify("u1", granted);
  auto connected = [&] { return std::get<ComputerSetup::Connected>(setup().state); };
  coordinator->requestPermission("screen_recording");
  executor.runUntilIdle();
  EXPECT_EQ(setting->turnedOn, 0);
  EXPECT_EQ(runtime.count("requestPermission"), 1);

  coordinator->requestPermission("accessibility");
  executor.runUntilIdle();
  EXPECT_EQ(setting->turnedOn, 1);
  EXPECT_EQ(runtime.count("requestPermission"), 1);
  EXPECT_EQ(connected().error, "The desktop did not turn on its accessibility setting. Try again.");
  EXPECT_EQ(connected().permissions.at("accessibility"), "unknown");

  setting->takes = true;
  coordinator->requestPermission("accessibility");
  executor.runUntilIdle();
  EXPECT_EQ(setting->turnedOn, 2);
  EXPECT_EQ(setting->value, true);
  EXPECT_EQ(runtime.count("requestPermission"), 2);
  EXPECT_EQ(connected().error, std::nullopt);
  EXPECT_EQ(connected().permissions.at("accessibility"), "granted");

  for (std::optional<bool> value : {std::optional<bool>(true), std::optional<bool>()}) {
    setting->value = value;
    coordinator->requestPermission("accessibility");
    executor.runUntilIdle();
  }
  EXPECT_EQ(setting->turnedOn, 2);
  EXPECT_EQ(runtime.count("requestPermission"), 4);

  // The page asking for the row is not the person's Allow: the setting stays
  // off, and the setup opens for the person to choose.
  setting->value = false;
  make();
  attach();
  defaults.setBool("TandemrySetup.u1", true);
  CoordinatorPage page(*coordinator, executor);
  verify("u1", granted);
  ASSERT_FALSE(coordinator->presented());
  Json asked = page.call("requestPermission", {{"permission", "accessibility"}});
  EXPECT_EQ(asked["permissions"]["accessibility"], "unknown") << asked;
  EXPECT_EQ(setting->turnedOn, 2);
  EXPECT_EQ(setting->value, false);
  EXPECT_TRUE(coordinator->presented());
}

// Where the desktop answers no row (X11, sway) the page gets the service's
// statuses unchanged, a status without permissions included.
TEST_F(CoordinatorTest, WhereTheDesktopAnswersNoRowThePageGetsTheServicesStatus) {
  desktop = std::make_shared<FakeDesktopPermissions>();
  make();
  CoordinatorPage page(*coordinator, executor);
  EXPECT_EQ(page.call("status"), Json::parse(R"({"state":"disconnected","online":false,"permissions":{}})"));
  verify("u1");
  for (const char* status : {R"({"state":"connected","deviceId":"d","permissions":{"accessibility":"denied"}})",
                             R"({"state":"error"})"}) {
    SCOPED_TRACE(status);
    runtime.answer = [&](const std::string&, const Json&) -> std::optional<Json> { return Json::parse(status); };
    EXPECT_EQ(page.call("status"), Json::parse(status));
  }
}

TEST_F(CoordinatorTest, ShutdownEndsTheDesktopsRequestsThatWaitForThePerson) {
  desktop = std::make_shared<FakeDesktopPermissions>();
  desktop->values = {{"accessibility", "unknown"}, {"screen_recording", "unknown"}};
  desktop->hold = true;
  make();
  verify("u1", Json::parse(R"({"state":"connected","deviceId":"d","permissions":)"
                           R"({"accessibility":"denied","screen_recording":"denied"}})"));
  coordinator->requestPermission("accessibility");
  coordinator->requestPermission("screen_recording");
  executor.runUntilIdle();
  EXPECT_EQ(desktop->requested, (std::vector<std::string>{"accessibility", "screen_recording"}));
  EXPECT_EQ(desktop->cancelled, 0);
  start(coordinator->shutdown());
  executor.runUntilIdle();
  EXPECT_EQ(desktop->cancelled, 2);
  EXPECT_EQ(desktop->value("screen_recording"), "unknown");
}

// The recovery links open the desktop's settings for the permission, never a
// file manager at the app's programs; a desktop without them says what to do.
TEST_F(CoordinatorTest, ThePermissionLinksOpenTheDesktopsSettings) {
  verify();
  coordinator->revealPermissionApp("accessibility");
  coordinator->revealPermissionApp("screen_recording");
  coordinator->revealPermissionApp("full_disk_access");
  EXPECT_EQ(opened, (std::vector<std::string>{"accessibility", "screen_recording"}));
  EXPECT_FALSE(std::get<ComputerSetup::Ready>(setup().state).error);
  settingsOpen = false;
  coordinator->revealPermissionApp("screen_recording");
  EXPECT_EQ(std::get<ComputerSetup::Ready>(setup().state).error,
            "This desktop has no settings for this permission. Choose Allow and answer what the desktop asks.");
}

TEST_F(CoordinatorTest, RetryAsksThePageAndTimesOut) {
  make(std::nullopt, 0);
  attach();
  EXPECT_FALSE(coordinator->retryVerification());
  coordinator->verificationPending(std::string("u1"));
  coordinator->accountVerificationUnavailable(std::string("u1"));
  std::function<void(ScriptResult)> late;
  webView->asyncScripts = [&](const std::string& body, std::function<void(ScriptResult)> done) {
    EXPECT_EQ(body, TandemryCoordinator::kRefreshHook);
    late = std::move(done);
  };
  auto handle = coordinator->retryVerification();
  ASSERT_TRUE(handle);
  EXPECT_EQ(setup(), ComputerSetup{ComputerSetup::Checking{}});
  executor.advance(1ms);
  executor.runUntilIdle();
  EXPECT_TRUE(handle->done());
  EXPECT_EQ(setup(), ComputerSetup{ComputerSetup::VerificationUnavailable{}});
  late(ScriptResult{Json(true), std::nullopt});  // after the time-out: nothing
  executor.runUntilIdle();
  EXPECT_EQ(setup(), ComputerSetup{ComputerSetup::VerificationUnavailable{}});
}

TEST_F(CoordinatorTest, ShutdownCancelsStopsThePollAndShutsTheClientDown) {
  attach();
  defaults.setBool("TandemrySetup.u1", true);
  verify();
  runtime.answer = [](const std::string&, const Json&) { return Json::object(); };
  coordinator->showSetup();
  coordinator->began("a1");
  auto done = start(coordinator->shutdown());
  EXPECT_TRUE(done.done());
  EXPECT_EQ(clientShutdowns, 1);
  EXPECT_EQ(runtime.count("cancelConnect"), 1);
  int statuses = runtime.count("status");
  executor.advance(10s);
  EXPECT_EQ(runtime.count("status"), statuses);
}

TEST_F(CoordinatorTest, ThePollNeverStartsAgainAfterShutdown) {
  attach();
  defaults.setBool("TandemrySetup.u1", true);
  verify();
  runtime.answer = [](const std::string&, const Json&) { return Json::object(); };
  start(coordinator->shutdown());
  // The page or a permission reply can still show the setup while the app quits.
  ASSERT_TRUE(coordinator->showSetup());
  executor.runUntilIdle();
  int statuses = runtime.count("status");
  executor.advance(10s);
  EXPECT_EQ(runtime.count("status"), statuses);
  EXPECT_EQ(executor.pendingTimers(), 0u);
}

// Each operation takes its revisions when it is asked for, not when its task
// begins: an account change in between makes its result stale.
TEST_F(CoordinatorTest, RevisionsAreTakenAtTheCall) {
  const Json connected = Json::parse(R"({"state":"connected","deviceId":"d","permissions":{}})");
  attach();
  defaults.setBool("TandemrySetup.u1", true);
  verify();

  // The status poll: the reply to a status asked before the update is dropped.
  ASSERT_TRUE(coordinator->showSetup());
  coordinator->accountUpdated(verifiedAccount("u1"), Json::object(), std::string("u1"));
  executor.runUntilIdle();
  answerAll(connected);
  EXPECT_TRUE(coordinator->status().empty());
  coordinator->closeSetup();

  // Disconnect: asked before the update, it sends nothing.
  runtime.answer = [&](const std::string&, const Json&) { return connected; };
  coordinator->disconnect();
  coordinator->accountUpdated(verifiedAccount("u1"), Json::object(), std::string("u1"));
  executor.runUntilIdle();
  EXPECT_EQ(runtime.count("disconnect"), 0);

  // A permission request asked before a new attempt: its reply is dropped.
  coordinator->completed(Json::object());
  coordinator->requestPermission("automation");
  coordinator->cancelConnect();
  executor.runUntilIdle();
  EXPECT_EQ(runtime.count("requestPermission"), 1);
  EXPECT_TRUE(coordinator->status().empty());

  // A retry asked before the page's document went away: its failure does not
  // mark the account unavailable.
  coordinator->accountVerificationUnavailable(std::string("u1"));
  std::function<void(ScriptResult)> refreshed;
  webView->asyncScripts = [&](const std::string&, std::function<void(ScriptResult)> done) {
    refreshed = std::move(done);
  };
  auto retry = coordinator->retryVerification();
  ASSERT_TRUE(retry);
  coordinator->documentInvalidated();
  executor.runUntilIdle();
  ASSERT_TRUE(refreshed);
  refreshed(ScriptResult{Json(false), std::nullopt});
  executor.runUntilIdle();
  EXPECT_TRUE(retry->done());
  EXPECT_EQ(setup(), ComputerSetup{ComputerSetup::Checking{}});
}

TEST_F(CoordinatorTest, TheUserNoticesAreTheSystemsSentences) {
  attach();
  defaults.setBool("TandemrySetup.u1", true);
  verify("u1", Json::parse(R"({"state":"error"})"));
  EXPECT_EQ(std::get<ComputerSetup::Ready>(setup().state).error, "The computer connection is unavailable. Try again.");
}

// ---- Sheets and the working folder ----

TEST_F(CoordinatorTest, ConsentToConnect) {
  attach();
  defaults.setBool("TandemrySetup.u1", true);
  auto refused = start(coordinator->authorizeConnect("u1"));
  EXPECT_FALSE(refused.get());  // not verified
  verify();
  webView->scriptResult = {Json(true), std::nullopt};
  coordinator->connect();  // the native button counts once
  executor.runUntilIdle();
  EXPECT_TRUE(start(coordinator->authorizeConnect("u1")).get());
  EXPECT_TRUE(window->sheetsShown.empty());

  struct Case {
    int response;
    bool accepted;
  };
  for (auto k : {Case{0, true}, Case{1, false}, Case{platform::kAlertEndedFromCode, false}}) {
    auto h = start(coordinator->authorizeConnect("u1"));
    ASSERT_TRUE(window->sheet);
    EXPECT_EQ(window->sheet->messageText, "Connect this computer?");
    EXPECT_EQ(window->sheet->informativeText,
              "Stays connected when you quit Velmiro. Your new private chats can use this computer.");
    EXPECT_EQ(window->sheet->buttons, (std::vector<std::string>{"Connect", "Cancel"}));
    EXPECT_EQ(window->sheet->escapeButton, 1);  // Escape and closing decline
    window->answerSheet(k.response);
    executor.runUntilIdle();
    EXPECT_EQ(h.get(), k.accepted) << k.response;
  }
  // "Connect" after the attempt was cancelled.
  auto h = start(coordinator->authorizeConnect("u1"));
  coordinator->cancelConnect();
  window->answerSheet(0);
  executor.runUntilIdle();
  EXPECT_FALSE(h.get());
  // Another sheet attached: no second sheet, the setup is shown.
  auto first = start(coordinator->authorizeConnect("u1"));
  auto second = start(coordinator->authorizeConnect("u1"));
  EXPECT_FALSE(second.get());
  EXPECT_TRUE(coordinator->presented());
  window->answerSheet(1);
  executor.runUntilIdle();
}

TEST_F(CoordinatorTest, AnAccountChangeEndsTheConsentSheetAsDeclined) {
  attach();
  defaults.setBool("TandemrySetup.u1", true);
  verify();
  auto h = start(coordinator->authorizePersonalLogin("u1", "codex"));
  ASSERT_TRUE(window->sheet);
  EXPECT_EQ(window->sheet->messageText, "Sign in with ChatGPT?");
  coordinator->verificationPending(std::string("u1"));
  executor.runUntilIdle();
  EXPECT_FALSE(window->sheet);
  ASSERT_TRUE(h.done());
  EXPECT_EQ(failure(h.error()), "account_unverified");
}

TEST_F(CoordinatorTest, AgentSignInConsent) {
  attach();
  defaults.setBool("TandemrySetup.u1", true);
  auto unverified = start(coordinator->authorizePersonalLogin("u1", "codex"));
  EXPECT_EQ(failure(unverified.error()), "account_unverified");
  verify();
  for (const char* agent : {"Codex", "CLAUDE", "gemini", ""}) {
    auto h = start(coordinator->authorizePersonalLogin("u1", agent));
    EXPECT_EQ(failure(h.error()), "invalid_request") << agent;
  }
  auto claude = start(coordinator->authorizePersonalLogin("u1", "claude"));
  ASSERT_TRUE(window->sheet);
  EXPECT_EQ(window->sheet->messageText, "Sign in with Claude?");
  EXPECT_EQ(window->sheet->informativeText,
            "Opens Claude Code\u2019s official sign-in in Terminal. Your credentials are managed by Claude Code.");
  auto busy = start(coordinator->authorizePersonalLogin("u1", "codex"));
  EXPECT_EQ(failure(busy.error()), "busy");
  window->answerSheet(0);
  executor.runUntilIdle();
  EXPECT_TRUE(claude.get());
  auto cancelled = start(coordinator->authorizePersonalLogin("u1", "codex"));
  EXPECT_EQ(window->sheet->informativeText, "Opens Codex\u2019s official sign-in. Your credentials are managed by Codex.");
  window->answerSheet(1);
  executor.runUntilIdle();
  EXPECT_FALSE(cancelled.get());
  EXPECT_THROW(coordinator->verifyPersonalAccount("u2"), TandemryError);
  EXPECT_NO_THROW(coordinator->verifyPersonalAccount("u1"));
}

TEST_F(CoordinatorTest, WorkingFolderThroughThePanel) {
  attach();
  defaults.setBool("TandemrySetup.u1", true);
  auto wrong = start(coordinator->selectWorkspace("u1"));
  EXPECT_EQ(failure(wrong.error()), "account_unverified");
  coordinator->accountVerificationUnavailable(std::string("u1"));
  coordinator->accountUpdated(Json{{"userId", "u1"}, {"verified", false}}, Json::object(), std::string("u1"));
  auto settledUnverified = start(coordinator->selectWorkspace("u1"));
  EXPECT_EQ(failure(settledUnverified.error()), "account_unverified");
  verify();

  auto dir = std::filesystem::temp_directory_path() / ("coordinator-folder-" + Uuid::random().str());
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  auto h = start(coordinator->selectWorkspace("u1"));
  ASSERT_TRUE(window->folderPanel);
  EXPECT_EQ(window->folderPanel->title, "Choose a working folder");
  EXPECT_EQ(window->folderPanel->acceptLabel, "Choose");
  auto busy = start(coordinator->selectWorkspace("u1"));
  EXPECT_EQ(failure(busy.error()), "busy");
  window->answerFolderPanel((dir / "link").string());
  executor.runUntilIdle();
  auto chosen = h.get();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, (Json{{"path", std::filesystem::canonical(dir / "real").string()}, {"name", "real"}}));

  auto none = start(coordinator->selectWorkspace("u1"));
  window->answerFolderPanel(std::nullopt);
  executor.runUntilIdle();
  EXPECT_EQ(none.get(), std::nullopt);

  auto changed = start(coordinator->selectWorkspace("u1"));
  verify("u2");
  EXPECT_FALSE(window->folderPanel);
  ASSERT_TRUE(changed.done());
  EXPECT_EQ(failure(changed.error()), "cancelled");
  std::filesystem::remove_all(dir);
}

TEST_F(CoordinatorTest, AFolderSelectionWaitsForAPendingVerification) {
  make([]() -> Task<std::optional<std::string>> { co_return std::string("/"); });
  attach();
  defaults.setBool("TandemrySetup.u1", true);
  verify();
  coordinator->verificationPending(std::string("u1"));
  auto waits = start(coordinator->selectWorkspace("u1"));
  EXPECT_FALSE(waits.done());
  executor.advance(29s);
  EXPECT_FALSE(waits.done());
  executor.advance(1s);
  executor.runUntilIdle();
  ASSERT_TRUE(waits.done());
  EXPECT_EQ(failure(waits.error()), "cancelled");

  coordinator->verificationPending(std::string("u1"));
  auto settles = start(coordinator->selectWorkspace("u1"));
  verify();
  ASSERT_TRUE(settles.done());
  EXPECT_EQ(settles.get(), (Json{{"path", "/"}, {"name", "/"}}));
}

}  // namespace
}  // namespace velmiro
