// The connection road with real processes, run from the assembled bundle tree
// with private runtime, configuration and data folders.
#include "tests/road/road_fixture.h"

namespace {

using namespace road_test;

TEST_F(RoadTest, TheClientReachesTheRuntimeThroughAHostStartedOnDemand) {
  auto run = request({"requestPermission", R"({"permission":"automation"})"});
  EXPECT_TRUE(run.status && run.status->success()) << run.out;
  // The client goes through the app's connection client, which prints the
  // "result" once the host has reported the expected version.
  Json r = reply(run);
  EXPECT_EQ(r["permissions"]["automation"], "granted");
  EXPECT_EQ(r["api"], "https://api.example.com");
  // The runtime's state lives in a private folder of the XDG data directory.
  EXPECT_EQ(fs::status(state).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(state / "state.json"));
  // The client left and the runtime is not active: the host goes.
  EXPECT_TRUE(runUntil(ex, [&] { return !hostPid() && !runtimePid(); }));
}

TEST_F(RoadTest, TheHostExitsWithStatusZeroOnceTheRuntimeIsInactive) {
  writeState(R"({"keepAlive":true})");
  // Started the way the agent launch starts it, so that its exit can be seen.
  ProcessSpec spec;
  spec.executable = (kApp / "Contents/Library/LoginItems/TandemryHost.app/Contents/MacOS/TandemryHost").string();
  spec.environment = env;
  (*spec.environment)["XPC_SERVICE_NAME"] = kLabel;
  auto host = systemProcessLauncher().spawn(spec);
  ASSERT_TRUE(runUntil(ex, [&] { return hostPid().has_value() && runtimePid().has_value(); }));

  auto run = request({"status"});
  EXPECT_TRUE(run.status && run.status->success()) << run.out;
  // The runtime stays active after the client left: so does the host.
  pid_t runtime = *runtimePid();
  runUntil(ex, [] { return false; }, 3s);
  EXPECT_TRUE(host->running());
  // The runtime ends; the service answers "lifecycleStatus" itself (active
  // false) without starting another runtime, and the host retires.
  ::kill(runtime, SIGKILL);
  ASSERT_TRUE(runUntil(ex, [&] { return !host->running(); }, 20s));
  EXPECT_EQ(*host->exitStatus(), (ExitStatus{true, 0, 0}));
  EXPECT_FALSE(runtimePid());
}

TEST_F(RoadTest, TheHostChecksEveryRequestAndSignsItsOwnErrors) {
  // Keep the host between the clients (an idle host retires, and a client that
  // comes just then would have to retry).
  writeState(R"({"keepAlive":true})");
  std::string head = R"({"version":1,"id":"size","operation":"status","params":{"p":")";
  std::string pad(16384 - head.size() - 3, 'x');
  struct Case {
    const char* what;
    std::string bytes;
    std::string code;  // empty: a result
  };
  const Case cases[] = {
      {"16384 bytes", head + pad + "\"}}", ""},
      {"16385 bytes", head + pad + "x\"}}", "invalid_request"},
      {"id of 64 bytes", envelope(std::string(64, 'i'), "status"), ""},
      {"id of 65 bytes", envelope(std::string(65, 'i'), "status"), "invalid_request"},
      {"empty id", envelope("", "status"), "invalid_request"},
      {"detach from the app", envelope("d", "detach"), "invalid_request"},
      {"lifecycleStatus from the app", envelope("l", "lifecycleStatus"), "invalid_request"},
      {"a line break inside the JSON", "{\"version\":1,\"id\":\"n\",\n\"operation\":\"status\",\"params\":{}}",
       "invalid_request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = request({"--raw", c.bytes});
    Json r = reply(run);
    EXPECT_TRUE(r.contains("hostVersion")) << run.out;
    if (c.code.empty()) {
      EXPECT_TRUE(r.contains("result")) << run.out;
    } else {
      EXPECT_EQ(r["error"]["code"], c.code) << run.out;
      EXPECT_EQ(r["id"], "");
    }
  }
}

TEST_F(RoadTest, ARuntimeKilledMidRequestAnswersUnavailableWithTheRequestsId) {
  // The runtime reads the requests and never answers them.
  writeState(R"({"silent":["listPersonalAgents"],"logRequests":true})");
  ProcessSpec spec;
  spec.executable = (kApp / "Contents/MacOS/tandemry-request").string();
  spec.arguments = {"--raw", envelope("pending-1", "listPersonalAgents"), envelope("pending-2", "listPersonalAgents")};
  spec.environment = env;
  spec.error = StreamMode::Inherit;
  auto child = systemProcessLauncher().spawn(spec);
  ClientRun run;
  child->onOutput([&run](std::string chunk) { run.out += chunk; });
  child->onExit([&run](ExitStatus s) { run.status = s; });
  ASSERT_TRUE(runUntil(ex, [&] { return loggedOperations().count("pending-1") && loggedOperations().count("pending-2"); }))
      << run.out;
  // Both are pending: nothing came back yet.
  EXPECT_FALSE(run.status);
  EXPECT_EQ(run.out, "");
  auto runtime = runtimePid();
  ASSERT_TRUE(runtime);
  std::ifstream cmdline("/proc/" + std::to_string(*runtime) + "/cmdline");
  std::string command((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  ASSERT_NE(command.find("embedded.js"), std::string::npos) << command;
  ASSERT_EQ(::kill(*runtime, SIGKILL), 0);
  // Gone, and reaped by the service.
  EXPECT_TRUE(runUntil(ex, [&] { return ::kill(*runtime, 0) != 0 && errno == ESRCH; }, 20s));

  ASSERT_TRUE(runUntil(ex, [&] { return run.status.has_value(); }));
  EXPECT_EQ(run.status->code, 1);
  std::set<std::string> answered;
  std::istringstream lines(run.out);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    Json r = parseJson(line).value_or(Json());
    EXPECT_EQ(r["error"]["code"], "unavailable") << line;
    EXPECT_TRUE(r.contains("hostVersion")) << line;
    if (auto id = stringAt(r, "id")) answered.insert(*id);
  }
  EXPECT_EQ(count, 2) << run.out;  // each once
  EXPECT_EQ(answered, (std::set<std::string>{"pending-1", "pending-2"})) << run.out;
}

TEST_F(RoadTest, AClientOfAnotherIdentityIsRefused) {
  // Kept alive, the host stays between the clients (a client that comes while
  // it retires would be refused for that).
  writeState(R"({"keepAlive":true,"logRequests":true})");
  // Copies of the client in bundles beside the app's own parts: one with the
  // app's Info.plist unchanged, one that claims the app's identifier but not
  // the maker's team.
  fs::path genuine = bundleCopy(kApp / "Contents/MacOS/tandemry-request", "Genuine.app");
  fs::path fake = bundleCopy(kApp / "Contents/MacOS/tandemry-request", "Impostor.app", "IMPOSTOR00");

  std::string diagnostics;
  auto run = request({"status"}, fake, &diagnostics);
  EXPECT_EQ(run.status->code, 1);
  EXPECT_EQ(run.out.find('{'), std::string::npos) << run.out;  // no reply at all
  auto rawRun = request({"--raw", envelope("impostor", "status")}, fake, &diagnostics);
  EXPECT_EQ(rawRun.status->code, 1);
  EXPECT_EQ(rawRun.out, "");
  // It passed its own checks and reached the host (started on demand for it),
  // which dropped it without a word.
  EXPECT_NE(diagnostics.find("tandemry-request: no reply:"), std::string::npos) << diagnostics;
  EXPECT_TRUE(hostPid());

  // The same program in a bundle of the right identity is served.
  auto served = request({"--raw", envelope("genuine", "status")}, genuine);
  EXPECT_EQ(served.status->code, 0) << served.out;
  EXPECT_EQ(reply(served)["id"], "genuine");
  EXPECT_TRUE(reply(served).contains("result")) << served.out;
  // None of the impostor's calls reached the runtime; the genuine one did.
  auto logged = loggedOperations();
  EXPECT_EQ(logged.count("impostor"), 0u);
  EXPECT_EQ(logged.count("genuine"), 1u);
  for (const auto& [id, operation] : logged) {
    if (id == "genuine") continue;
    EXPECT_TRUE(operation == "lifecycleStatus" || operation == "detach") << operation;
  }
}

TEST_F(RoadTest, APeerThatFailsTheIdentityCheckNeverDisplacesTheClient) {
  writeState(R"({"keepAlive":true,"logRequests":true,"replyDelay":{"listPersonalAgents":1500}})");
  auto genuine = start({"--raw", envelope("genuine", "listPersonalAgents")});
  ASSERT_TRUE(runUntil(ex, [&] { return loggedOperations().count("genuine") > 0; }));
  pid_t host = *hostPid();
  // While its request is pending, a plain process of the same user connects
  // to the host's socket and leaves, again and again.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(connectAndLeave());
  ASSERT_TRUE(runUntil(ex, [&] { return genuine.run->status.has_value(); }));
  EXPECT_EQ(genuine.run->status->code, 0) << genuine.run->out;
  Json r = reply(*genuine.run);
  EXPECT_EQ(r["id"], "genuine");
  EXPECT_EQ(r["result"], Json({{"agents", Json::array()}})) << genuine.run->out;
  // And the clients that come after it are served by the same host.
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(connectAndLeave());
    auto run = request({"--raw", envelope("next", "status")});
    EXPECT_EQ(run.status->code, 0) << run.out;
  }
  EXPECT_EQ(hostPid(), host);
}

TEST_F(RoadTest, AnOnDemandHostWaitsForItsClientAndLeavesNoSocketWhenItGoes) {
  // Started the way the agent launch starts it; its client comes late.
  ProcessSpec spec;
  spec.executable = (kApp / "Contents/Library/LoginItems/TandemryHost.app/Contents/MacOS/TandemryHost").string();
  spec.environment = env;
  (*spec.environment)["XPC_SERVICE_NAME"] = kLabel;
  auto host = systemProcessLauncher().spawn(spec);
  ASSERT_TRUE(runUntil(ex, [&] { return hostPid().has_value(); }));
  // Within one idle period the host is still there for it.
  runUntil(ex, [&] { return !host->running(); }, 1500ms);
  ASSERT_TRUE(host->running());
  auto begun = std::chrono::steady_clock::now();
  auto run = request({"status"});
  EXPECT_EQ(run.status->code, 0) << run.out;
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);
  // It retires once unused, and takes its socket and its name with it.
  ASSERT_TRUE(runUntil(ex, [&] { return !host->running(); }, 20s));
  EXPECT_EQ(*host->exitStatus(), (ExitStatus{true, 0, 0}));
  EXPECT_FALSE(fs::exists(socketPath()));
  EXPECT_FALSE(hostPid());

