#include "app/session/resolved_session.h"

#include <gtest/gtest.h>

#include "platform/http/testing/fake_http_client.h"
#include "platform/http/testing/local_http_server.h"

namespace velmiro {
namespace {

using namespace std::chrono_literals;
using platform::FakeHttpClient;
using platform::HttpCookie;
using platform::LocalHttpServer;
using State = std::optional<WebSessionState>;

constexpr const char* kPath = "/api/better-auth/resolved-session";

HttpCookie cookie(std::string name, std::string value) {
  HttpCookie c;
  c.name = std::move(name);
  c.value = std::move(value);
  c.domain = "127.0.0.1";
  return c;
}

LocalHttpServer::Reply json(int status, std::string body, bool chunked = false) {
  LocalHttpServer::Reply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = std::move(body);
  reply.chunked = chunked;
  return reply;
}

class ResolvedSessionTest : public ::testing::Test {
 protected:
  ResolvedSessionTest() { check.endpoint = ResolvedSessionCheck::endpointFor(server.url("/")); }

  State fetch(std::vector<HttpCookie> cookies = {cookie("better-auth.session_token", "t")},
              platform::HttpClient& http = platform::systemHttpClient()) {
    auto handle = spawn(check.fetch(std::move(cookies), http));
    EXPECT_TRUE(executor.runUntil([&] { return handle.done(); }));
    return handle.get();
  }

  void answerWith(LocalHttpServer::Reply reply) {
    server.on(kPath, [reply](const LocalHttpServer::Request&) { return reply; });
  }

