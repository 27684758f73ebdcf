// The host's limits with real processes: hostile peers made here (a program of
// this user in a bundle with the app's Info.plist passes the host's identity
// check) and many clients at once. Every request gets a reply or an error of
// the vocabulary, the host is never restarted for it, and the host and its
// service stay within 16 MiB of resident memory.
#include "tests/road/road_fixture.h"

namespace {

using namespace road_test;

constexpr long kMemoryGoalKiB = 16 * 1024;

class RoadLimitsTest : public RoadTest {
 protected:
  // A host kept alive between clients, started the way the agent launch
  // starts it, its diagnostics lines kept in `hostLog`.
  pid_t startHost(const std::string& knobs = "") {
    writeState(R"({"keepAlive":true)" + knobs + "}");
    ProcessSpec spec;
    spec.executable = (kApp / "Contents/Library/LoginItems/TandemryHost.app/Contents/MacOS/TandemryHost").string();
    spec.environment = env;
    (*spec.environment)["XPC_SERVICE_NAME"] = kLabel;
    spec.output = StreamMode::Null;
    spec.error = StreamMode::Pipe;
    children.push_back(systemProcessLauncher().spawn(spec));
    children.back()->onError([this](std::string chunk) { hostLog += chunk; });
    EXPECT_TRUE(runUntil(ex, [&] { return hostPid().has_value(); }, 10s));
    auto run = request({"status"});
    EXPECT_EQ(run.status->code, 0) << run.out;
    auto host = hostPid();
    EXPECT_TRUE(host);
    return host.value_or(0);
  }

  // Runs until done(), sampling the resident memory of the host and its
  // service on the way; the peaks go to `hostPeak` and `servicePeak`.
  bool runSampling(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return runUntil(
        ex,
        [&] {
          if (auto host = hostPid()) hostPeak = std::max(hostPeak, residentKiB(*host));
          if (auto service = servicePid()) servicePeak = std::max(servicePeak, residentKiB(*service));
          return done();
        },
        limit);
  }

  void expectWithinMemoryGoal(const char* attack) {
    std::printf("%s: host %ld KiB, service %ld KiB at most\n", attack, hostPeak, servicePeak);
    EXPECT_GT(hostPeak, 0);
    EXPECT_LE(hostPeak, kMemoryGoalKiB) << attack;
    EXPECT_LE(servicePeak, kMemoryGoalKiB) << attack;
  }

  long hostPeak = 0;
  long servicePeak = 0;
  std::string hostLog;
};

// A peer that sends and never reads its replies: the host stops reading it
// once it owes it its output limit, lets it go once it is silent while
// another client waits, and serves that client.
TEST_F(RoadLimitsTest, APeerThatNeverReadsItsRepliesCostsBoundedMemoryAndGivesWay) {
  pid_t host = startHost();
  Running flood = hostile({"flood"});
  keep(flood);
  auto genuine = start({"status"});
  ASSERT_TRUE(runSampling([&] { return genuine.run->status.has_value(); }, 20s));
  EXPECT_EQ(genuine.run->status->code, 0) << genuine.run->out;
  EXPECT_EQ(stringAt(parseJson(genuine.run->out).value_or(Json()), "state"), "offline") << genuine.run->out;
  EXPECT_TRUE(runSampling([&] { return flood.has("closed"); }, 10s)) << flood.run->out;
  EXPECT_EQ(hostPid(), host);
  expectWithinMemoryGoal("unread replies");
}

// Calls of a waiting client are held only up to the limits; the rest are
// answered "host_restarting" at once, and a call over the frame limit ends
// its connection at once.
TEST_F(RoadLimitsTest, HeldCallsAreBoundedAndTheRestAnsweredAtOnce) {
  pid_t host = startHost(R"(,"held":["listPersonalAgents"],"logRequests":true)");
  // The served client: a genuine one whose request is answered only once the
  // attacks below are done. They begin once the runtime has read its request:
  // the client takes longer to start than a peer to connect, and a peer that
  // came first would be the one served.
  auto served = start({"listPersonalAgents"});
  auto owed = [&] {
    auto logged = loggedOperations();
    return std::any_of(logged.begin(), logged.end(),
                       [](const auto& entry) { return entry.second == "listPersonalAgents"; });
  };
  ASSERT_TRUE(runUntil(ex, owed, 20s)) << readText(state / "requests.log");
  Running big = hostile({"big", std::to_string(1 << 20)});
  EXPECT_TRUE(runSampling([&] { return big.has("closed"); }, 10s)) << big.run->out;

  // 400 calls at the request limit while the genuine client is served.
  Running calls = hostile({"calls", "400", "16384"});
  auto turnedAway = [&] {
    auto lines = calls.run->lines();
    return std::count(lines.begin(), lines.end(), "reply host_restarting");
  };
  ASSERT_TRUE(runSampling([&] { return turnedAway() >= 400 - 32; }, 10s)) << calls.run->out;
  EXPECT_FALSE(served.run->status.has_value()) << "the served client was not waited for";
  // Then each held call is answered once its turn comes.
  writeState(R"({"keepAlive":true})");
  ASSERT_TRUE(runSampling([&] { return calls.has("answered 400"); }, 20s)) << calls.run->out;
  auto lines = calls.run->lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "reply ok"), 32) << calls.run->out;
  EXPECT_EQ(turnedAway(), 400 - 32);
  // The host's diagnostics line says why.
  EXPECT_NE(hostLog.find("stage=host_clients outcome=host_restarting reason=client_held_calls_limit"),
            std::string::npos)
      << hostLog;
  ASSERT_TRUE(runUntil(ex, [&] { return served.run->status.has_value(); }, 10s));
  EXPECT_EQ(served.run->status->code, 0) << served.run->out;
  EXPECT_EQ(hostPid(), host);
  expectWithinMemoryGoal("held calls");
}

