#include "platform/http/http_client.h"

#include <gtest/gtest.h>

#include "platform/http/testing/fake_http_client.h"
#include "platform/http/testing/http_failure.h"
#include "platform/http/testing/local_http_server.h"

namespace velmiro::platform {
namespace {

using namespace std::chrono_literals;

class SoupHttpClientTest : public ::testing::Test {
 protected:
  template <class T>
  T run(Task<T> task) {
    auto handle = spawn(std::move(task));
    EXPECT_TRUE(executor.runUntil([&] { return handle.done(); }));
    return handle.get();
  }

  struct Fetched {
    int status = 0;
    std::vector<HttpHeader> headers;
    std::optional<std::string> mimeType;
    std::optional<std::int64_t> contentLength;
    std::vector<std::string> cookies;
    Url url;
    HttpBody body;
  };

  // Sends and, when `limit` is given, reads the body.
  static Task<Fetched> fetch(HttpRequest request, std::optional<std::size_t> limit) {
    auto response = co_await systemHttpClient().send(std::move(request));
    Fetched f;
    f.status = response->status();
    f.headers = response->headers();
    f.mimeType = response->mimeType();
    f.contentLength = response->contentLength();
    f.cookies = response->setCookieFields();
    f.url = response->url();
    if (limit) f.body = co_await response->readBody(*limit);
    co_return f;
  }

  HttpRequest get(const std::string& path) {
    HttpRequest r;
    r.url = server.url(path);
    return r;
  }

