// The host in virtual time: the desktop app and the service are played by the
// test over the in-memory IPC system.
#include "host/tandemry_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <velmiro/build_settings.h>

#include "base/json.h"
#include "host/testing/host_install.h"
#include "platform/bundle/testing/fake_bundle.h"
#include "platform/ipc/testing/fake_ipc.h"
#include "platform/log/testing/fake_logger.h"
#include "shared/computer_protocols.h"

using namespace velmiro;
using namespace velmiro::host;
using namespace std::chrono_literals;
namespace ipc = velmiro::platform::ipc;
namespace protocols = velmiro::ComputerProtocols;

namespace {

using host::testing::kHostName;
using host::testing::kHostPath;
using host::testing::kParent;
using host::testing::kServiceName;

std::string request(const std::string& id, const std::string& operation = "status",
                    const std::string& params = "{}") {
  return R"({"version":1,"id":")" + id + R"(","operation":")" + operation + R"(","params":)" + params + "}";
}

struct ServiceCall {
  std::string selector;
  std::string payload;
  ipc::Reply reply;
};

struct HostTest : ::testing::Test {
  VirtualExecutor ex;
  ipc::FakeIpcSystem fake;
  platform::FakeBundle bundle{kHostPath};
  std::unique_ptr<TandemryHost> host;
  std::shared_ptr<ipc::Listener> listener;
  std::vector<int> exits;
  std::vector<ServiceCall> calls;  // what the service received
  std::shared_ptr<ipc::Connection> serviceSide;

  void SetUp() override {
    host::testing::fakeInstall(bundle, fake);
    fake.hostedServices[kServiceName] = [this](std::shared_ptr<ipc::Listener> l) {
      l->setAcceptHandler([this](const std::shared_ptr<ipc::Connection>& c) {
        serviceSide = c;
        c->setExportedHandler([this](const std::string& s, std::string p, ipc::Reply r) {
          calls.push_back({s, std::move(p), std::move(r)});
        });
        return true;
      });
    };
    host = std::make_unique<TandemryHost>(bundle, fake, [this](int status) { exits.push_back(status); });
    listener = fake.listen(kHostName);
    listener->setAcceptHandler([this](const std::shared_ptr<ipc::Connection>& c) { return host->shouldAccept(c); });
    listener->resume();
  }

  // Starts the host and answers its initializeWithReply:.
  void started() {
    host->start();
    ex.runUntilIdle();
    ASSERT_EQ(takeCall(protocols::kInitialize).has_value(), true);
    ex.runUntilIdle();
  }

  std::optional<ServiceCall> takeCall(const std::string& selector) {
    for (auto it = calls.begin(); it != calls.end(); ++it) {
      if (it->selector == selector) {
        ServiceCall c = std::move(*it);
        calls.erase(it);
        if (selector == protocols::kInitialize) c.reply(protocols::boolPayload(true));
        return c;
      }
    }
    return std::nullopt;
  }

  std::shared_ptr<ipc::Connection> client() {
    auto c = fake.connectToService(kHostName);
    c->resume();
    ex.runUntilIdle();
    return c;
  }