  // Stopped from outside, it removes its socket too.
  writeState(R"({"keepAlive":true})");
  auto second = request({"status"});
  EXPECT_EQ(second.status->code, 0) << second.out;
  auto pid = hostPid();
  ASSERT_TRUE(pid);
  ASSERT_EQ(::kill(*pid, SIGTERM), 0);
  ASSERT_TRUE(runUntil(ex, [&] { return ::kill(*pid, 0) != 0; }, 20s));
  EXPECT_FALSE(fs::exists(socketPath()));
}

TEST_F(RoadTest, ConcurrentClientsAreServedInTurnByOneHost) {
  // Each "status" client probes the host's version and then asks: every one
  // must be answered, and the one host must never be restarted for it.
  writeState(R"({"keepAlive":true})");
  std::optional<pid_t> host;
  for (int clients : {16, 2, 4, 16}) {
    SCOPED_TRACE(std::to_string(clients) + " clients");
    std::vector<Running> runs;
    for (int i = 0; i < clients; ++i) runs.push_back(start({"status", "status"}));
    ASSERT_TRUE(runUntil(ex, [&] {
      return std::all_of(runs.begin(), runs.end(), [](const Running& r) { return r.run->status.has_value(); });
    }));
    for (auto& r : runs) {
      EXPECT_EQ(r.run->status->code, 0) << r.run->out;
      std::istringstream lines(r.run->out);
      int answered = 0;
      for (std::string line; std::getline(lines, line); ++answered) {
        EXPECT_EQ(stringAt(parseJson(line).value_or(Json()), "state"), "offline") << line;
      }
      EXPECT_EQ(answered, 2) << r.run->out;
    }
    // The first round started the host (all clients at once); it stays.
    if (!host) {
      host = hostPid();
      ASSERT_TRUE(host);
    }
    EXPECT_EQ(hostPid(), host);
  }
}

