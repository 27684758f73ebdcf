#include "app/session/desktop_auth_coordinator.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/app_registry/testing/fake_application_registry.h"
#include "platform/http/testing/local_http_server.h"
#include "platform/pasteboard/testing/fake_pasteboard.h"
#include "platform/web/testing/fake_web.h"
#include "shared/mac_app_error.h"

namespace velmiro {
namespace {

using namespace std::chrono_literals;
using platform::HttpCookie;
using platform::LocalHttpServer;
using State = DesktopAuthCoordinator::State;

constexpr const char* kConsumePath = "/api/better-auth/desktop/consume";
const std::string kCode = "one-time_code_0123456789";

struct RecordingPresenter final : DesktopAuthPresenter {
  void showDesktopAuth(const DesktopAuthStatus& status, bool front) override {
    calls.push_back(front ? "show front" : "show");
    last = status;
  }
  void hideDesktopAuth(bool signedIn) override { calls.push_back(signedIn ? "hide signed in" : "hide"); }
  std::vector<std::string> calls;
  DesktopAuthStatus last;
};

bool isPhase(const DesktopAuthStatus& s, const DesktopAuthStatus::Phase& p) { return s.phase == p; }

class Coordinator : public ::testing::Test {
 protected:
  Coordinator() {
    registry.all = {"/apps/firefox.desktop", "/apps/other.desktop"};
    registry.defaultApp = "/apps/firefox.desktop";
    registry.apps["/apps/firefox.desktop"] = {"firefox", "Firefox"};
    registry.apps["/apps/other.desktop"] = {"other", "Other"};
    platform::WebViewConfiguration config;
    config.userContentController = web.makeUserContentController();
    view = std::static_pointer_cast<platform::FakeWebView>(web.makeWebView(config));
    view->setURL(server.url("/").str());
    store = web.cookieStore;
    DesktopAuthCoordinator::Services services;
    services.registry = &registry;
    services.ownIdentifier = "com.orvanesinc.orvanes-inc";
    services.pasteboard = &pasteboard;
    auth = DesktopAuthCoordinator::make(
        DesktopAuthPolicy::forHome(server.url("/")), view, [this] {
          ++parentChecks;
          return parentExists;
        }, [this] { ++willBegin; },
        [this](const Url& url) {
          navigated.push_back(url.str());
          calls().push_back("navigate");
        },
        services);
    auth->presenter = &presenter;
    answerConsume(R"({"returnTo":"/after"})", "better-auth.session_token=new-session; Path=/; HttpOnly; Max-Age=3600");
  }

  std::vector<std::string>& calls() { return presenter.calls; }

  void answerConsume(std::string body, std::string cookie, int status = 200) {
    server.on(kConsumePath, [body, cookie, status](const LocalHttpServer::Request&) {
      LocalHttpServer::Reply reply;
      reply.status = status;
      reply.headers = {{"Content-Type", "application/json"}, {"Set-Cookie", cookie}};
      reply.body = body;
      return reply;
    });
  }

  std::string callback(const std::string& query) {
    return "inc.orvanes.macos://auth/callback?" + query + "&state=" + auth->attempt()->state();
  }
  bool receiveCode() { return auth->receive(*Url::parse(callback("code=" + kCode))); }
  // Runs until the exchange (real HTTP on 127.0.0.1) has come to rest.
  void settle() {
    executor.runUntil([&] { return auth->state() != State::waiting || server.requestsTo(kConsumePath) > 0; });
    executor.runUntil([&] {
      executor.runUntilIdle();
      return auth->state() == State::signedIn || auth->state() == State::error || auth->state() == State::cancelled;
    }, 3s);
    executor.runUntilIdle();
  }

