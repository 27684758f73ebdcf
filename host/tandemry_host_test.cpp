// The host in virtual time: the desktop app and the service are played by the
// test over the in-memory IPC system.
#include "host/tandemry_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <velmiro/build_settings.h>

#include "base/json.h"
#include "platform/bundle/fake_bundle.h"
#include "platform/ipc/fake_ipc.h"
#include "shared/computer_protocols.h"

using namespace velmiro;
using namespace velmiro::host;
using namespace std::chrono_literals;
namespace ipc = velmiro::platform::ipc;
namespace protocols = velmiro::ComputerProtocols;

namespace {

const std::string kParent = "com.orvanesinc.orvanes-inc";
const std::string kHostName = kParent + ".computer-agent";
const std::string kServiceName = kParent + ".tandemry";
const std::string kHostPath = "/A.app/Contents/Library/LoginItems/TandemryHost.app";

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
    std::string team = build_settings::kTeamIdentifier;
    bundle.set("CFBundleIdentifier", kHostName)
        .set("OrvanesParentBundleIdentifier", kParent)
        .set("CFBundleShortVersionString", std::string("1.2"))
        .set("CFBundleVersion", std::string("7"));
    fake.bundleIdentities[kHostPath + "/Contents/XPCServices/Tandemry.xpc"] = {kServiceName, team};
    fake.processIdentities[fake.clientPeer.pid] = {kParent, team};
    fake.processIdentities[fake.servicePeer.pid] = {kServiceName, team};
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
  EXPECT_TRUE(takeCall(protocols::kDetach));
  EXPECT_FALSE(takeCall(protocols::kDetach));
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
