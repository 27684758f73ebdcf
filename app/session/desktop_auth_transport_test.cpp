#include "app/session/desktop_auth_transport.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/http/testing/fake_http_client.h"
#include "platform/http/testing/http_failure.h"
#include "platform/http/testing/local_http_server.h"
#include "shared/mac_app_error.h"

namespace velmiro {
namespace {

using namespace std::chrono_literals;
using platform::failureKind;
using platform::FakeHttpClient;
using platform::HttpError;
using platform::HttpHeader;
using platform::LocalHttpServer;

constexpr const char* kConsumePath = "/api/better-auth/desktop/consume";
constexpr const char* kSentence = "Sign-in could not finish. Start again and try once more.";
const std::string kCode = "one-time_code_0123456789";
const std::string kCookie =
    "better-auth.session_token=session-value; Path=/; HttpOnly; Expires=Wed, 21 Oct 2037 07:28:00 GMT";

LocalHttpServer::Reply accepted(std::string body = R"({"returnTo":"/chat/r1?x=1"})") {
  LocalHttpServer::Reply reply;
  reply.headers = {{"Content-Type", "application/json"}, {"Set-Cookie", kCookie}};
  reply.body = std::move(body);
  return reply;
}

class DesktopAuthTransportTest : public ::testing::Test {
 protected:
  DesktopAuthTransportTest()
      : policy(DesktopAuthPolicy::forHome(server.url())), attempt("/chat", executor.now()) {}

  // Runs one exchange; the result, or the exception it ended with.
  TaskHandle<DesktopAuthResult> consume(platform::HttpClient& http = platform::systemHttpClient()) {
    auto handle = spawn(DesktopAuthTransport::consume(kCode, attempt, policy, http));
    EXPECT_TRUE(executor.runUntil([&] { return handle.done(); }));
    return handle;
  }

  void expectRefused(const TaskHandle<DesktopAuthResult>& handle, const std::string& why) {
    try {
      handle.get();
      ADD_FAILURE() << why << ": accepted";
    } catch (const MacAppError& e) {
      EXPECT_EQ(e.errorDescription(), kSentence) << why;
    } catch (const std::exception& e) {
      ADD_FAILURE() << why << ": " << e.what();
    }
  }

  void answerWith(LocalHttpServer::Reply reply) {
    server.on(kConsumePath, [reply](const LocalHttpServer::Request&) { return reply; });
  }

