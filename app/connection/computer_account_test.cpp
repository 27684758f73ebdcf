#include <gtest/gtest.h>

#include "app/connection/computer_account_policy.h"
#include "app/connection/computer_account_verification.h"
#include "app/connection/computer_roster_observer.h"
#include "app/connection/tandemry_error.h"
#include "platform/http/testing/local_http_server.h"
#include "platform/web/testing/fake_cookie_store.h"

namespace velmiro {
namespace {

using namespace std::chrono_literals;
using platform::HttpCookie;
using platform::LocalHttpServer;
namespace Policy = ComputerAccountPolicy;
namespace Verification = ComputerAccountVerification;

std::string codeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const TandemryError& e) {
    return e.code();
  } catch (const Verification::FailureError&) {
    return "temporarilyUnavailable";
  } catch (const UrlLoadingError& e) {
    return "url_error_" + std::to_string(e.code());
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "ok";
}

WebOrigin origin(const std::string& url) { return *WebOrigin::from(Url::parse(url)); }

TEST(ComputerAccountPolicy, DevicesURL) {
  auto https = origin("https://app.example.com");
  EXPECT_EQ(Policy::endpoint(https, "u1")->str(), "https://app.example.com:443/api/kovrel/devices?expected_user_id=u1");
  EXPECT_EQ(Policy::endpoint(https, "a b&c")->str(),
            "https://app.example.com:443/api/kovrel/devices?expected_user_id=a%20b%26c");
  EXPECT_TRUE(Policy::endpoint(https, std::string(128, 'x')));
  EXPECT_FALSE(Policy::endpoint(https, std::string(129, 'x')));
  std::string threeByte;
  for (int i = 0; i < 43; ++i) threeByte += "\xE2\x82\xAC";  // 43 euro signs: 129 bytes
  EXPECT_FALSE(Policy::endpoint(https, threeByte));
  EXPECT_FALSE(Policy::endpoint(https, ""));
}

TEST(ComputerAccountPolicy, CookieApplicability) {
  auto now = HttpCookie::WallClock::now();
  struct Case {
    const char* what;
    HttpCookie cookie;
    const char* url;
    bool applies;
  };
  auto c = [](std::string domain, std::string path = "/") {
    HttpCookie k;
    k.name = "n";
    k.value = "v";
    k.domain = std::move(domain);
    k.path = std::move(path);
    return k;
  };
  auto secure = c("h.example");
  secure.secure = true;
  auto expired = c("h.example");
  expired.expires = now;
  auto later = c("h.example");
  later.expires = now + 1s;
  const Case cases[] = {
      {"host-only exact", c("h.example"), "https://h.example/a", true},
      {"host-only, subdomain", c("h.example"), "https://x.h.example/a", false},
      {"host case ignored", c("H.Example"), "https://h.EXAMPLE/a", true},
      {"dot domain, itself", c(".h.example"), "https://h.example/a", true},
      {"dot domain, subdomain", c(".h.example"), "https://x.h.example/a", true},
      {"dot domain, same letters", c(".h.example"), "https://xh.example/a", false},
      {"path prefix ending in /", c("h.example", "/api/"), "https://h.example/api/x", true},
      {"path prefix then /", c("h.example", "/api"), "https://h.example/api/x", true},
      {"path prefix then letter", c("h.example", "/api"), "https://h.example/apix", false},
      {"path equal", c("h.example", "/api"), "https://h.example/api", true},
      {"path case counts", c("h.example", "/API"), "https://h.example/api", false},
      {"empty path", c("h.example", ""), "https://h.example/deep/er", true},
      {"secure over http", secure, "http://h.example/", false},
      {"secure over https", secure, "https://h.example/", true},
      {"expiry equal to now", expired, "https://h.example/", false},
      {"expiry after now", later, "https://h.example/", true},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(Policy::applicable(k.cookie, *Url::parse(k.url), now), k.applies) << k.what;
  }
}

TEST(ComputerAccountPolicy, DeviceList) {
  struct Case {
    std::string body;
    std::string outcome;  // ids joined by ",", or the error
  };
  std::string many = R"({"success":true,"devices":[)";
  for (int i = 0; i < 501; ++i) many += std::string(i ? "," : "") + R"({"id":"d)" + std::to_string(i) + "\"}";
  many += "]}";
  std::string big = R"({"success":true,"devices":[],"pad":")";
  big += std::string(65537 - big.size() - 2, 'x') + "\"}";
  const Case cases[] = {
      {R"({"success":true,"devices":[]})", ""},
      {R"({"success":true,"devices":[{"id":"b"},{"id":"a","x":1},{"id":"b"}],"more":0})", "a,b"},
      {R"({"success":true,"devices":[{"id":"a\n"}]})", "a\n"},
      {R"({"success":true,"devices":[{"id":"a\n\n"}]})", "account_unverified"},
      {R"({"success":false,"devices":[]})", "account_unverified"},
      {R"({"success":"true","devices":[]})", "account_unverified"},
      {R"({"devices":[]})", "account_unverified"},
      {R"({"success":true})", "account_unverified"},
      {R"({"success":true,"devices":[{"name":"x"}]})", "account_unverified"},
      {R"({"success":true,"devices":[{"id":7}]})", "account_unverified"},
      {R"({"success":true,"devices":["a"]})", "account_unverified"},
      {R"({"success":true,"devices":[{"id":"a b"}]})", "account_unverified"},
      {R"({"success":true,"devices":[{"id":")" + std::string(129, 'a') + "\"}]}", "account_unverified"},
      {R"([1])", "account_unverified"},
      {"not json", "account_unverified"},
      {many, "account_unverified"},
      {big, "account_unverified"},
  };
  for (const auto& k : cases) {
    std::string got;
    std::string code = codeOf([&] {
      auto ids = Policy::deviceIDs(k.body);
      for (std::size_t i = 0; i < ids.size(); ++i) got += (i ? "," : "") + ids[i];
    });
    EXPECT_EQ(code == "ok" ? got : code, k.outcome) << k.body.substr(0, 80);
  }
}