  struct Answer {
    std::vector<std::string> replies;
    std::vector<ipc::ErrorKind> errors;
  };
  void perform(ipc::Connection& c, const std::string& bytes, Answer& a) {
    c.call(protocols::kPerform, bytes, [&a](std::string r) { a.replies.push_back(r); },
           [&a](const ipc::IpcError& e) { a.errors.push_back(e.kind()); });
  }
};

Json parsed(const std::string& s) { return parseJson(s).value_or(Json()); }

TEST_F(HostTest, RelaysTheBytesAndSetsItsVersionOnEveryReply) {
  started();
  auto app = client();
  Answer a;
  std::string bytes = R"({"params":{},  "operation":"status","id":"r1","version":1})";
  perform(*app, bytes, a);
  ex.runUntilIdle();
  auto relayed = takeCall(protocols::kPerform);
  ASSERT_TRUE(relayed);
  EXPECT_EQ(relayed->payload, bytes);  // unchanged, not re-serialised
  relayed->reply(R"({"version":1,"id":"other","result":{},"hostVersion":"forged"})");
  ex.runUntilIdle();
  ASSERT_EQ(a.replies.size(), 1u);
  EXPECT_EQ(parsed(a.replies[0]),
            Json::parse(R"({"version":1,"id":"other","result":{},"hostVersion":{"version":"1.2","build":"7"}})"));

  // A reply that is not an object gets "invalid_reply" with the request's id.
  Answer b;
  perform(*app, request("r2"), b);
  ex.runUntilIdle();
  takeCall(protocols::kPerform)->reply("[1,2]");
  ex.runUntilIdle();
  EXPECT_EQ(b.replies.at(0),
            R"({"error":{"code":"invalid_reply","message":"invalid_reply"},"hostVersion":{"build":"7","version":"1.2"},"id":"r2","version":1})");
}

// The service's reply goes on as it came, with the host's version put in
// front; only one that names a "hostVersion" of its own is rebuilt.
TEST_F(HostTest, RepliesGoOnAsTheyCameWithTheHostsVersionInFront) {
  started();
  auto app = client();
  const std::string version = R"("hostVersion":{"build":"7","version":"1.2"})";
  struct Case {
    const char* what;
    std::string reply;
    std::string relayed;  // empty: compared as parsed JSON with `parsedAs`
    std::string parsedAs = "";
  };
  const Case cases[] = {
      {"members written their own way", R"({"version":1,"id":"t","result":{"n":1e2,"s":"\u00e9","z":-0.0}})",
       "{" + version + R"(,"version":1,"id":"t","result":{"n":1e2,"s":"\u00e9","z":-0.0}})"},
      {"white space around and inside", " \r\n{ \"version\":1 , \"id\":\"t\" }\n",
       "{" + version + ",\"version\":1 , \"id\":\"t\" }"},
      {"an empty object", "{}", "{" + version + "}"},
      {"an empty object with space", "{ \t}", "{" + version + "}"},
      {"a hostVersion deeper down is the runtime's own",
       R"({"result":{"hostVersion":"theirs"},"id":"t","version":1})",
       "{" + version + R"(,"result":{"hostVersion":"theirs"},"id":"t","version":1})"},
      {"a hostVersion of its own is replaced", R"({"id":"t","hostVersion":"forged","hostVersion":[1]})", "",
       R"({"id":"t","hostVersion":{"build":"7","version":"1.2"}})"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    Answer a;
    perform(*app, request("r" + std::to_string(i)), a);
    ex.runUntilIdle();
    auto relayed = takeCall(protocols::kPerform);
    ASSERT_TRUE(relayed);
    relayed->reply(c.reply);
    ex.runUntilIdle();
    ASSERT_EQ(a.replies.size(), 1u);
    if (c.relayed.empty()) {
      EXPECT_EQ(parsed(a.replies[0]), Json::parse(c.parsedAs));
    } else {
      EXPECT_EQ(a.replies[0], c.relayed);
    }
  }
  // What is not one JSON object is no reply, however it begins.
  const std::string notOneObject[] = {"{}x", "{} {}", R"({"a":1)", "{\"a\":1}\n{\"b\":2}", "\"{}\"",
                                     std::string("{\"a\":\"\0\"}", 9)};
  for (const std::string& bad : notOneObject) {
    SCOPED_TRACE(bad);
    Answer a;
    perform(*app, request("bad"), a);
    ex.runUntilIdle();
    auto relayed = takeCall(protocols::kPerform);
    ASSERT_TRUE(relayed);
    relayed->reply(bad);
    ex.runUntilIdle();
    ASSERT_EQ(a.replies.size(), 1u);
    EXPECT_EQ(parsed(a.replies[0])["error"]["code"], "invalid_reply");
  }
}

TEST_F(HostTest, RefusesWhatTheAppMayNotSend) {
  started();
  auto app = client();
  std::string head = R"({"version":1,"id":"a","operation":"status","params":{"p":")";
  std::string pad(16384 - head.size() - 3, 'x');
  struct Case {
    const char* what;
    std::string bytes;
    bool relayed;
  };
  const Case cases[] = {
      {"16384 bytes", head + pad + "\"}}", true},
      {"16385 bytes", head + pad + "x\"}}", false},
      {"detach", request("b", "detach"), false},
      {"lifecycleStatus", request("c", "lifecycleStatus"), false},
      {"id of 64 bytes", request(std::string(64, 'd')), true},
      {"id of 65 bytes", request(std::string(65, 'e')), false},
      {"empty id", request(""), false},
      {"version 1.5", R"({"version":1.5,"id":"f","operation":"status","params":{}})", false},
  };
  std::vector<ServiceCall> relayed;  // kept unanswered
  std::vector<Answer> answers(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    Answer& a = answers[i];
    perform(*app, c.bytes, a);
    ex.runUntilIdle();
    if (c.relayed) {
      auto call = takeCall(protocols::kPerform);
      EXPECT_TRUE(call);
      if (call) relayed.push_back(std::move(*call));
      EXPECT_TRUE(a.replies.empty());
    } else {
      EXPECT_FALSE(takeCall(protocols::kPerform));
      ASSERT_EQ(a.replies.size(), 1u);
      EXPECT_EQ(a.replies[0],
                R"({"error":{"code":"invalid_request","message":"invalid_request"},"hostVersion":{"build":"7","version":"1.2"},"id":"","version":1})");
    }
  }
}

TEST_F(HostTest, ThirtyTwoPendingAndATimeoutAfterThirtyTwoSeconds) {
  started();
  auto app = client();
  std::vector<Answer> answers(33);
  for (int i = 0; i < 33; ++i) perform(*app, request("p" + std::to_string(i)), answers[i]);
  ex.runUntilIdle();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const ServiceCall& c) { return c.selector == protocols::kPerform; }),
            32);
  EXPECT_EQ(parsed(answers[32].replies.at(0))["error"]["code"], "invalid_request");
  ex.advance(31999ms);
  EXPECT_TRUE(answers[0].replies.empty());
  ex.advance(1ms);
  EXPECT_EQ(parsed(answers[0].replies.at(0))["error"]["code"], "timeout");
  EXPECT_EQ(parsed(answers[0].replies.at(0))["id"], "p0");
  // A reply after the time-out is dropped.
  takeCall(protocols::kPerform)->reply(R"({"version":1,"id":"p0","result":{}})");
  ex.runUntilIdle();
  EXPECT_EQ(answers[0].replies.size(), 1u);
}