  VirtualExecutor executor;
  LocalHttpServer server;
  DesktopAuthPolicy policy;
  DesktopAuthAttempt attempt;
};

TEST_F(DesktopAuthTransportTest, SendsExactlyTheExchangeAndTakesTheCookie) {
  answerWith(accepted());
  auto handle = consume();
  ASSERT_FALSE(handle.failed());
  const auto& result = handle.get();
  EXPECT_EQ(result.cookie.name, "better-auth.session_token");
  EXPECT_EQ(result.cookie.value, "session-value");
  EXPECT_EQ(result.cookie.domain, "127.0.0.1");
  EXPECT_EQ(result.returnURL, server.url("/chat/r1?x=1"));

  ASSERT_EQ(server.requests().size(), 1u);
  const auto& sent = server.requests()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, kConsumePath);
  EXPECT_EQ(sent.query, "");
  std::vector<HttpHeader> expected = {{"Content-Type", "application/json"},
                                      {"Accept", "application/json"},
                                      {"Content-Length", std::to_string(sent.body.size())},
                                      {"Connection", "Keep-Alive"},
                                      {"Host", "127.0.0.1:" + std::to_string(server.port())}};
  EXPECT_EQ(sent.headers, expected);
  EXPECT_FALSE(sent.hasHeader("Cookie"));
  EXPECT_EQ(sent.body, R"({"code":")" + kCode + R"(","verifier":")" + attempt.verifier() + R"("})");
  // The verifier travels in the body only.
  for (const auto& h : sent.headers) EXPECT_EQ(h.value.find(attempt.verifier()), std::string::npos);
}

TEST_F(DesktopAuthTransportTest, AcceptsTheEdgesOfTheAnswerRules) {
  // Exactly 16384 bytes of body, and a charset parameter on the media type.
  std::string object = R"({"returnTo":"/"})";
  std::string body = object + std::string(16384 - object.size(), ' ');
  auto reply = accepted(body);
  reply.headers[0].value = "application/json; charset=utf-8";
  answerWith(reply);
  auto handle = consume();
  ASSERT_FALSE(handle.failed());
  EXPECT_EQ(handle.get().returnURL, server.url("/"));

  // Chunked, without a length announcement.
  reply.chunked = true;
  answerWith(reply);
  EXPECT_FALSE(consume().failed());
}

TEST_F(DesktopAuthTransportTest, EveryRefusedAnswerGivesTheSentence) {
  auto with = [](auto change) {
    auto reply = accepted();
    change(reply);
    return reply;
  };
  struct Case {
    const char* why;
    LocalHttpServer::Reply reply;
  } cases[] = {
      {"status 500", with([](auto& r) { r.status = 500; })},
      {"status 201", with([](auto& r) { r.status = 201; })},
      {"text/html", with([](auto& r) { r.headers[0].value = "text/html"; })},
      {"application/problem+json", with([](auto& r) { r.headers[0].value = "application/problem+json"; })},
      {"no content type", with([](auto& r) { r.headers.erase(r.headers.begin()); })},
      {"announced 16385", with([](auto& r) { r.body = R"({"returnTo":"/"})" + std::string(16385 - 16, ' '); })},
      {"chunked 16385", with([](auto& r) {
         r.body = R"({"returnTo":"/"})" + std::string(16385 - 16, ' ');
         r.chunked = true;
       })},
      {"endless", with([](auto& r) { r.endless = true; })},
      {"array", with([](auto& r) { r.body = R"([{"returnTo":"/"}])"; })},
      {"no returnTo", with([](auto& r) { r.body = R"({"return":"/"})"; })},
      {"null returnTo", with([](auto& r) { r.body = R"({"returnTo":null})"; })},
      {"number returnTo", with([](auto& r) { r.body = R"({"returnTo":7})"; })},
      {"network-path returnTo", with([](auto& r) { r.body = R"({"returnTo":"//evil.example/"})"; })},
      {"returnTo of 2049 bytes", with([](auto& r) { r.body = R"({"returnTo":"/)" + std::string(2048, 'a') + "\"}"; })},
      {"no cookie", with([](auto& r) { r.headers.pop_back(); })},
      {"two valid cookies", with([](auto& r) { r.headers.push_back({"Set-Cookie", kCookie}); })},
      {"secure cookie on an http home", with([](auto& r) { r.headers.back().value = kCookie + "; Secure"; })},
      {"https cookie name on an http home",
       with([](auto& r) { r.headers.back().value = "__Secure-" + kCookie; })},
      {"cookie without an expiry",
       with([](auto& r) { r.headers.back().value = "better-auth.session_token=v; Path=/; HttpOnly"; })},
  };
  for (const auto& c : cases) {
    answerWith(c.reply);
    expectRefused(consume(), c.why);
  }
}

TEST_F(DesktopAuthTransportTest, ARedirectIsNeverFollowed) {
  server.on(kConsumePath, [this](const LocalHttpServer::Request&) {
    LocalHttpServer::Reply reply = accepted();
    reply.status = 302;
    reply.headers.push_back({"Location", server.url("/landing").str()});
    return reply;
  });
  server.on("/landing", [](const LocalHttpServer::Request&) { return accepted(); });
  expectRefused(consume(), "302");
  EXPECT_EQ(server.requestsTo("/landing"), 0);
}

TEST_F(DesktopAuthTransportTest, ABodyThatIsNotJsonFailsWithTheReadersError) {
  answerWith(accepted("returnTo=/"));
  auto handle = consume();
  EXPECT_THROW(handle.get(), NotJsonError);
}

TEST_F(DesktopAuthTransportTest, TransportFailuresAndCancellationPassThrough) {
  {
    LocalHttpServer gone;
    policy = DesktopAuthPolicy::forHome(gone.url());
  }
  EXPECT_THROW(consume().get(), HttpError);

  policy = DesktopAuthPolicy::forHome(server.url());
  auto reply = accepted();
  reply.hang = true;
  answerWith(reply);
  auto handle = spawn(DesktopAuthTransport::consume(kCode, attempt, policy));
  ASSERT_TRUE(executor.runUntil([&] { return server.requestsTo(kConsumePath) == 1; }));
  handle.cancel();
  ASSERT_TRUE(executor.runUntil([&] { return handle.done(); }));
  EXPECT_THROW(handle.get(), CancelledError);

  // The whole exchange is limited to 30 seconds.
  auto slow = spawn(DesktopAuthTransport::consume(kCode, attempt, policy));
  ASSERT_TRUE(executor.runUntil([&] { return server.requestsTo(kConsumePath) == 2; }));
  executor.advance(30s);
  ASSERT_TRUE(executor.runUntil([&] { return slow.done(); }));
  EXPECT_EQ(failureKind(slow), HttpError::Kind::timedOut) << "no time-out";
}

// What the stand-in server cannot show precisely: what is read, and exact header sizes.
TEST_F(DesktopAuthTransportTest, LimitsAsTheClientSeesThem) {
  FakeHttpClient fake;
  std::vector<HttpHeader> headers = {{"Content-Type", "application/json"}, {"Set-Cookie", kCookie}};
  std::size_t base = headerFieldBytes(headers) + std::string("X-Pad").size();

  for (std::size_t total : {std::size_t(32768), std::size_t(32769)}) {
    fake.handler = [&](const platform::HttpRequest&) {
      FakeHttpClient::Answer a{200, headers, R"({"returnTo":"/"})"};
      a.headers.push_back({"X-Pad", std::string(total - base, 'p')});
      return a;
    };
    auto handle = consume(fake);
    if (total == 32768) {
      EXPECT_FALSE(handle.failed()) << total;
    } else {
      expectRefused(handle, "header fields of 32769 bytes");
    }
  }

  // An announced length over the limit is refused before any byte is read.
  fake.bodyReads = 0;
  fake.handler = [&](const platform::HttpRequest&) {
    FakeHttpClient::Answer a{200, headers, R"({"returnTo":"/"})"};
    a.headers.push_back({"Content-Length", "16385"});
    return a;
  };
  expectRefused(consume(fake), "announced 16385");
  EXPECT_EQ(fake.bodyReads, 0);

  // A long body costs at most one byte past the limit.
  fake.bodyBytesRead = 0;
  fake.handler = [&](const platform::HttpRequest&) {
    return FakeHttpClient::Answer{200, headers, std::string(1 << 20, ' ')};
  };
  expectRefused(consume(fake), "1 MiB body");
  EXPECT_EQ(fake.bodyBytesRead, 16385u);

  // An answer from another URL (a redirect some client did follow) is refused.
  fake.handler = [&](const platform::HttpRequest&) {
    FakeHttpClient::Answer a{200, headers, R"({"returnTo":"/"})"};
    a.url = server.url("/elsewhere");
    return a;
  };
  expectRefused(consume(fake), "changed URL");

  // A failure while reading the body passes through unchanged.
  fake.handler = [&](const platform::HttpRequest&) {
    FakeHttpClient::Answer a{200, headers, R"({"returnTo":"/"})"};
    a.failReadAfter = 3;
    return a;
  };
  EXPECT_THROW(consume(fake).get(), HttpError);

  ASSERT_FALSE(fake.requests.empty());
  EXPECT_EQ(fake.requests[0].idleTimeout, 20s);
  EXPECT_EQ(fake.requests[0].totalTimeout, 30s);
}

}  // namespace
}  // namespace velmiro