TEST(ComputerAccountPolicy, Roster) {
  auto rows = [](int n) {
    std::string s = R"({"accounts":[)";
    for (int i = 0; i < n; ++i) s += std::string(i ? "," : "") + R"({"id":"u)" + std::to_string(i) + R"(","isCurrent":)" + (i ? "false" : "true") + "}";
    return s + "]}";
  };
  struct Case {
    std::string body;
    std::string outcome;  // "current|ids" or the error
  };
  const Case cases[] = {
      {R"({"accounts":[{"id":"a","isCurrent":true}]})", "a|a"},
      {R"({"accounts":[{"id":"b","isCurrent":false},{"id":"a","isCurrent":true,"x":1}],"y":2})", "a|b,a"},
      {rows(16), "u0|u0,u1,u2,u3,u4,u5,u6,u7,u8,u9,u10,u11,u12,u13,u14,u15"},
      {rows(17), "account_unverified"},
      {R"({"accounts":[]})", "account_unverified"},
      {R"({"accounts":[{"id":"a","isCurrent":false}]})", "account_unverified"},
      {R"({"accounts":[{"id":"a","isCurrent":true},{"id":"b","isCurrent":true}]})", "account_unverified"},
      {R"({"accounts":[{"id":"a","isCurrent":true},{"id":"a","isCurrent":false}]})", "account_unverified"},
      {R"({"accounts":[{"id":"a","isCurrent":1}]})", "account_unverified"},
      {R"({"accounts":[{"id":"a"}]})", "account_unverified"},
      {R"({"accounts":[{"id":"a\n","isCurrent":true}]})", "account_unverified"},
      {R"({"accounts":[{"id":")" + std::string(129, 'a') + R"(","isCurrent":true}]})", "account_unverified"},
      {R"({"rows":[]})", "account_unverified"},
  };
  for (const auto& k : cases) {
    std::string got;
    std::string code = codeOf([&] {
      auto users = Policy::signedInUsers(k.body);
      got = users.current + "|";
      for (std::size_t i = 0; i < users.ids.size(); ++i) got += (i ? "," : "") + users.ids[i];
    });
    EXPECT_EQ(code == "ok" ? got : code, k.outcome) << k.body.substr(0, 80);
  }
}

