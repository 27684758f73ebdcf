#include "app/session/web_session_observer.h"

#include <gtest/gtest.h>

#include "platform/http/testing/local_http_server.h"
#include "platform/web/testing/fake_cookie_store.h"

namespace velmiro {
namespace {

using namespace std::chrono_literals;
using platform::HttpCookie;
using platform::LocalHttpServer;
using State = WebSessionObserver::State;
using WallClock = HttpCookie::WallClock;

constexpr const char* kPath = "/api/better-auth/resolved-session";

TEST(WebSessionObserverCookies, WhichCookiesAreSessionCookies) {
  auto at = [](const char* url) { return *Url::parse(url); };
  const auto now = WallClock::now();
  const Url endpoint = at("https://app.example.com/api/better-auth/resolved-session");
  auto cookie = [](std::string name, std::string domain, std::string path = "/") {
    return HttpCookie{std::move(name), "v", std::move(domain), std::move(path)};
  };
  HttpCookie expiringNow = cookie("better-auth.session_token", "app.example.com");
  expiringNow.expires = now;
  HttpCookie later = expiringNow;
  later.expires = now + 1s;
  HttpCookie secure = cookie("better-auth.session_token", "app.example.com");
  secure.secure = true;
  HttpCookie empty = cookie("better-auth.session_token", "app.example.com");
  empty.value = "";
  struct Case {
    const char* what;
    HttpCookie cookie;
    Url url;
    bool expected;
  } cases[] = {
      {"each of the four names", cookie("better-auth.session_token", "app.example.com"), endpoint, true},
      {"secure prefix", cookie("__Secure-better-auth.session_token", "app.example.com"), endpoint, true},
      {"dash form", cookie("better-auth-session_token", "app.example.com"), endpoint, true},
      {"secure dash form", cookie("__Secure-better-auth-session_token", "app.example.com"), endpoint, true},
      {"another cookie of the library", cookie("better-auth.session_data", "app.example.com"), endpoint, false},
      {"an empty value", empty, endpoint, false},
      {"a URL without a host", cookie("better-auth.session_token", "app.example.com"), at("file:///api"), false},
      {"expiring exactly now", expiringNow, endpoint, false},
      {"expiring later", later, endpoint, true},
      {"secure on http", secure, at("http://app.example.com/api/better-auth/resolved-session"), false},
      {"secure on https", secure, endpoint, true},
      {"dotted domain, bare host", cookie("better-auth.session_token", ".app.example.com"), endpoint, true},
      {"dotted domain, subdomain", cookie("better-auth.session_token", ".example.com"), endpoint, true},
      {"dotted domain elsewhere", cookie("better-auth.session_token", ".ample.com"), endpoint, false},
      {"bare domain, parent", cookie("better-auth.session_token", "example.com"), endpoint, false},
      {"case of host and domain", cookie("better-auth.session_token", "APP.Example.com"),
       at("https://app.EXAMPLE.com/api/better-auth/resolved-session"), true},
      {"path /api", cookie("better-auth.session_token", "app.example.com", "/api"), endpoint, true},
      {"path /api/", cookie("better-auth.session_token", "app.example.com", "/api/"), endpoint, true},
      {"path /ap", cookie("better-auth.session_token", "app.example.com", "/ap"), endpoint, false},
      {"empty path", cookie("better-auth.session_token", "app.example.com", ""), endpoint, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WebSessionObserver::isSessionCookie(c.cookie, c.url, now), c.expected) << c.what;
  }
}

class Observer : public ::testing::Test {
 protected:
  Observer() {
    observer = WebSessionObserver::make(server.url("/"), store);
    observer->onChange = [this](State s) { changes.push_back(s); };
    observer->signOutGuard = [this] { return guard; };
    observer->onConfirmedSignOut = [this](Uuid g) { confirmed.push_back(g); };
    answer(200, R"({"isGuest":false,"id":"u1"})");
  }
  void answer(int status, std::string body, bool hang = false) {
    server.on(kPath, [status, body, hang](const LocalHttpServer::Request&) {
      LocalHttpServer::Reply r;
      r.status = status;
      r.headers = {{"Content-Type", "application/json"}};
      r.body = body;
      r.hang = hang;
      return r;
    });
  }
  HttpCookie session(std::string value = "token") const {
    return {"better-auth.session_token", std::move(value), "127.0.0.1", "/"};
  }
  // Lets posted work and real HTTP run until `done` holds, then until nothing is ready.
  bool waitFor(const std::function<bool()>& done) {
    bool ok = executor.runUntil(done, 5s);
    executor.runUntilIdle();
    return ok;
  }