TEST_F(RoadTest, AHundredOneShotRequestsBackToBack) {
  int failed = 0;
  for (int i = 0; i < 100; ++i) {
    auto run = request({"status"});
    if (!run.status || run.status->code != 0) {
      ++failed;
      ADD_FAILURE() << "run " << i << ": " << run.out;
    }
  }
  EXPECT_EQ(failed, 0);
}

TEST_F(RoadTest, TheRuntimeReadsItsStateAsItIsNowAtEveryRequest) {
  // One runtime serves every step (it stays active): each request must see
  // the file as the step left it, however it was changed.
  auto text = [](const char* deviceId) {
    return std::string(R"({"keepAlive":true,"state":"connected","deviceId":")") + deviceId + "\"}";
  };
  // The same bytes but the device, written over the old ones without a
  // truncation: the idle host's lifecycle checks read the file meanwhile, and
  // whatever mix of the two they see keeps the runtime active.
  auto overwrite = [&](const char* deviceId) {
    std::string json = text(deviceId);
    ASSERT_EQ(fs::file_size(state / "state.json"), json.size());
    std::fstream file(state / "state.json", std::ios::in | std::ios::out | std::ios::binary);
    file.write(json.data(), static_cast<std::streamsize>(json.size()));
  };
  auto replaceByRename = [&](const char* deviceId) {
    { std::ofstream(state / "state.json.new") << text(deviceId); }
    fs::rename(state / "state.json.new", state / "state.json");
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* deviceId;  // null: none
  };
  const Step steps[] = {
      {"first written", [&] { writeState(text("AAAA")); }, "AAAA"},
      // In place, at once, the size unchanged: nothing but the bytes tells it apart.
      {"rewritten in place", [&] { overwrite("BBBB"); }, "BBBB"},
      {"replaced by a rename", [&] { replaceByRename("CCCC"); }, "CCCC"},
      {"rewritten in place after the rename", [&] { overwrite("DDDD"); }, "DDDD"},
      {"removed", [&] { fs::remove(state / "state.json"); }, nullptr},
  };
  std::optional<pid_t> runtime;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    auto run = request({"status"});
    ASSERT_TRUE(run.status && run.status->success()) << run.out;
    Json r = reply(run);
    if (step.deviceId) {
      EXPECT_EQ(stringAt(r, "deviceId"), std::string(step.deviceId)) << run.out;
      EXPECT_EQ(stringAt(r, "state"), "connected") << run.out;
    } else {
      EXPECT_TRUE(r.contains("deviceId") && r["deviceId"].is_null()) << run.out;
      EXPECT_EQ(stringAt(r, "state"), "offline") << run.out;
    }
    if (!runtime) runtime = runtimePid();
    ASSERT_TRUE(runtime);
    // Read before the step removed the file: the same runtime all along.
    if (step.deviceId) {
      EXPECT_EQ(runtimePid(), runtime);
    }
  }
}

}  // namespace