TEST(ComputerAccountVerification, TransientErrors) {
  EXPECT_TRUE(Verification::isTransient(std::make_exception_ptr(Verification::FailureError())));
  for (int code : {-1001, -1003, -1004, -1005, -1006, -1008, -1009, -1018, -1019, -1020}) {
    EXPECT_TRUE(Verification::isTransient(std::make_exception_ptr(UrlLoadingError(code, "x")))) << code;
  }
  EXPECT_FALSE(Verification::isTransient(std::make_exception_ptr(UrlLoadingError(-1200, "tls"))));
  EXPECT_FALSE(Verification::isTransient(std::make_exception_ptr(UrlLoadingError(-1, "other"))));
  EXPECT_FALSE(Verification::isTransient(std::make_exception_ptr(TandemryError("account_unverified"))));
  EXPECT_FALSE(Verification::isTransient(std::make_exception_ptr(TandemryError::cancelled())));
}

TEST(ComputerAccountVerification, ProofParams) {
  Verification::Proof p{"u1", {"d1", "d2"}, std::nullopt, std::nullopt, "tok"};
  EXPECT_EQ(p.params(), Json::parse(R"({"userId":"u1","deviceIds":["d1","d2"],"verified":true,"revocationToken":"tok"})"));
  p.signedInUserIDs = std::vector<std::string>{};
  EXPECT_EQ(p.params()["signedInUserIds"], Json::array());
}

class AccountCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    store->cookies = {cookie("session_token", "s1"), cookie("other", "o")};
    server.on("/api/kovrel/devices", [this](const LocalHttpServer::Request&) { return devices; });
    server.on("/api/user/accounts", [this](const LocalHttpServer::Request&) { return accounts; });
  }

  HttpCookie cookie(std::string name, std::string value, std::string path = "/") {
    HttpCookie c;
    c.name = std::move(name);
    c.value = std::move(value);
    c.domain = "127.0.0.1";
    c.path = std::move(path);
    return c;
  }

  template <class T>
  T run(Task<T> task) {
    auto handle = spawn(std::move(task));
    EXPECT_TRUE(executor.runUntil([&] { return handle.done(); }));
    return handle.get();
  }

  std::string verifyCode(std::string user = "u1") {
    return codeOf([&] { proof = run(Verification::verify(user, "tok", web(), store, [] { return true; })); });
  }

  WebOrigin web() { return *WebOrigin::from(server.url("/")); }

  VirtualExecutor executor;
  LocalHttpServer server;
  std::shared_ptr<platform::FakeHttpCookieStore> store = std::make_shared<platform::FakeHttpCookieStore>();
  LocalHttpServer::Reply devices{200, {}, R"({"success":true,"devices":[{"id":"d2"},{"id":"d1"}]})"};
  LocalHttpServer::Reply accounts{200, {}, R"({"accounts":[{"id":"u1","isCurrent":true},{"id":"u2","isCurrent":false}]})"};
  Verification::Proof proof;
};