  VirtualExecutor executor;
  LocalHttpServer server;
  std::shared_ptr<platform::FakeHttpCookieStore> store = std::make_shared<platform::FakeHttpCookieStore>();
  std::shared_ptr<WebSessionObserver> observer;
  Uuid guard = Uuid::random();
  std::vector<State> changes;
  std::vector<Uuid> confirmed;
};

TEST_F(Observer, WithoutASessionCookieItConcludesSignedOutWithoutTheServer) {
  observer->refresh();  // before start: nothing
  executor.runUntilIdle();
  EXPECT_TRUE(store->journal.empty());
  observer->start();
  executor.runUntilIdle();
  EXPECT_EQ(observer->state(), State::signedOut);
  EXPECT_EQ(changes, (std::vector<State>{State::signedOut}));
  EXPECT_EQ(confirmed, (std::vector<Uuid>{guard}));
  EXPECT_EQ(store->journal, (std::vector<std::string>{"read", "read"}));
  observer->refresh();
  executor.runUntilIdle();
  EXPECT_EQ(changes.size(), 1u);
  EXPECT_EQ(confirmed.size(), 2u);
  EXPECT_EQ(server.requestsTo(kPath), 0);
}

TEST_F(Observer, ASessionCookieIsConfirmedByTheServerAtMostOncePerInterval) {
  store->cookies = {session(), {"theme", "dark", "127.0.0.1", "/"}};
  observer->start();
  ASSERT_TRUE(waitFor([&] { return observer->state() == State::signedIn; }));
  EXPECT_EQ(changes, (std::vector<State>{State::signedIn}));
  ASSERT_EQ(server.requestsTo(kPath), 1);
  EXPECT_TRUE(server.requests()[0].hasHeader("Cookie"));
  for (const auto& h : server.requests()[0].headers) {
    if (h.name == "Cookie") {
      EXPECT_EQ(h.value, "better-auth.session_token=token");
    }
  }

  executor.advance(5s);
  observer->refresh();
  executor.runUntilIdle();
  EXPECT_EQ(server.requestsTo(kPath), 1);
  executor.advance(10s);
  observer->refresh();
  EXPECT_TRUE(waitFor([&] { return server.requestsTo(kPath) == 2; }));

  // A new expiry alone is a change: unknown, and the server is asked at once.
  HttpCookie extended = session();
  extended.expires = WallClock::now() + 24h;
  store->put(extended);
  EXPECT_TRUE(waitFor([&] { return changes.size() == 3; }));
  EXPECT_EQ(server.requestsTo(kPath), 3);
  EXPECT_EQ(changes, (std::vector<State>{State::signedIn, State::unknown, State::signedIn}));

  // The web app signs out: unknown, then signed out, then the confirmation.
  store->remove(extended);
  EXPECT_TRUE(waitFor([&] { return confirmed.size() == 1; }));
  EXPECT_EQ(server.requestsTo(kPath), 3);
  EXPECT_EQ(changes, (std::vector<State>{State::signedIn, State::unknown, State::signedIn, State::unknown,
                                         State::signedOut}));
  EXPECT_EQ(confirmed, (std::vector<Uuid>{guard}));
}

TEST_F(Observer, AServerThatGivesNoAnswerIsNotAskedAgainWithinTheInterval) {
  answer(200, "", true);
  store->cookies = {session()};
  observer->start();
  executor.runUntil([&] { return server.requestsTo(kPath) == 1; });
  executor.advance(8s);  // the request's time-out
  executor.runUntilIdle();
  EXPECT_EQ(observer->state(), State::unknown);
  EXPECT_TRUE(changes.empty());
  executor.advance(6s);
  observer->refresh();
  executor.runUntilIdle();
  EXPECT_EQ(server.requestsTo(kPath), 1);
  // A 401 with unchanged cookies is a confirmed sign-out.
  answer(401, "");
  executor.advance(9s);  // 15 s after the check that timed out
  observer->refresh();
  EXPECT_TRUE(waitFor([&] { return confirmed.size() == 1; }));
  EXPECT_EQ(observer->state(), State::signedOut);
  EXPECT_EQ(confirmed, (std::vector<Uuid>{guard}));
}

TEST_F(Observer, CookiesThatChangeDuringTheRequestDropItsAnswer) {
  answer(200, "", true);
  store->cookies = {session("first")};
  observer->start();
  executor.runUntil([&] { return server.requestsTo(kPath) == 1; });
  answer(200, R"({"isGuest":false,"id":"u1"})");
  store->put(session("second"));
  EXPECT_TRUE(waitFor([&] { return observer->state() == State::signedIn; }));
  EXPECT_EQ(server.requestsTo(kPath), 2);
  EXPECT_EQ(observer->state(), State::signedIn);
  EXPECT_EQ(changes, (std::vector<State>{State::signedIn}));
  for (const auto& h : server.requests()[1].headers) {
    if (h.name == "Cookie") {
      EXPECT_EQ(h.value, "better-auth.session_token=second");
    }
  }
}

TEST_F(Observer, BurstsOfNotificationsAreCoalesced) {
  store->cookies = {session()};
  observer->start();
  ASSERT_TRUE(waitFor([&] { return observer->state() == State::signedIn; }));
  store->journal.clear();
  store->delay = 1s;
  // Ten changes that do not touch the session cookie while one reader reads.
  for (int i = 0; i < 10; ++i) store->put({"theme", std::to_string(i), "127.0.0.1", "/"});
  executor.runUntilIdle();
  executor.advance(1s);
  executor.advance(1s);
  executor.advance(1s);
  EXPECT_LE(store->journal.size(), 2u);
  EXPECT_EQ(server.requestsTo(kPath), 1);
  EXPECT_EQ(changes, (std::vector<State>{State::signedIn}));
}

TEST_F(Observer, StopSilencesEverythingAndStartAsksAgainAtOnce) {
  answer(200, "", true);
  store->cookies = {session()};
  observer->start();
  executor.runUntil([&] { return server.requestsTo(kPath) == 1; });
  observer->stop();
  answer(200, R"({"isGuest":false,"id":"u1"})");
  executor.advance(10s);
  executor.runUntilIdle();
  EXPECT_TRUE(changes.empty());
  store->put(session("other"));
  observer->refresh();
  executor.runUntilIdle();
  EXPECT_EQ(server.requestsTo(kPath), 1);
  EXPECT_EQ(store->observerCount(), 0u);

  observer->start();
  EXPECT_TRUE(waitFor([&] { return observer->state() == State::signedIn; }));
  EXPECT_EQ(server.requestsTo(kPath), 2);
  EXPECT_EQ(observer->state(), State::signedIn);
}

}  // namespace
}  // namespace velmiro