TEST_F(HostTest, LosingTheServiceAnswersEachPendingRequestAndTheNextReconnects) {
  started();
  auto app = client();
  Answer a, b;
  perform(*app, request("a"), a);
  perform(*app, request("b"), b);
  ex.runUntilIdle();
  serviceSide->invalidate();  // the service went away
  ex.runUntilIdle();
  EXPECT_EQ(parsed(a.replies.at(0))["error"]["code"], "unavailable");
  EXPECT_EQ(parsed(a.replies.at(0))["id"], "a");
  EXPECT_EQ(parsed(b.replies.at(0))["id"], "b");
  EXPECT_EQ(a.replies.size() + b.replies.size(), 2u);
  calls.clear();
  Answer c;
  perform(*app, request("c"), c);
  ex.runUntilIdle();
  EXPECT_TRUE(takeCall(protocols::kPerform));
  EXPECT_FALSE(takeCall(protocols::kInitialize));  // no initialize on a reconnect
  EXPECT_EQ(fake.connectionsTo(kServiceName), 2);
}

TEST_F(HostTest, OnlyTheParentAppOfTheSameUser) {
  started();
  struct Case {
    const char* what;
    uid_t uid;
    std::string identity;
  };
  const Case cases[] = {
      {"another user", ::getuid() + 1, kParent},
      {"another program", ::getuid(), "com.example.intruder"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    fake.clientPeer.uid = k.uid;
    fake.processIdentities[fake.clientPeer.pid] = {k.identity, build_settings::kTeamIdentifier};
    auto app = client();
    Answer a;
    perform(*app, request("x"), a);
    ex.runUntilIdle();
    EXPECT_TRUE(a.replies.empty());
    EXPECT_EQ(a.errors.size(), 1u);
    EXPECT_FALSE(takeCall(protocols::kPerform));
    EXPECT_EQ(host->client(), nullptr);
  }
}

TEST_F(HostTest, ASecondAppConnectionWaitsForItsTurnWithoutDisplacingTheFirst) {
  started();
  auto first = client();
  int firstInvalidated = 0;
  first->setInvalidationHandler([&] { ++firstInvalidated; });
  Answer a, b;
  perform(*first, request("first"), a);
  auto second = client();
  perform(*second, request("second"), b);
  ex.runUntilIdle();
  // The first is served on; the second's call waits.
  EXPECT_EQ(firstInvalidated, 0);
  EXPECT_EQ(host->waitingClients(), 1u);
  EXPECT_FALSE(takeCall(protocols::kDetach));
  auto relayed = takeCall(protocols::kPerform);
  ASSERT_TRUE(relayed);
  EXPECT_NE(relayed->payload.find("\"first\""), std::string::npos);
  EXPECT_FALSE(takeCall(protocols::kPerform));
  relayed->reply(R"({"version":1,"id":"first","result":{}})");
  ex.runUntilIdle();
  EXPECT_EQ(a.replies.size(), 1u);

  // The first leaves: one detach for it, then the second's call goes on.
  first->invalidate();
  ex.runUntilIdle();
  auto detach = takeCall(protocols::kDetach);
  ASSERT_TRUE(detach);
  EXPECT_FALSE(takeCall(protocols::kDetach));
  detach->reply(std::string());
  ex.runUntilIdle();
  relayed = takeCall(protocols::kPerform);
  ASSERT_TRUE(relayed);
  EXPECT_NE(relayed->payload.find("\"second\""), std::string::npos);
  relayed->reply(R"({"version":1,"id":"second","result":{}})");
  ex.runUntilIdle();
  EXPECT_EQ(parsed(b.replies.at(0))["id"], "second");
  EXPECT_EQ(host->waitingClients(), 0u);

  // A waiting client that leaves before its turn is forgotten, its call unsent.
  Answer c;
  auto third = client();
  perform(*third, request("third"), c);
  ex.runUntilIdle();
  third->invalidate();
  ex.runUntilIdle();
  EXPECT_EQ(host->waitingClients(), 0u);
  EXPECT_FALSE(takeCall(protocols::kPerform));
}

// The service counts the detach for a client that left among its pending
// requests: the next client's calls reach it only once it has answered that
// detach, so that all the calls a client may have relayed at once fit in.
// Clients that call meanwhile wait in turn, and a service lost meanwhile ends
// the wait.
TEST_F(HostTest, TheNextClientIsServedOnceTheServiceHasLetTheLastOneGo) {
  started();
  for (bool serviceLost : {false, true}) {
    SCOPED_TRACE(serviceLost ? "service lost" : "detach answered");
    auto first = client();
    Answer a;
    perform(*first, request("first"), a);
    ex.runUntilIdle();
    takeCall(protocols::kPerform)->reply(R"({"version":1,"id":"first","result":{}})");
    auto second = client();
    Answer b;
    for (std::size_t i = 0; i < TandemryHost::kMaxPending; ++i) perform(*second, request("b" + std::to_string(i)), b);
    ex.runUntilIdle();
    EXPECT_EQ(host->heldCalls(), TandemryHost::kMaxPending);

    first->invalidate();
    ex.runUntilIdle();
    auto detach = takeCall(protocols::kDetach);
    ASSERT_TRUE(detach);
    auto third = client();
    Answer c;
    perform(*third, request("c"), c);
    ex.advance(1s);
    EXPECT_FALSE(takeCall(protocols::kPerform));
    EXPECT_EQ(host->client(), nullptr);
    EXPECT_EQ(host->waitingClients(), 2u);
    if (serviceLost) {
      serviceSide->invalidate();
    } else {
      detach->reply(std::string());
    }
    ex.runUntilIdle();
    std::size_t relayed = 0;
    while (auto call = takeCall(protocols::kPerform)) {
      EXPECT_NE(call->payload.find("\"b" + std::to_string(relayed) + "\""), std::string::npos) << call->payload;
      call->reply(R"({"version":1,"id":"b","result":{}})");
      ++relayed;
    }
    EXPECT_EQ(relayed, TandemryHost::kMaxPending);
    ex.runUntilIdle();
    ASSERT_EQ(b.replies.size(), TandemryHost::kMaxPending);
    for (auto& r : b.replies) EXPECT_TRUE(parsed(r).contains("result")) << r;
    EXPECT_TRUE(c.replies.empty());
    EXPECT_NE(host->client(), nullptr);
    EXPECT_EQ(host->waitingClients(), 1u);
    second->invalidate();
    third->invalidate();
    ex.runUntilIdle();
    if (auto left = takeCall(protocols::kDetach)) left->reply(std::string());
    ex.runUntilIdle();
    calls.clear();
  }
}

TEST_F(HostTest, FinishedRequestsLeaveNoTimerBehind) {
  started();
  auto app = client();
  std::size_t idle = ex.pendingTimers();
  for (int i = 0; i < 10000; ++i) {
    Answer a;
    perform(*app, request("t" + std::to_string(i)), a);
    ex.runUntilIdle();
    auto relayed = takeCall(protocols::kPerform);
    ASSERT_TRUE(relayed);
    relayed->reply(R"({"version":1,"id":"t","result":{}})");
    ex.runUntilIdle();
    ASSERT_EQ(a.replies.size(), 1u);
  }
  // Only the idle timer is left, as before the first request.
  EXPECT_EQ(ex.pendingTimers(), idle);
  // A lost service ends its pending requests and their timers too.
  Answer lost;
  perform(*app, request("lost"), lost);
  ex.runUntilIdle();
  EXPECT_EQ(ex.pendingTimers(), idle + 1);
  serviceSide->invalidate();
  ex.runUntilIdle();
  EXPECT_EQ(parsed(lost.replies.at(0))["error"]["code"], "unavailable");
  EXPECT_EQ(ex.pendingTimers(), idle);
}

TEST_F(HostTest, AnOnDemandHostWaitsOneIdlePeriodForTheClientThatStartedIt) {
  started();
  // The service answered at once; the client that started the host has not
  // connected yet: no idle check yet.
  EXPECT_FALSE(takeCall(protocols::kLifecycle));
  ex.advance(1900ms);
  EXPECT_FALSE(takeCall(protocols::kLifecycle));
  auto app = client();
  ex.advance(10s);
  EXPECT_FALSE(takeCall(protocols::kLifecycle));
  EXPECT_TRUE(exits.empty());
}

TEST_F(HostTest, StaysWhileTheRuntimeIsActiveThenRetiresAndExits) {
  int stoppedListening = 0;
  host->setStopListening([&] {
    ++stoppedListening;
    listener->invalidate();
  });
  started();
  // Nothing uses the host: one idle period after the start-up it asks the service.
  ex.advance(2s);
  auto probe = takeCall(protocols::kLifecycle);
  ASSERT_TRUE(probe);
  auto app = client();
  probe->reply(R"({"version":1,"id":"l","result":{"active":false}})");
  ex.runUntilIdle();
  EXPECT_FALSE(host->retiring());  // a client arrived meanwhile: stay
  ex.advance(10s);
  EXPECT_FALSE(takeCall(protocols::kLifecycle));  // busy with a client: no probes

  app->invalidate();  // the app quits
  ex.runUntilIdle();
  auto detach = takeCall(protocols::kDetach);
  ASSERT_TRUE(detach);
  detach->reply("");
  ex.runUntilIdle();
  probe = takeCall(protocols::kLifecycle);
  ASSERT_TRUE(probe);
  probe->reply(R"({"version":1,"id":"l","result":{"active":true}})");
  ex.runUntilIdle();
  for (int i = 0; i < 3; ++i) {
    ex.advance(2s);
    probe = takeCall(protocols::kLifecycle);
    ASSERT_TRUE(probe);
    EXPECT_FALSE(takeCall(protocols::kLifecycle));  // one probe at a time
    probe->reply(i < 2 ? R"({"version":1,"id":"l","result":{"active":true}})"
                       : R"({"version":1,"id":"l","result":{"active":false}})");
    ex.runUntilIdle();
  }
  EXPECT_TRUE(host->retiring());
  auto shutdown = takeCall(protocols::kShutdown);
  ASSERT_TRUE(shutdown);
  // A retiring host has stopped listening: a new client would start a new host.
  EXPECT_EQ(stoppedListening, 1);
  auto late = client();
  Answer a;
  perform(*late, request("z"), a);
  ex.runUntilIdle();
  EXPECT_TRUE(a.replies.empty());
  EXPECT_EQ(a.errors, std::vector<ipc::ErrorKind>{ipc::ErrorKind::Unavailable});
  EXPECT_FALSE(takeCall(protocols::kDetach));
  EXPECT_TRUE(exits.empty());
  shutdown->reply("");
  ex.runUntilIdle();
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_EQ(stoppedListening, 1);
}

TEST_F(HostTest, ExitsWhenTheServiceCannotBeReached) {
  fake.bundleIdentities.clear();  // the service bundle fails its static check
  host->start();
  ex.runUntilIdle();
  EXPECT_EQ(exits, std::vector<int>{0});
  auto app = client();
  Answer a;
  perform(*app, request("u"), a);
  ex.runUntilIdle();
  EXPECT_EQ(parsed(a.replies.at(0))["error"]["code"], "unavailable");
  EXPECT_EQ(parsed(a.replies.at(0))["hostVersion"]["build"], "7");
}

}  // namespace