  VirtualExecutor executor;
  LocalHttpServer server;
  platform::FakeApplicationRegistry registry;
  platform::FakePasteboard pasteboard;
  platform::FakeWebPlatform web;
  std::shared_ptr<platform::FakeWebView> view;
  std::shared_ptr<platform::FakeHttpCookieStore> store;
  RecordingPresenter presenter;
  bool parentExists = true;
  int parentChecks = 0;
  int willBegin = 0;
  std::vector<std::string> navigated;
  std::shared_ptr<DesktopAuthCoordinator> auth;
};

TEST_F(Coordinator, BeginStartsOrReshowsAnAttemptAndRefusesABadDestination) {
  EXPECT_EQ(auth->state(), State::idle);
  auth->begin("/chat");
  EXPECT_EQ(auth->state(), State::ready);
  EXPECT_EQ(willBegin, 1);
  EXPECT_EQ(calls(), (std::vector<std::string>{"show front"}));
  ASSERT_EQ(presenter.last.browsers.size(), 2u);
  EXPECT_EQ(presenter.last.browsers[0].name, "Firefox");
  EXPECT_TRUE(presenter.last.browsers[0].isDefault);
  EXPECT_TRUE(isPhase(presenter.last, DesktopAuthStatus::Ready{}));
  Uuid first = auth->attempt()->id();
  std::string firstCallback = callback("code=" + kCode);

  // The same path keeps the attempt and only brings the step forward.
  auth->begin("/chat");
  EXPECT_EQ(auth->attempt()->id(), first);
  EXPECT_EQ(willBegin, 1);
  EXPECT_EQ(calls().back(), "show front");

  // A refused path throws the sentence and changes nothing.
  try {
    auth->begin("https://elsewhere.example/x");
    ADD_FAILURE() << "accepted";
  } catch (const MacAppError& e) {
    EXPECT_EQ(e.errorDescription(), "The sign-in destination is invalid.");
  }
  EXPECT_EQ(auth->attempt()->id(), first);

  // Another path starts over; the old attempt's callback is no longer taken.
  auth->begin("/other");
  EXPECT_NE(auth->attempt()->id(), first);
  EXPECT_EQ(willBegin, 2);
  EXPECT_FALSE(auth->receive(*Url::parse(firstCallback)));
  EXPECT_EQ(auth->returnTo(), "/other");
}

TEST_F(Coordinator, BrowsersLinksAndNotes) {
  auth->begin("/");
  auth->openBrowser(2);
  auth->openBrowser(-1);
  EXPECT_EQ(auth->state(), State::ready);

  auth->copyLink();
  EXPECT_EQ(pasteboard.text, auth->policy().browserURL(*auth->attempt()).str());
  EXPECT_EQ(pasteboard.clears, 1);
  EXPECT_EQ(auth->state(), State::waiting);
  EXPECT_EQ(presenter.last.note, "Link copied. Open it in a browser on this computer.");
  EXPECT_FALSE(presenter.last.noteIsError);
  EXPECT_TRUE(isPhase(presenter.last, DesktopAuthStatus::Waiting{}));

  auth->openBrowser(1);
  EXPECT_EQ(presenter.last.note, std::nullopt);
  EXPECT_EQ(presenter.last.selected, 1);
  executor.runUntilIdle();
  ASSERT_EQ(registry.opened.size(), 1u);
  EXPECT_EQ(registry.opened[0].first, auth->policy().browserURL(*auth->attempt()));
  EXPECT_EQ(registry.opened[0].second, "/apps/other.desktop");

  // A browser that cannot open leaves an error note and a usable attempt.
  registry.openError = "no such program";
  auth->signIn(0);
  executor.runUntilIdle();
  EXPECT_EQ(presenter.last.note, "The browser could not open. Choose another browser or copy the link.");
  EXPECT_TRUE(presenter.last.noteIsError);
  EXPECT_EQ(auth->state(), State::waiting);
  EXPECT_TRUE(auth->attempt());

  // Without an attempt nothing opens and nothing is copied.
  auth->cancel();
  auth->openBrowser(0);
  auth->copyLink();
  EXPECT_EQ(auth->state(), State::cancelled);
  EXPECT_EQ(pasteboard.clears, 1);
}

TEST_F(Coordinator, ExpiresAfterSixHundredSecondsAndStartsAgainWithTheSamePath) {
  auth->signIn(0);
  auth->cancel();
  EXPECT_EQ(auth->state(), State::cancelled);
  auth->copySignInLink();  // after a cancellation a new attempt starts with "/"
  EXPECT_EQ(auth->returnTo(), "/");
  auth->begin("/later");
  executor.advance(599s);
  EXPECT_EQ(auth->state(), State::ready);
  executor.advance(1s);
  EXPECT_EQ(auth->state(), State::expired);
  EXPECT_FALSE(auth->attempt());
  EXPECT_EQ(presenter.last.phase, DesktopAuthStatus::Phase(DesktopAuthStatus::Failed{
                                      "The sign-in link expired. Start again to continue."}));
  auth->signIn(0);
  EXPECT_EQ(auth->returnTo(), "/later");
  EXPECT_EQ(auth->state(), State::waiting);
}

TEST_F(Coordinator, ACodeCallbackSignsInReplacingTheOldSessionCookie) {
  HttpCookie old{"better-auth.session_token", "old-session", "127.0.0.1", "/"};
  HttpCookie unrelated{"theme", "dark", "127.0.0.1", "/"};
  store->cookies = {old, unrelated};
  auth->begin("/");
  EXPECT_FALSE(auth->receive(*Url::parse("inc.orvanes.macos://auth/callback?code=" + kCode + "&state=forged")));
  ASSERT_TRUE(receiveCode());
  EXPECT_EQ(auth->state(), State::waiting);
  EXPECT_TRUE(isPhase(presenter.last, DesktopAuthStatus::SigningIn{}));
  EXPECT_FALSE(receiveCode());  // a second code while the exchange runs
  settle();
  EXPECT_EQ(auth->state(), State::signedIn);
  EXPECT_FALSE(auth->attempt());
  ASSERT_EQ(store->cookies.size(), 2u);
  EXPECT_EQ(store->cookies[0], unrelated);
  EXPECT_EQ(store->cookies[1].value, "new-session");
  EXPECT_EQ(store->journal, (std::vector<std::string>{"read", "delete better-auth.session_token=old-session 127.0.0.1 /",
                                                      "set better-auth.session_token=new-session 127.0.0.1 /", "read"}));
  EXPECT_EQ(navigated, (std::vector<std::string>{server.url("/after").str()}));
  // Hidden before the view goes to the return page; the finishing step was published.
  ASSERT_GE(calls().size(), 3u);
  EXPECT_EQ(std::vector<std::string>(calls().end() - 2, calls().end()),
            (std::vector<std::string>{"hide signed in", "navigate"}));
  EXPECT_EQ(auth->cancel(), State::cancelled);  // signedIn becomes cancelled
}

TEST_F(Coordinator, InstallationRestoresTheOldFamilyWhenTheReadBackIsNotExactlyTheNewCookie) {
  HttpCookie old{"better-auth.session_token", "old-session", "127.0.0.1", "/"};
  HttpCookie oldData{"better-auth.session_data", "d", "127.0.0.1", "/"};
  struct Case {
    const char* what;
    std::function<void(platform::FakeHttpCookieStore&)> meddle;
    bool scriptOtherValue;
  } cases[] = {
      {"a family cookie slipped in after the write",
       [](platform::FakeHttpCookieStore& s) {
         if (!s.journal.empty() && s.journal.back().rfind("set better-auth.session_token=new", 0) == 0) {
           s.put({"better-auth.dont_remember", "1", "127.0.0.1", "/"});
         }
       },
       false},
      {"the read-back holds another value", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store->cookies = {old, oldData};
    store->journal.clear();
    store->afterWrite = c.meddle;
    auth->begin("/");
    ASSERT_TRUE(receiveCode());
    if (c.scriptOtherValue) {
      store->scriptedReads = {{old, oldData}, {{"better-auth.session_token", "other", "127.0.0.1", "/"}}};
    }
    settle();
    store->afterWrite = nullptr;
    EXPECT_EQ(auth->state(), State::error);
    EXPECT_FALSE(auth->attempt());
    EXPECT_EQ(presenter.last.phase,
              DesktopAuthStatus::Phase(DesktopAuthStatus::Failed{"Sign-in could not finish. Try once more."}));
    EXPECT_TRUE(navigated.empty());
    // The old family is back, exactly as read, and nothing else of it.
    std::vector<HttpCookie> family;
    for (const auto& k : store->cookies) {
      if (auth->policy().isAuthCookie(k)) family.push_back(k);
    }
    EXPECT_EQ(family, (std::vector<HttpCookie>{old, oldData})) << ::testing::PrintToString(store->journal);
  }
}

TEST_F(Coordinator, NothingToDeleteAndFailuresBeforeFinishing) {
  // Nothing to delete: success needs exactly the new cookie.
  auth->begin("/");
  ASSERT_TRUE(receiveCode());
  settle();
  EXPECT_EQ(auth->state(), State::signedIn);
  EXPECT_EQ(store->journal, (std::vector<std::string>{"read", "set better-auth.session_token=new-session 127.0.0.1 /", "read"}));

  // A refused exchange: error, no cookie touched.
  store->journal.clear();
  answerConsume("{}", "x=1", 500);
  auth->signIn(0);
  ASSERT_TRUE(receiveCode());
  settle();
  EXPECT_EQ(auth->state(), State::error);
  EXPECT_TRUE(store->journal.empty());

  // The window gone before the installation: a silent end, still signing in.
  answerConsume(R"({"returnTo":"/after"})", "better-auth.session_token=new2; Path=/; HttpOnly; Max-Age=3600");
  parentExists = false;
  auth->signIn(0);
  EXPECT_EQ(auth->returnTo(), "/");
  ASSERT_TRUE(receiveCode());
  int checks = parentChecks;
  ASSERT_TRUE(executor.runUntil([&] { return parentChecks > checks; }));
  executor.runUntilIdle();
  EXPECT_EQ(auth->state(), State::waiting);
  EXPECT_TRUE(isPhase(auth->status(), DesktopAuthStatus::SigningIn{}));
  EXPECT_TRUE(store->journal.empty());
}

TEST_F(Coordinator, CancellationsDocumentChangesAndQuitting) {
  // A "cancelled" callback cancels and hides.
  auth->begin("/");
  ASSERT_TRUE(auth->receive(*Url::parse(callback("error=cancelled"))));
  EXPECT_EQ(auth->state(), State::cancelled);
  EXPECT_EQ(calls().back(), "hide");

  // A document change cancels a live attempt and hides; without one it does nothing.
  auth->begin("/");
  auth->documentInvalidated();
  EXPECT_EQ(auth->state(), State::cancelled);
  EXPECT_EQ(calls().back(), "hide");
  auth->documentInvalidated();
  EXPECT_EQ(auth->state(), State::cancelled);

  // begin during an exchange cancels it and starts over.
  auth->begin("/");
  ASSERT_TRUE(receiveCode());
  auth->begin("/");
  EXPECT_EQ(auth->state(), State::ready);
  settle();
  EXPECT_EQ(auth->state(), State::ready);
  EXPECT_TRUE(store->cookies.empty());

  // Quitting outside finishing cancels without hiding; afterwards nothing starts.
  std::size_t shown = calls().size();
  auto quit = spawn(auth->prepareForTermination());
  executor.runUntilIdle();
  EXPECT_TRUE(quit.done());
  EXPECT_EQ(auth->state(), State::cancelled);
  EXPECT_EQ(calls().size(), shown);
  auth->begin("/");
  EXPECT_EQ(auth->state(), State::cancelled);
}

TEST_F(Coordinator, FinishingIsNeverInterruptedAndQuittingWaitsForIt) {
  store->delay = 1s;  // every cookie call takes a second of virtual time
  auth->begin("/");
  executor.advance(598s);  // finishing begins at 599 s and ends past the 600 s expiry
  ASSERT_TRUE(receiveCode());
  executor.runUntil([&] { return store->journal.size() == 1; });
  executor.advance(1s);  // the first read ends: finishing
  executor.runUntilIdle();
  ASSERT_EQ(auth->state(), State::finishing);
  EXPECT_TRUE(auth->isFinishing());
  std::size_t shown = calls().size();
  EXPECT_EQ(auth->cancel(), State::finishing);
  auth->cancelSignIn();
  auth->documentInvalidated();
  auth->begin("/x");
  auth->copySignInLink();
  EXPECT_EQ(auth->state(), State::finishing);
  EXPECT_EQ(calls().size(), shown);
  EXPECT_FALSE(pasteboard.text);
  auto quit = spawn(auth->prepareForTermination());
  executor.runUntilIdle();
  EXPECT_FALSE(quit.done());
  executor.advanceUntil([&] { return quit.done(); });
  EXPECT_EQ(auth->state(), State::signedIn);
}

TEST_F(Coordinator, TheExpiryDuringTheExchangeCancelsIt) {
  server.hangOn(kConsumePath);
  auth->begin("/");
  executor.advance(590s);
  ASSERT_TRUE(receiveCode());
  executor.runUntil([&] { return server.requestsTo(kConsumePath) == 1; });
  executor.advance(10s);
  executor.runUntilIdle();
  EXPECT_EQ(auth->state(), State::expired);
  EXPECT_TRUE(store->journal.empty());
}

// ---- The page bridge on fakes -------------------------------------------------------------------

class Bridge : public Coordinator {
 protected:
  struct Answer {
    bool answered = false;
    std::optional<Json> value;
    std::optional<std::string> error;
  };
  platform::FrameInfo mainFrame() const {
    return {true, {"http", "127.0.0.1", server.port()}};
  }
  std::shared_ptr<Answer> post(Json body, std::optional<platform::FrameInfo> frame = std::nullopt,
                               platform::WebView* from = nullptr, bool run = true) {
    auto answer = std::make_shared<Answer>();
    platform::ScriptMessage m{DesktopAuthCoordinator::handlerName, std::move(body), frame ? *frame : mainFrame(),
                              from ? from : view.get()};
    auth->didReceiveScriptMessage(m, platform::ScriptReply([answer](std::optional<Json> v, std::optional<std::string> e) {
      answer->answered = true;
      answer->value = std::move(v);
      answer->error = std::move(e);
    }));
    if (run) executor.runUntilIdle();
    return answer;
  }
  Json message(const std::string& operation, Json params = Json::object()) {
    return {{"operation", operation}, {"params", params}, {"documentID", documentID}};
  }
  std::string documentID = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  void SetUp() override { view->scriptResult = platform::ScriptResult{Json(documentID), std::nullopt}; }
};

TEST_F(Bridge, EveryFailedCheckAnswersInvalidRequest) {
  auto otherView = web.makeWebView({});
  Json at4096 = message("status");
  at4096["pad"] = "";
  std::size_t base = writeJson(at4096, {true})->size();
  at4096["pad"] = std::string(4096 - base, 'x');
  Json at4097 = at4096;
  at4097["pad"] = std::string(4097 - base, 'x');
  Json slashes = at4096;
  slashes["pad"] = std::string((4096 - base) / 2, '/');  // "\/" counts two bytes each
  slashes["pad"] = slashes["pad"].get<std::string>() + "/";
  struct Case {
    const char* what;
    Json body;
    std::optional<platform::FrameInfo> frame;
    platform::WebView* from;
  } cases[] = {
      {"another web view", message("status"), std::nullopt, otherView.get()},
      {"not the main frame", message("status"), platform::FrameInfo{false, {"http", "127.0.0.1", server.port()}}, nullptr},
      {"a frame of another origin", message("status"), platform::FrameInfo{true, {"http", "localhost", server.port()}}, nullptr},
      {"a body that is no object", Json::array({1}), std::nullopt, nullptr},
      {"no operation", {{"documentID", documentID}}, std::nullopt, nullptr},
      {"an operation that is no string", {{"operation", 1}, {"documentID", documentID}}, std::nullopt, nullptr},
      {"a document identifier of 35 characters", {{"operation", "status"}, {"documentID", documentID.substr(1)}}, std::nullopt, nullptr},
      {"a document identifier of 37 characters", {{"operation", "status"}, {"documentID", documentID + "0"}}, std::nullopt, nullptr},
      {"a body of 4097 bytes", at4097, std::nullopt, nullptr},
      {"4096 bytes once slashes are escaped", slashes, std::nullopt, nullptr},
      {"an operation in another case", message("Status"), std::nullopt, nullptr},
      {"an unknown operation", message("signIn"), std::nullopt, nullptr},
      {"begin with another key", message("begin", {{"returnTo", "/"}, {"x", 1}}), std::nullopt, nullptr},
      {"begin with a number for returnTo", message("begin", {{"returnTo", 5}}), std::nullopt, nullptr},
      {"begin with a refused return path", message("begin", {{"returnTo", "//evil.example"}}), std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    auto answer = post(c.body, c.frame, c.from);
    EXPECT_TRUE(answer->answered) << c.what;
    EXPECT_EQ(answer->error, "invalid_request") << c.what;
    EXPECT_EQ(auth->state(), State::idle) << c.what;
  }
  // The page elsewhere than the web app.
  view->setURL("http://localhost:" + std::to_string(server.port()) + "/");
  EXPECT_EQ(post(message("status"))->error, "invalid_request");
  view->setURL(server.url("/").str());
  EXPECT_EQ(post(at4096)->value, (Json{{"state", "idle"}}));
  EXPECT_TRUE(calls().empty());
}

TEST_F(Bridge, OperationsAnswerTheStateAfterwards) {
  EXPECT_EQ(post(message("status"))->value, (Json{{"state", "idle"}}));
  EXPECT_EQ(post(message("begin", {{"returnTo", "/chat"}}))->value, (Json{{"state", "ready"}}));
  EXPECT_EQ(calls(), (std::vector<std::string>{"show front"}));
  EXPECT_EQ(auth->returnTo(), "/chat");
  EXPECT_EQ(post(message("cancel"))->value, (Json{{"state", "cancelled"}}));
  EXPECT_EQ(calls().back(), "hide");
  // Params that are missing or not an object start with "/".
  EXPECT_EQ(post({{"operation", "begin"}, {"documentID", documentID}})->value, (Json{{"state", "ready"}}));
  EXPECT_EQ(auth->returnTo(), "/");
  auth->cancel();
  EXPECT_EQ(post({{"operation", "begin"}, {"params", "x"}, {"documentID", documentID}})->value, (Json{{"state", "ready"}}));
}

TEST_F(Bridge, ADocumentThatChangedIsAnsweredDocumentChanged) {
  // The identifier the page holds differs.
  view->scriptResult = platform::ScriptResult{Json("AAAAAAAA-4B5A-6978-8796-A5B4C3D2E1F0"), std::nullopt};
  EXPECT_EQ(post(message("begin"))->error, "document_changed");
  view->scriptResult = platform::ScriptResult{std::nullopt, std::string("no such variable")};
  EXPECT_EQ(post(message("status"))->error, "document_changed");
  view->scriptResult = platform::ScriptResult{Json(documentID), std::nullopt};
  // A navigation starts while the request is on its way.
  auto answer = post(message("begin"), std::nullopt, nullptr, false);
  auth->documentInvalidated();
  executor.runUntilIdle();
  EXPECT_EQ(answer->error, "document_changed");
  EXPECT_EQ(auth->state(), State::idle);
  // The page left the origin while its identifier was read.
  answer = post(message("status"), std::nullopt, nullptr, false);
  view->setURL("https://elsewhere.example/");
  executor.runUntilIdle();
  EXPECT_EQ(answer->error, "document_changed");
}

TEST_F(Bridge, CancelWhileFinishingAnswersFinishingAndKeepsTheStep) {
  store->delay = 1s;
  auth->begin("/");
  ASSERT_TRUE(receiveCode());
  executor.runUntil([&] { return store->journal.size() == 1; });
  executor.advance(1s);
  executor.runUntilIdle();
  ASSERT_EQ(auth->state(), State::finishing);
  std::size_t shown = calls().size();
  EXPECT_EQ(post(message("cancel"))->value, (Json{{"state", "finishing"}}));
  EXPECT_EQ(post(message("begin"))->value, (Json{{"state", "finishing"}}));
  EXPECT_EQ(calls().size(), shown);
  executor.advanceUntil([&] { return auth->state() == State::signedIn; });
}

TEST(DesktopAuthScript, IsTheLiteralPageScriptForTheOrigin) {
  auto origin = *WebOrigin::from(Url::parse("https://app.example.com"));
  EXPECT_EQ(DesktopAuthCoordinator::script(origin),
            "(() => {\n  const origin = {\"host\":\"app.example.com\",\"port\":443,\"scheme\":\"https\"};\n  if (window "
            "!== window.top || location.protocol !== origin.scheme + ':' || location.hostname !== origin.host || "
            "Number(location.port || (location.protocol === 'https:' ? 443 : 80)) !== origin.port) return;\n  const "
            "documentID = crypto.randomUUID();\n  Object.defineProperty(window, '__orvanesDesktopAuthDocumentID', "
            "{value:documentID});\n  const send = (operation, params = {}) => "
            "window.webkit.messageHandlers.orvanesDesktopAuth.postMessage({operation, params, documentID});\n  "
            "Object.defineProperty(window, 'OrvanesDesktopAuth', "
            "{value:Object.freeze({version:1,begin:(params={})=>send('begin',params),cancel:()=>send('cancel'),"
            "status:()=>send('status')})});\n})();");
}

}  // namespace
}  // namespace velmiro