  VirtualExecutor executor;
  LocalHttpServer server;
  ResolvedSessionCheck check;
};

TEST_F(ResolvedSessionTest, EndpointIsTheHomesOriginWithTheCheckPath) {
  EXPECT_EQ(ResolvedSessionCheck::endpointFor(*Url::parse("https://app.example.com")).str(),
            "https://app.example.com/api/better-auth/resolved-session");
  EXPECT_EQ(ResolvedSessionCheck::endpointFor(*Url::parse("http://h.example:8080/x?y#z")).str(),
            "http://h.example:8080/api/better-auth/resolved-session");
  EXPECT_EQ(check.requestTimeout, 8s);
}

TEST_F(ResolvedSessionTest, SendsOnlyTheGivenCookiesInOrder) {
  answerWith(json(401, ""));
  auto cookies = std::vector<HttpCookie>{cookie("z-session", "1"), cookie("a-session", "2=x")};
  EXPECT_EQ(fetch(cookies), WebSessionState::signedOut);
  ASSERT_EQ(server.requests().size(), 1u);
  const auto& sent = server.requests()[0];
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.path, kPath);
  std::vector<platform::HttpHeader> expected = {{"Cookie", "z-session=1; a-session=2=x"},
                                                {"Accept", "application/json"},
                                                {"Connection", "Keep-Alive"},
                                                {"Host", "127.0.0.1:" + std::to_string(server.port())}};
  EXPECT_EQ(sent.headers, expected);
}

TEST_F(ResolvedSessionTest, AnswersAreClassified) {
  const std::string id128(128, 'i');
  const std::string padded = R"({"isGuest":false,"id":"u1"})";
  struct Case {
    const char* why;
    LocalHttpServer::Reply reply;
    State expected;
  } cases[] = {
      {"401 with a body", json(401, R"({"isGuest":false,"id":"u1"})"), WebSessionState::signedOut},
      {"signed in", json(200, R"({"isGuest":false,"id":"u1","name":"x"})"), WebSessionState::signedIn},
      {"id of 128 bytes", json(200, R"({"id":")" + id128 + R"(","isGuest":false})"), WebSessionState::signedIn},
      {"id of 129 bytes", json(200, R"({"id":")" + id128 + R"(i","isGuest":false})"), std::nullopt},
      {"empty id", json(200, R"({"isGuest":false,"id":""})"), std::nullopt},
      {"guest", json(200, R"({"isGuest":true,"id":"u1"})"), std::nullopt},
      {"no isGuest", json(200, R"({"id":"u1"})"), std::nullopt},
      {"isGuest as a string", json(200, R"({"isGuest":"false","id":"u1"})"), std::nullopt},
      {"id as a number", json(200, R"({"isGuest":false,"id":1})"), std::nullopt},
      {"null id", json(200, R"({"isGuest":false,"id":null})"), std::nullopt},
      {"array", json(200, R"([{"isGuest":false,"id":"u1"}])"), std::nullopt},
      {"not JSON", json(200, "signed in"), std::nullopt},
      {"padded to 65536", json(200, padded + std::string(65536 - padded.size(), ' ')), WebSessionState::signedIn},
      {"padded to 65536, chunked", json(200, padded + std::string(65536 - padded.size(), ' '), true),
       WebSessionState::signedIn},
      {"announced 65537", json(200, padded + std::string(65537 - padded.size(), ' ')), std::nullopt},
      {"65537 without a length", json(200, padded + std::string(65537 - padded.size(), ' '), true), std::nullopt},
      {"403", json(403, padded), std::nullopt},
      {"404", json(404, padded), std::nullopt},
      {"500", json(500, padded), std::nullopt},
      {"204", json(204, ""), std::nullopt},
  };
  for (const auto& c : cases) {
    answerWith(c.reply);
    EXPECT_EQ(fetch(), c.expected) << c.why;
  }
}

TEST_F(ResolvedSessionTest, ARedirectIsNotFollowed) {
  server.on(kPath, [this](const LocalHttpServer::Request&) {
    LocalHttpServer::Reply reply;
    reply.status = 302;
    reply.headers = {{"Location", server.url("/login").str()}};
    return reply;
  });
  server.on("/login", [](const LocalHttpServer::Request&) { return json(200, R"({"isGuest":false,"id":"u"})"); });
  EXPECT_EQ(fetch(), std::nullopt);
  EXPECT_EQ(server.requestsTo("/login"), 0);
}

TEST_F(ResolvedSessionTest, CookiesTheAnswerSetsAreNotKept) {
  auto reply = json(200, R"({"isGuest":false,"id":"u"})");
  reply.headers.push_back({"Set-Cookie", "better-auth.session_token=new; Path=/"});
  answerWith(reply);
  EXPECT_EQ(fetch(), WebSessionState::signedIn);
  EXPECT_EQ(fetch({}), WebSessionState::signedIn);
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_FALSE(server.requests()[1].hasHeader("Cookie"));
}

TEST_F(ResolvedSessionTest, FailuresCancellationAndTimeOutGiveNoAnswer) {
  LocalHttpServer::Reply hang;
  hang.hang = true;
  answerWith(hang);

  auto cancelled = spawn(check.fetch({}));
  ASSERT_TRUE(executor.runUntil([&] { return server.requestsTo(kPath) == 1; }));
  cancelled.cancel();
  ASSERT_TRUE(executor.runUntil([&] { return cancelled.done(); }));
  EXPECT_EQ(cancelled.get(), std::nullopt);

  auto slow = spawn(check.fetch({}));
  ASSERT_TRUE(executor.runUntil([&] { return server.requestsTo(kPath) == 2; }));
  executor.advance(8s);
  ASSERT_TRUE(executor.runUntil([&] { return slow.done(); }));
  EXPECT_EQ(slow.get(), std::nullopt);

  {
    LocalHttpServer gone;
    check.endpoint = ResolvedSessionCheck::endpointFor(gone.url("/"));
  }
  EXPECT_EQ(fetch(), std::nullopt);
}

TEST_F(ResolvedSessionTest, WhatIsReadOfTheBody) {
  FakeHttpClient fake;
  fake.handler = [](const platform::HttpRequest&) {
    FakeHttpClient::Answer a{401, {}, std::string(100000, 'x')};
    return a;
  };
  EXPECT_EQ(fetch({}, fake), WebSessionState::signedOut);
  EXPECT_EQ(fake.bodyReads, 0);

  fake.handler = [](const platform::HttpRequest&) {
    return FakeHttpClient::Answer{200, {{"Content-Length", "65537"}}, R"({"isGuest":false,"id":"u"})"};
  };
  EXPECT_EQ(fetch({}, fake), std::nullopt);
  EXPECT_EQ(fake.bodyReads, 0);

  fake.handler = [](const platform::HttpRequest&) {
    return FakeHttpClient::Answer{200, {}, std::string(1 << 20, ' ')};
  };
  EXPECT_EQ(fetch({}, fake), std::nullopt);
  EXPECT_EQ(fake.bodyBytesRead, 65537u);

  fake.handler = [this](const platform::HttpRequest&) {
    FakeHttpClient::Answer a{200, {}, R"({"isGuest":false,"id":"u"})"};
    a.url = server.url("/elsewhere");
    return a;
  };
  EXPECT_EQ(fetch({}, fake), std::nullopt);

  fake.handler = [](const platform::HttpRequest&) {
    FakeHttpClient::Answer a{200, {}, R"({"isGuest":false,"id":"u"})"};
    a.failReadAfter = 2;
    return a;
  };
  EXPECT_EQ(fetch({}, fake), std::nullopt);
}

}  // namespace
}  // namespace velmiro