// Many clients at once, and idle connections that hold the host's waiting
// list: every request is answered, by the one host.
TEST_F(RoadLimitsTest, ManyClientsAtOnceAreAllAnsweredByOneHost) {
  pid_t host = startHost();
  for (int clients : {66, 128, 256}) {
    SCOPED_TRACE(std::to_string(clients) + " clients");
    std::vector<Running> runs;
    for (int i = 0; i < clients; ++i) runs.push_back(start({"status", "status"}));
    ASSERT_TRUE(runSampling(
        [&] {
          return std::all_of(runs.begin(), runs.end(), [](const Running& r) { return r.run->status.has_value(); });
        },
        60s));
    int failed = 0;
    for (auto& r : runs) {
      auto lines = r.run->lines();
      EXPECT_EQ(lines.size(), 2u) << r.run->out;
      for (auto& line : lines) {
        if (line.rfind("error ", 0) == 0) {
          ++failed;
          // A clear error of the vocabulary: the host was busy, never gone.
          EXPECT_EQ(line, "error host_restarting");
        } else {
          EXPECT_EQ(stringAt(parseJson(line).value_or(Json()), "state"), "offline") << line;
        }
      }
    }
    std::printf("%d clients: %d of %d requests failed\n", clients, failed, 2 * clients);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(hostPid(), host);
  }
  expectWithinMemoryGoal("many clients");
}

// Past the host's stand-by limit (twice that many clients at once) the
// clients that give way are told the host is busy, never shown a closed
// connection: no client restarts the host, and each request either gets its
// answer or "host_restarting" after its retries.
TEST_F(RoadLimitsTest, TwiceTheStandByLimitOfClientsRestartsNothing) {
  pid_t host = startHost();
  std::vector<Running> runs;
  for (int i = 0; i < 512; ++i) runs.push_back(start({"status"}));
  ASSERT_TRUE(runSampling(
      [&] { return std::all_of(runs.begin(), runs.end(), [](const Running& r) { return r.run->status.has_value(); }); },
      120s));
  int failed = 0;
  for (auto& r : runs) {
    auto lines = r.run->lines();
    ASSERT_EQ(lines.size(), 1u) << r.run->out;
    if (lines[0].rfind("error ", 0) == 0) {
      ++failed;
      EXPECT_EQ(lines[0], "error host_restarting");
    } else {
      EXPECT_EQ(stringAt(parseJson(lines[0]).value_or(Json()), "state"), "offline") << lines[0];
    }
  }
  std::printf("512 clients: %d requests failed\n", failed);
  EXPECT_EQ(hostPid(), host);
}

// A run of repeated requests counts each one, those after a failure included.
TEST_F(RoadLimitsTest, RepeatedRequestsAreEachCounted) {
  startHost();
  auto run = request({"--repeat", "3", "no-such-operation"});
  EXPECT_EQ(run.status->code, 1);
  EXPECT_NE(run.out.find("requests 3 failed 4 "), std::string::npos) << run.out;
  auto fine = request({"--repeat", "3", "status"});
  EXPECT_EQ(fine.status->code, 0);
  EXPECT_NE(fine.out.find("requests 3 failed 0 "), std::string::npos) << fine.out;
}

TEST_F(RoadLimitsTest, IdleConnectionsNeverMakeAClientRestartTheHost) {
  pid_t host = startHost();
  std::vector<Running> idle;
  for (int i = 0; i < 65; ++i) idle.push_back(hostile({"idle"}));
  for (auto& peer : idle) keep(peer);
  auto begun = std::chrono::steady_clock::now();
  auto genuine = start({"status"});
  ASSERT_TRUE(runSampling([&] { return genuine.run->status.has_value(); }, 20s));
  EXPECT_EQ(genuine.run->status->code, 0) << genuine.run->out;
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 8s);
  EXPECT_EQ(hostPid(), host);
  expectWithinMemoryGoal("idle connections");
}

// A served peer that sends one byte a second: its unfinished frame ends its
// connection, and the client that waits is served.
TEST_F(RoadLimitsTest, AFrameSentAByteASecondEndsItsConnection) {
  pid_t host = startHost();
  Running trickle = hostile({"trickle"});
  keep(trickle);
  auto begun = std::chrono::steady_clock::now();
  auto genuine = start({"status"});
  ASSERT_TRUE(runSampling([&] { return genuine.run->status.has_value(); }, 20s));
  EXPECT_EQ(genuine.run->status->code, 0) << genuine.run->out;
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 8s);
  EXPECT_TRUE(runSampling([&] { return trickle.has("closed"); }, 10s)) << trickle.run->out;
  EXPECT_EQ(hostPid(), host);
  expectWithinMemoryGoal("slow frame");
}

}  // namespace