TEST_F(AccountCheck, WithoutAJarOneRequestWithTheApplicableCookies) {
  store->cookies.push_back(cookie("session_token_b", "s2"));
  store->cookies.push_back(cookie("elsewhere", "x", "/other"));
  store->cookies.push_back(cookie("orvanes_account_jar", ""));
  ASSERT_EQ(verifyCode(), "ok");
  ASSERT_EQ(server.requests().size(), 1u);
  const auto& r = server.requests()[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/api/kovrel/devices");
  EXPECT_EQ(r.query, "expected_user_id=u1");
  std::vector<std::string> cookies, accepts;
  for (const auto& h : r.headers) {
    if (h.name == "Cookie") cookies.push_back(h.value);
    if (h.name == "Accept") accepts.push_back(h.value);
  }
  EXPECT_EQ(cookies, (std::vector<std::string>{"session_token=s1; other=o; session_token_b=s2; orvanes_account_jar="}));
  EXPECT_EQ(accepts, (std::vector<std::string>{"application/json"}));
  EXPECT_EQ(proof.deviceIDs, (std::vector<std::string>{"d1", "d2"}));
  EXPECT_FALSE(proof.signedInUserIDs);
  EXPECT_FALSE(proof.jar);
  EXPECT_FALSE(proof.params().contains("signedInUserIds"));
}

TEST_F(AccountCheck, WithAJarTheRosterFollowsAndItsCurrentAccountMustBeTheUser) {
  store->cookies.push_back(cookie("orvanes_account_jar", "b"));
  store->cookies.push_back(cookie("orvanes_account_jar", "a", "/api"));
  ASSERT_EQ(verifyCode(), "ok");
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].path, "/api/user/accounts");
  EXPECT_EQ(server.requests()[1].query, "");
  EXPECT_EQ(proof.signedInUserIDs, (std::vector<std::string>{"u1", "u2"}));
  EXPECT_EQ(proof.jar, sha256(std::string("a\0b", 3)));
  EXPECT_EQ(proof.params()["signedInUserIds"], Json::parse(R"(["u1","u2"])"));

  accounts.body = R"({"accounts":[{"id":"u1","isCurrent":false},{"id":"u2","isCurrent":true}]})";
  EXPECT_EQ(verifyCode(), "account_unverified");
}

TEST_F(AccountCheck, AnswersThatAreNotAProof) {
  struct Case {
    const char* what;
    LocalHttpServer::Reply reply;
    const char* outcome;
  };
  std::string exact = R"({"success":true,"devices":[],"pad":")";
  exact += std::string(65536 - exact.size() - 2, 'x') + "\"}";
  std::string over = exact;
  over.insert(over.size() - 2, "x");
  const Case cases[] = {
      {"302 not followed", {302, {{"Location", "/api/kovrel/devices?expected_user_id=u1"}}, ""}, "account_unverified"},
      {"401", {401, {}, "{}"}, "account_unverified"},
      {"404", {404, {}, "{}"}, "account_unverified"},
      {"429", {429, {}, ""}, "temporarilyUnavailable"},
      {"503", {503, {}, ""}, "temporarilyUnavailable"},
      {"65536 bytes", {200, {}, exact}, "ok"},
      {"65537 bytes announced", {200, {}, over}, "account_unverified"},
      {"65537 bytes chunked", {200, {}, over, true}, "account_unverified"},
      {"endless", {200, {}, "", true, true}, "account_unverified"},
  };
  for (const auto& k : cases) {
    devices = k.reply;
    int before = server.requestsTo("/api/kovrel/devices");
    EXPECT_EQ(verifyCode(), k.outcome) << k.what;
    EXPECT_EQ(server.requestsTo("/api/kovrel/devices"), before + 1) << k.what;
  }
}

TEST_F(AccountCheck, ASessionCookieChangedDuringTheCheckIsTemporary) {
  auto changed = store->cookies;
  changed[0].value = "s2";
  store->scriptedReads = {store->cookies, changed};
  EXPECT_EQ(verifyCode(), "temporarilyUnavailable");

  changed = store->cookies;
  changed[1].value = "o2";  // not a sign-in cookie
  store->scriptedReads = {store->cookies, changed};
  EXPECT_EQ(verifyCode(), "ok");
}

TEST_F(AccountCheck, StaleCallersAndUnusableIds) {
  EXPECT_EQ(verifyCode(""), "cancelled");
  EXPECT_EQ(verifyCode(std::string(129, 'u')), "cancelled");
  EXPECT_EQ(codeOf([&] { run(Verification::verify("u1", "t", web(), store, [] { return false; })); }), "cancelled");
  EXPECT_EQ(server.requests().size(), 0u);
  // Still current for the device list, no longer at the end.
  int calls = 0;
  EXPECT_EQ(codeOf([&] { run(Verification::verify("u1", "t", web(), store, [&] { return ++calls < 5; })); }),
            "temporarilyUnavailable");
}