namespace {

std::string codeOf(const std::string& reply) { return parsed(reply)["error"]["code"].get<std::string>(); }

// Past the waiting list's limits a call is answered at once with
// "host_restarting" and its own id (the client retries it), never held and
// never met with silence; one diagnostics line says why.
TEST_F(HostTest, CallsPastTheWaitingLimitsAreAnsweredAtOnceAndSaySo) {
  auto logger = std::make_shared<platform::FakeLogger>();
  host->setLogger(logger);
  started();
  auto first = client();
  Answer a;
  perform(*first, request("first"), a);
  auto second = client();
  Answer b;
  for (int i = 0; i < 40; ++i) perform(*second, request("w" + std::to_string(i)), b);
  ex.runUntilIdle();
  EXPECT_EQ(host->heldCalls(), TandemryHost::kMaxPending);
  ASSERT_EQ(b.replies.size(), 40u - TandemryHost::kMaxPending);
  for (std::size_t i = 0; i < b.replies.size(); ++i) {
    EXPECT_EQ(codeOf(b.replies[i]), "host_restarting");
    EXPECT_EQ(parsed(b.replies[i])["id"], "w" + std::to_string(TandemryHost::kMaxPending + i));
    EXPECT_EQ(parsed(b.replies[i])["hostVersion"]["build"], "7");
  }
  ASSERT_EQ(logger->entries.size(), 1u);
  EXPECT_NE(logger->entries[0].message.find("outcome=host_restarting reason=client_held_calls_limit"),
            std::string::npos)
      << logger->entries[0].message;

  // The waiting list holds 64 clients; the call of one more is turned away and
  // it stands by.
  std::vector<std::shared_ptr<ipc::Connection>> others;
  Answer c;
  for (std::size_t i = 0; i < TandemryHost::kMaxWaiting; ++i) {
    others.push_back(client());
    perform(*others.back(), request("m" + std::to_string(i)), c);
  }
  ex.runUntilIdle();
  EXPECT_EQ(host->waitingClients(), TandemryHost::kMaxWaiting);
  EXPECT_EQ(host->standbyClients(), 1u);
  ASSERT_EQ(c.replies.size(), 1u);
  EXPECT_EQ(codeOf(c.replies[0]), "host_restarting");
  EXPECT_EQ(parsed(c.replies[0])["id"], "m" + std::to_string(TandemryHost::kMaxWaiting - 1));
  EXPECT_EQ(logger->entries.size(), 1u);  // one line for a run of them
  EXPECT_TRUE(a.errors.empty());
  EXPECT_TRUE(first->valid());
}

TEST_F(HostTest, HeldCallsAreBoundedInAll) {
  started();
  auto first = client();
  std::vector<std::shared_ptr<ipc::Connection>> waiting;
  Answer held, turned;
  std::size_t full = TandemryHost::kMaxHeldCalls / TandemryHost::kMaxPending;
  for (std::size_t i = 0; i <= full; ++i) {
    waiting.push_back(client());
    for (std::size_t k = 0; k < TandemryHost::kMaxPending; ++k) {
      perform(*waiting.back(), request("h" + std::to_string(i) + "-" + std::to_string(k)), i < full ? held : turned);
    }
  }
  ex.runUntilIdle();
  EXPECT_EQ(host->heldCalls(), TandemryHost::kMaxHeldCalls);
  EXPECT_TRUE(held.replies.empty());
  ASSERT_EQ(turned.replies.size(), TandemryHost::kMaxPending);
  for (auto& r : turned.replies) EXPECT_EQ(codeOf(r), "host_restarting");
  // A call over the frame limit (more than one request) ends its connection.
  auto big = client();
  Answer over;
  perform(*big, std::string(TandemryHost::kMaxPending * 1024, 'x'), over);
  ex.runUntilIdle();
  EXPECT_EQ(over.errors, std::vector<ipc::ErrorKind>{ipc::ErrorKind::PeerLost});
}

// A served client that sends nothing and is owed nothing while another waits
// is let go after two seconds (it reconnects when it has something to ask);
// the one that waited is served.
TEST_F(HostTest, ASilentServedClientGivesWayToOneThatWaits) {
  started();
  auto first = client();
  int firstInvalidated = 0;
  first->setInvalidationHandler([&] { ++firstInvalidated; });
  Answer a;
  perform(*first, request("a"), a);
  ex.runUntilIdle();
  takeCall(protocols::kPerform)->reply(R"({"version":1,"id":"a","result":{}})");
  ex.runUntilIdle();
  ASSERT_EQ(a.replies.size(), 1u);

  auto second = client();
  Answer b;
  perform(*second, request("b"), b);
  ex.advance(TandemryHost::kServedIdleDeadline - 100ms);
  EXPECT_EQ(firstInvalidated, 0);
  EXPECT_FALSE(takeCall(protocols::kPerform));
  ex.advance(500ms);
  EXPECT_EQ(firstInvalidated, 1);
  auto detach = takeCall(protocols::kDetach);
  ASSERT_TRUE(detach);
  detach->reply(std::string());
  ex.runUntilIdle();
  auto relayed = takeCall(protocols::kPerform);
  ASSERT_TRUE(relayed);
  EXPECT_NE(relayed->payload.find("\"b\""), std::string::npos);

  // Owed a reply, the served client is not silent, however long the runtime takes.
  auto third = client();
  Answer c;
  perform(*third, request("c"), c);
  ex.advance(20s);
  EXPECT_TRUE(second->valid());
  EXPECT_FALSE(takeCall(protocols::kPerform));
  relayed->reply(R"({"version":1,"id":"b","result":{}})");
  ex.runUntilIdle();
  EXPECT_EQ(b.replies.size(), 1u);
  ex.advance(TandemryHost::kServedIdleDeadline + 500ms);
  EXPECT_FALSE(second->valid());
  detach = takeCall(protocols::kDetach);
  ASSERT_TRUE(detach);
  detach->reply(std::string());
  ex.runUntilIdle();
  relayed = takeCall(protocols::kPerform);
  ASSERT_TRUE(relayed);
  EXPECT_NE(relayed->payload.find("\"c\""), std::string::npos);
}

// Clients that stand by (connected, nothing asked) are bounded: the longest
// silent one gives way to a new one, and each is let go after ten silent
// seconds, while the served client stays.
TEST_F(HostTest, StandingByClientsAreBoundedAndLetGoWhenSilent) {
  started();
  auto first = client();
  std::vector<std::shared_ptr<ipc::Connection>> standing;
  for (std::size_t i = 0; i <= TandemryHost::kMaxStandby; ++i) {
    standing.push_back(client());
    ex.advance(1ms);
  }
  ex.runUntilIdle();
  EXPECT_EQ(host->standbyClients(), TandemryHost::kMaxStandby);
  // The one that gave way is not closed under a call it may have sent: its
  // call is answered "host_restarting", which it retries, and then it ends.
  EXPECT_EQ(host->leavingClients(), 1u);
  ASSERT_TRUE(standing.front()->valid());
  Answer evicted;
  perform(*standing.front(), request("late"), evicted);
  ex.runUntilIdle();
  ASSERT_EQ(evicted.replies.size(), 1u);
  EXPECT_EQ(codeOf(evicted.replies[0]), "host_restarting");
  EXPECT_EQ(parsed(evicted.replies[0])["id"], "late");
  EXPECT_TRUE(evicted.errors.empty());
  EXPECT_FALSE(standing.front()->valid());
  EXPECT_EQ(host->leavingClients(), 0u);
  EXPECT_TRUE(standing[1]->valid());
  EXPECT_TRUE(standing.back()->valid());
  // Those that gave way are bounded too: past as many again, the oldest of
  // them is closed.
  std::vector<std::shared_ptr<ipc::Connection>> more;
  for (std::size_t i = 0; i <= TandemryHost::kMaxStandby; ++i) {
    more.push_back(client());
    ex.advance(1ms);
  }
  ex.runUntilIdle();
  EXPECT_EQ(host->standbyClients(), TandemryHost::kMaxStandby);
  EXPECT_EQ(host->leavingClients(), TandemryHost::kMaxStandby);
  EXPECT_FALSE(standing[1]->valid());
  EXPECT_TRUE(standing[2]->valid());
  ex.advance(TandemryHost::kStandbyDeadline + 500ms);
  EXPECT_EQ(host->leavingClients(), 0u);
  EXPECT_TRUE(std::none_of(more.begin(), more.end(), [](auto& c) { return c->valid(); }));
  EXPECT_EQ(host->standbyClients(), 0u);
  EXPECT_TRUE(std::none_of(standing.begin(), standing.end(), [](auto& c) { return c->valid(); }));
  EXPECT_TRUE(first->valid());
}

}  // namespace