  VirtualExecutor executor;
  LocalHttpServer server;
};

TEST_F(SoupHttpClientTest, SendsExactlyTheGivenRequest) {
  server.on("/post", [](const LocalHttpServer::Request&) { return LocalHttpServer::Reply{}; });
  HttpRequest r;
  r.method = "POST";
  r.url = server.url("/post?x=1");
  r.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  r.body = R"({"a":"b"})";
  run(fetch(r, 100));

  ASSERT_EQ(server.requests().size(), 1u);
  const auto& got = server.requests()[0];
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.path, "/post");
  EXPECT_EQ(got.query, "x=1");
  EXPECT_EQ(got.body, R"({"a":"b"})");
  std::vector<HttpHeader> expected = {{"Content-Type", "application/json"},
                                      {"Accept", "application/json"},
                                      {"Content-Length", "9"},
                                      {"Connection", "Keep-Alive"},
                                      {"Host", "127.0.0.1:" + std::to_string(server.port())}};
  // Nothing beyond what HTTP itself needs: no cookies, encodings, languages or agent.
  EXPECT_EQ(got.headers, expected);
}

TEST_F(SoupHttpClientTest, GivesStatusHeadersAndCookieFieldsAndKeepsNoCookies) {
  server.on("/a", [](const LocalHttpServer::Request&) {
    LocalHttpServer::Reply reply;
    reply.status = 201;
    reply.headers = {{"Content-Type", "Application/JSON; charset=utf-8"},
                     {"Set-Cookie", "a=1; Path=/"},
                     {"Set-Cookie", "b=2; Expires=Wed, 21 Oct 2037 07:28:00 GMT"}};
    reply.body = "hello";
    return reply;
  });
  auto f = run(fetch(get("/a"), 100));
  EXPECT_EQ(f.status, 201);
  EXPECT_EQ(f.mimeType, "application/json");
  EXPECT_EQ(f.contentLength, 5);
  EXPECT_EQ(f.cookies, (std::vector<std::string>{"a=1; Path=/", "b=2; Expires=Wed, 21 Oct 2037 07:28:00 GMT"}));
  EXPECT_EQ(f.url, server.url("/a"));
  EXPECT_EQ(f.body.bytes, "hello");
  EXPECT_FALSE(f.body.overLimit);

  // A second request in the same process sends none of them back.
  run(fetch(get("/a"), std::nullopt));
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_FALSE(server.requests()[1].hasHeader("Cookie"));
}

TEST_F(SoupHttpClientTest, NeverFollowsARedirect) {
  server.on("/from", [this](const LocalHttpServer::Request&) {
    LocalHttpServer::Reply reply;
    reply.status = 302;
    reply.headers = {{"Location", server.url("/to").str()}};
    return reply;
  });
  server.on("/to", [](const LocalHttpServer::Request&) { return LocalHttpServer::Reply{}; });
  auto f = run(fetch(get("/from"), 100));
  EXPECT_EQ(f.status, 302);
  EXPECT_EQ(f.url, server.url("/from"));
  EXPECT_EQ(server.requestsTo("/to"), 0);
}

TEST_F(SoupHttpClientTest, BodyLimitIsInclusiveAndStopsOneBytePast) {
  struct Case {
    std::size_t size;
    bool chunked;
    bool overLimit;
  } cases[] = {{5, true, false}, {8192, true, false}, {16383, true, false}, {16384, true, false}, {16384, false, false}, {16385, false, true}, {16385, true, true}, {0, false, false}};
  for (const auto& c : cases) {
    server.on("/body", [c](const LocalHttpServer::Request&) {
      LocalHttpServer::Reply reply;
      reply.body = std::string(c.size, 'b');
      reply.chunked = c.chunked;
      return reply;
    });
    SCOPED_TRACE(testing::Message() << c.size << " chunked " << c.chunked);
    auto f = run(fetch(get("/body"), 16384));
    EXPECT_EQ(f.body.overLimit, c.overLimit) << c.size << " chunked " << c.chunked;
    EXPECT_EQ(f.body.bytes.size(), std::min<std::size_t>(c.size, 16384));
    EXPECT_EQ(f.contentLength, c.chunked ? std::nullopt : std::optional<std::int64_t>(c.size));
  }
}

TEST_F(SoupHttpClientTest, AnEndlessBodyEndsAtTheLimit) {
  server.endlessOn("/endless");
  auto f = run(fetch(get("/endless"), 65536));
  EXPECT_TRUE(f.body.overLimit);
  EXPECT_EQ(f.body.bytes.size(), 65536u);
}

TEST_F(SoupHttpClientTest, TotalTimeOutRunsOnTheExecutorsClock) {
  server.hangOn("/hang");
  HttpRequest r = get("/hang");
  r.totalTimeout = 8s;
  auto handle = spawn(fetch(r, 100));
  ASSERT_TRUE(executor.runUntil([&] { return server.requestsTo("/hang") == 1; }));
  executor.advance(7s);
  executor.runUntilIdle();
  EXPECT_FALSE(handle.done());
  executor.advance(1s);
  ASSERT_TRUE(executor.runUntil([&] { return handle.done(); }));
  EXPECT_EQ(failureKind(handle), HttpError::Kind::timedOut) << "no time-out";
}

TEST_F(SoupHttpClientTest, CancellingTheTaskCancelsTheRequest) {
  server.hangOn("/hang");
  auto handle = spawn(fetch(get("/hang"), 100));
  ASSERT_TRUE(executor.runUntil([&] { return server.requestsTo("/hang") == 1; }));
  handle.cancel();
  ASSERT_TRUE(executor.runUntil([&] { return handle.done(); }));
  EXPECT_THROW(handle.get(), CancelledError);
}

TEST_F(SoupHttpClientTest, RefusedConnectionIsATransportError) {
  HttpRequest r;
  {
    LocalHttpServer gone;
    r.url = gone.url("/");
  }
  auto handle = spawn(fetch(r, 100));
  ASSERT_TRUE(executor.runUntil([&] { return handle.done(); }));
  EXPECT_EQ(failureKind(handle), HttpError::Kind::cannotConnect) << "no error";
}

TEST_F(SoupHttpClientTest, RefusesHeaderFieldsThatWouldChangeTheRequest) {
  for (auto field : {HttpHeader{"Cookie", "a=1\r\nX-Injected: 1"}, HttpHeader{"Cookie", std::string("a=1\0b", 5)},
                     HttpHeader{"Bad Name:", "1"}, HttpHeader{"", "1"}}) {
    HttpRequest r = get("/a");
    r.headers = {field};
    auto handle = spawn(fetch(r, 10));
    ASSERT_TRUE(executor.runUntil([&] { return handle.done(); }));
    EXPECT_THROW(handle.get(), HttpError) << field.name;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpResponseTest, HeaderReadings) {
  VirtualExecutor executor;
  FakeHttpClient client;
  struct Case {
    std::vector<HttpHeader> headers;
    std::optional<std::string> mime;
    std::optional<std::int64_t> length;
  } cases[] = {
      {{{"content-type", " text/HTML ;q=1"}, {"content-length", "12"}}, "text/html", 12},
      {{{"Content-Type", ";x"}, {"Content-Length", "-1"}}, std::nullopt, std::nullopt},
      {{{"Content-Length", "1e3"}}, std::nullopt, std::nullopt},
      {{}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    client.handler = [&](const HttpRequest&) { return FakeHttpClient::Answer{200, c.headers}; };
    HttpRequest r;
    r.url = *Url::parse("https://h.example/");
    auto handle = spawn(client.send(r));
    executor.runUntilIdle();
    auto& response = handle.get();
    EXPECT_EQ(response->mimeType(), c.mime);
    EXPECT_EQ(response->contentLength(), c.length);
  }
}

}  // namespace
}  // namespace velmiro::platform