TEST_F(AccountCheck, TransportFailuresPassOnAsLoadingErrors) {
  auto url = server.url("/api/kovrel/devices");
  auto dead = *Url::parse("http://127.0.0.1:1/api/kovrel/devices");
  (void)url;
  std::exception_ptr error;
  std::string code = codeOf([&] { run(Verification::fetch(dead, {}, [] { return true; })); });
  EXPECT_EQ(code, "url_error_-1004");
}

TEST_F(AccountCheck, JarAndSnapshotIgnoreStoreOrder) {
  std::vector<HttpCookie> one = {cookie("orvanes_account_jar", "b"), cookie("orvanes_account_jar", "a"),
                                 cookie("x_session_token", "1"), cookie("impersonate_user_sub", "2"),
                                 cookie("session", "not")};
  std::vector<HttpCookie> two(one.rbegin(), one.rend());
  EXPECT_EQ(Verification::jar(one, web()), sha256(std::string("a\0b", 3)));
  EXPECT_EQ(Verification::jar(one, web()), Verification::jar(two, web()));
  EXPECT_EQ(Verification::auth(one, web()),
            (std::vector<std::string>{"impersonate_user_sub=2", "orvanes_account_jar=a", "orvanes_account_jar=b",
                                      "x_session_token=1"}));
  EXPECT_EQ(Verification::auth(one, web()), Verification::auth(two, web()));
  EXPECT_FALSE(Verification::jar({cookie("orvanes_account_jar", "")}, web()));
}

// The roster observer over the fake store and the local server.
class RosterObserverTest : public AccountCheck {
 protected:
  void SetUp() override {
    AccountCheck::SetUp();
    store->cookies.push_back(cookie("orvanes_account_jar", "j1"));
    held = Verification::Proof{"u1", {"d1"}, std::vector<std::string>{"u1", "u2"},
                               Verification::jar(store->cookies, web()), "tok"};
  }
  void watch() {
    observer.watch(held, web(), store, sync, [this] { ++switched; }, revoke);
    settle();
  }
  void settle() {
    executor.runUntilIdle();
    auto h = spawn(observer.settle());
    ASSERT_TRUE(executor.runUntil([&] { return h.done(); }));
  }
  void setJar(const std::string& value) {
    store->put(cookie("orvanes_account_jar", value));
    settle();
  }

  static Task<void> syncInto(std::vector<Verification::Proof>* out, bool fail, Verification::Proof p) {
    out->push_back(p);
    if (fail) throw TandemryError::unavailable();
    co_return;
  }
  static Task<void> count(int* n) {
    ++*n;
    co_return;
  }

  ComputerRosterObserver observer;
  std::vector<Verification::Proof> synced;
  bool syncFails = false;
  int switched = 0, revoked = 0;
  ComputerRosterObserver::Sync sync = [this](Verification::Proof p) { return syncInto(&synced, syncFails, p); };
  ComputerRosterObserver::Revoke revoke = [this] { return count(&revoked); };
  Verification::Proof held;
};

TEST_F(RosterObserverTest, ProofsWithFewerThanTwoAccountsAreNotWatched) {
  held.signedInUserIDs = std::vector<std::string>{"u1"};
  watch();
  EXPECT_FALSE(observer.isWatching());
  setJar("j2");
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_EQ(store->observerCount(), 0u);
}

TEST_F(RosterObserverTest, PassesDecideFromTheJarAndTheRoster) {
  watch();
  ASSERT_TRUE(observer.isWatching());
  store->notifyChanged();  // same digest
  settle();
  EXPECT_EQ(server.requests().size(), 0u);

  setJar("j2");  // same roster, same current account
  EXPECT_EQ(server.requestsTo("/api/user/accounts"), 1);
  EXPECT_EQ(switched + revoked + static_cast<int>(synced.size()), 0);
  store->notifyChanged();
  settle();
  EXPECT_EQ(server.requestsTo("/api/user/accounts"), 1);

  accounts.body = R"({"accounts":[{"id":"u1","isCurrent":false},{"id":"u2","isCurrent":true}]})";
  setJar("j3");
  EXPECT_EQ(switched, 1);
  EXPECT_EQ(server.requestsTo("/api/kovrel/devices"), 0);

  accounts.body = R"({"accounts":[{"id":"u1","isCurrent":true},{"id":"u3","isCurrent":false}]})";
  setJar("j4");  // u2 left: proven again, and the fresh proof is kept
  ASSERT_EQ(synced.size(), 1u);
  EXPECT_EQ(synced[0].signedInUserIDs, (std::vector<std::string>{"u1", "u3"}));
  EXPECT_EQ(observer.proof()->signedInUserIDs, synced[0].signedInUserIDs);

  accounts.body = "{}";
  setJar("j5");
  EXPECT_EQ(revoked, 1);
  EXPECT_TRUE(observer.isWatching());
  store->notifyChanged();  // same new digest: the checks run again
  settle();
  EXPECT_EQ(revoked, 2);
}

