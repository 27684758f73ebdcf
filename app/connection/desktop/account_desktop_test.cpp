// An account proven against a local server with the cookies that a real web
// view's cookie store holds.
#include <gtest/gtest.h>

#include "app/connection/computer_account_verification.h"
#include "platform/http/testing/local_http_server.h"
#include "platform/web/webkit_web.h"
#include "tests/web_harness/web_harness.h"

namespace velmiro {
namespace {

using platform::HttpCookie;
using platform::LocalHttpServer;
using testing::await;

TEST(AccountProofOnTheDesktop, TheWebViewsCookiesProveTheAccount) {
  testing::ensureGtk();
  MainExecutor executor;
  LocalHttpServer server;
  std::vector<std::string> cookieHeaders;
  server.on("/api/kovrel/devices", [&](const LocalHttpServer::Request& r) {
    for (const auto& h : r.headers) {
      if (h.name == "Cookie") cookieHeaders.push_back(h.value);
    }
    return LocalHttpServer::Reply{200, {}, R"({"success":true,"devices":[{"id":"dev-b"},{"id":"dev-a"}]})"};
  });
  server.on("/api/user/accounts", [](const LocalHttpServer::Request&) {
    return LocalHttpServer::Reply{200, {}, R"({"accounts":[{"id":"u2","isCurrent":false},{"id":"u1","isCurrent":true}]})"};
  });
  auto store = platform::makeWebKitPlatform()->defaultHttpCookieStore();
  ASSERT_TRUE(store);
  auto future = HttpCookie::WallClock::now() + std::chrono::hours(1);
  await(store->setCookie(HttpCookie{"acct_session_token", "s1", "127.0.0.1", "/", false, true, std::nullopt, future}));
  await(store->setCookie(HttpCookie{"orvanes_account_jar", "jar-1", "127.0.0.1", "/", false, true, std::nullopt, future}));

  auto origin = *WebOrigin::from(server.url("/"));
  auto proof = await(ComputerAccountVerification::verify("u1", "rev-token", origin, store, [] { return true; }));
  EXPECT_EQ(proof.params(), Json::parse(R"({"userId":"u1","deviceIds":["dev-a","dev-b"],"verified":true,
                                            "revocationToken":"rev-token","signedInUserIds":["u2","u1"]})"));
  EXPECT_EQ(proof.jar, sha256("jar-1"));
  ASSERT_EQ(cookieHeaders.size(), 1u);
  EXPECT_NE(cookieHeaders[0].find("acct_session_token=s1"), std::string::npos);
  EXPECT_NE(cookieHeaders[0].find("orvanes_account_jar=jar-1"), std::string::npos);
  EXPECT_EQ(server.requestsTo("/api/user/accounts"), 1);

  for (const char* name : {"acct_session_token", "orvanes_account_jar"}) {
    for (const auto& c : await(store->allCookies())) {
      if (c.name == name) await(store->deleteCookie(c));
    }
  }
}

}  // namespace
}  // namespace velmiro