TEST_F(RosterObserverTest, AJarThatDisappearsProvesAgainWithoutTheRoster) {
  watch();
  store->remove(store->cookies.back());
  settle();
  EXPECT_EQ(server.requestsTo("/api/user/accounts"), 0);
  ASSERT_EQ(synced.size(), 1u);
  EXPECT_FALSE(synced[0].signedInUserIDs);
  EXPECT_FALSE(observer.isWatching());
}

TEST_F(RosterObserverTest, ASyncThatFailsRevokes) {
  watch();
  syncFails = true;
  store->remove(store->cookies.back());
  settle();
  EXPECT_EQ(synced.size(), 1u);
  EXPECT_EQ(revoked, 1);
}

TEST_F(RosterObserverTest, ChangesDuringAPassGiveOneMorePass) {
  watch();
  accounts.hang = true;
  store->put(cookie("orvanes_account_jar", "j2"));
  ASSERT_TRUE(executor.runUntil([&] { return server.requestsTo("/api/user/accounts") == 1; }));
  for (int i = 0; i < 5; ++i) store->notifyChanged();
  executor.runUntilIdle();
  accounts.hang = false;
  // The hung request ends when the server's answer never comes: the time-out.
  executor.advance(Verification::requestTimeout + 1s);
  settle();
  EXPECT_EQ(revoked, 1);
  EXPECT_EQ(server.requestsTo("/api/user/accounts"), 2);
}

TEST_F(RosterObserverTest, StopDuringTheRosterRequestCallsNothing) {
  watch();
  store->put(cookie("orvanes_account_jar", "j2"));
  accounts.body = "{}";
  executor.runUntilIdle();
  observer.stop();
  settle();
  EXPECT_EQ(server.requestsTo("/api/user/accounts"), 1);
  EXPECT_EQ(revoked + switched + static_cast<int>(synced.size()), 0);
}

TEST_F(RosterObserverTest, ASessionCookieChangedDuringTheRosterRequestDecidesNothing) {
  watch();
  store->put(cookie("orvanes_account_jar", "j2"));
  auto changed = store->cookies;
  changed[0].value = "s9";
  store->scriptedReads = {store->cookies, changed};
  accounts.body = R"({"accounts":[{"id":"u1","isCurrent":false},{"id":"u2","isCurrent":true}]})";
  settle();
  // The first pass decided nothing; the next one read the roster again and judged once.
  EXPECT_EQ(server.requestsTo("/api/user/accounts"), 2);
  EXPECT_EQ(switched, 1);
}

TEST_F(RosterObserverTest, FinishWaitsForTheWritesThenRunsOneLastPass) {
  watch();
  observer.beginWrite();
  observer.beginWrite();
  auto done = spawn(observer.finish());
  executor.runUntilIdle();
  EXPECT_FALSE(done.done());
  observer.endWrite();
  executor.runUntilIdle();
  EXPECT_FALSE(done.done());
  store->cookies.back().value = "j9";
  observer.endWrite();
  ASSERT_TRUE(executor.runUntil([&] { return done.done(); }));
  EXPECT_EQ(server.requestsTo("/api/user/accounts"), 1);
  EXPECT_FALSE(observer.isWatching());
  auto settled = spawn(observer.settle());
  executor.runUntilIdle();
  EXPECT_TRUE(settled.done());
}

}  // namespace
}  // namespace velmiro
