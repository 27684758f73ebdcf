// The road's answers to what goes wrong around it, with real processes: a
// state folder that is not what it must be, or is swapped after the check; a
// revocation record that is too large, a link or cannot be replaced; a launch
// description that names a program outside its bundle; an agent that ends at
// once; a runtime folder too long for socket addresses; a request that comes
// while the runtime stops.
#include "tests/road/road_fixture.h"

namespace {

using namespace road_test;

std::string firstLine(const ClientRun& run) { return run.out.substr(0, run.out.find('\n')); }

// The runtime's state folder is checked with every folder on its way, and the
// runtime never starts in one that fails.
TEST_F(RoadTest, TheStateFolderIsCheckedWithItsParents) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool served;
  };
  fs::path real = root / "real";
  const Case cases[] = {
      {"a parent that is a link",
       [&] {
         fs::create_directories(real);
         fs::create_directory_symlink(real, root / "data");
       },
       false},
      {"a parent writable by others",
       [&] {
         fs::create_directories(root / "data/Quorvel");
         fs::permissions(root / "data/Quorvel", fs::perms(0777));
       },
       false},
      {"a parent writable by others but sticky, as /tmp is",
       [&] {
         fs::create_directories(root / "data");
         fs::permissions(root / "data", fs::perms(01777));
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root / "data");
    fs::remove_all(real);
    c.arrange();
    auto run = request({"requestPermission", R"({"permission":"automation"})"});
    if (c.served) {
      EXPECT_EQ(run.status->code, 0) << run.out;
      EXPECT_TRUE(fs::exists(state / "state.json"));
    } else {
      EXPECT_EQ(firstLine(run), "error unavailable");
      EXPECT_FALSE(fs::exists(real / "Quorvel/Tandemry" / kParent / "state.json"));
      EXPECT_FALSE(runtimePid());
    }
    ASSERT_TRUE(runUntil(ex, [&] { return !hostPid(); }, 20s));
  }
}

// The runtime keeps its folder open: the folder renamed and a link put in its
// place while it runs, its next write still goes to the folder it checked.
TEST_F(RoadTest, AStateFolderSwappedForALinkAfterTheStartIsNotWrittenThrough) {
  writeState(R"({"keepAlive":true})");
  auto first = request({"requestPermission", R"({"permission":"automation"})"});
  ASSERT_EQ(first.status->code, 0) << first.out;
  pid_t runtime = *runtimePid();
  fs::path moved = state.string() + ".moved";
  fs::path elsewhere = root / "someone-elses";
  fs::create_directories(elsewhere);
  fs::rename(state, moved);
  fs::create_directory_symlink(elsewhere, state);

  auto second = request({"requestPermission", R"({"permission":"accessibility"})"});
  EXPECT_EQ(second.status->code, 0) << second.out;
  EXPECT_EQ(::kill(runtime, 0), 0);  // the same runtime served both
  EXPECT_FALSE(fs::exists(elsewhere / "state.json"));
  Json kept = parseJson(readText(moved / "state.json")).value_or(Json());
  EXPECT_EQ(kept["permissions"]["accessibility"], "granted") << kept.dump();
  EXPECT_TRUE(fs::is_empty(elsewhere));
  ::kill(runtime, SIGKILL);
}

TEST_F(RoadTest, TheRevocationReadStopsAtItsLimitAndAFailedRecordLeavesNoTemporaryFile) {
  fs::create_directories(state);
  fs::permissions(root / "data", fs::perms::owner_all);
  const std::string token = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  // A record that is still a valid one, but padded far past any real record.
  std::ofstream(state / "revocation.json") << R"({"revocationToken":")" << token << R"("})"
                                           << std::string(1 << 20, ' ');
  auto padded = request({"--read-revocation"});
  EXPECT_EQ(padded.out, "error unavailable\n");
  // A link to an endless device is refused at once, not read until the time-out.
  fs::remove(state / "revocation.json");
  fs::create_symlink("/dev/zero", state / "revocation.json");
  auto begun = std::chrono::steady_clock::now();
  auto endless = request({"--read-revocation"});
  EXPECT_EQ(endless.out, "error unavailable\n");
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);
  // A record that cannot be put in place (a folder holds its name) fails and
  // leaves nothing behind.
  fs::remove(state / "revocation.json");
  fs::create_directories(state / "revocation.json/occupied");
  auto record = request({"updateAccount", R"({"userId":null,"deviceIds":[],"verified":false})"});
  EXPECT_EQ(record.out, "error unavailable\n");
  for (const auto& entry : fs::directory_iterator(state)) {
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

class AgentTest : public RoadTest {
 protected:
  // A copy of the app whose launch description names `program` (relative to
  // the copy), with the real host bundle in its place for the client's check.
  fs::path appWithLaunchDescription(const std::string& program) {
    fs::path copy = root / "Copy.app";
    fs::create_directories(copy / "Contents/MacOS");
    fs::create_directories(copy / "Contents/Library/LaunchAgents");
    fs::copy_file(kApp / "Contents/MacOS/tandemry-request", copy / "Contents/MacOS/tandemry-request");
    fs::copy_file(kApp / "Contents/Info.plist", copy / "Contents/Info.plist");
    fs::create_directory_symlink(kApp / "Contents/Library/LoginItems", copy / "Contents/Library/LoginItems");
    std::ofstream(copy / "Contents/Library/LaunchAgents/Tandemry.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
        << "<key>Label</key><string>" << kLabel << "</string><key>BundleProgram</key><string>" << program
        << "</string><key>MachServices</key><dict><key>" << kLabel << "</key><true/></dict></dict></plist>";
    return copy / "Contents/MacOS/tandemry-request";
  }

  fs::path script(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms(0755));
    return path;
  }
};

TEST_F(AgentTest, ALaunchDescriptionMayNameOnlyAProgramOfItsBundle) {
  fs::path marker = root / "started";
  script(root / "outside.sh", "touch '" + marker.string() + "'");
  fs::path client = appWithLaunchDescription("../outside.sh");
  auto run = request({"status"}, client);
  EXPECT_EQ(firstLine(run), "error unavailable");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(fs::exists(root / "config/velmiro/launch-agents" / (kLabel + ".agent")));
}

TEST_F(AgentTest, AnAgentThatEndsAtOnceIsSeenAtOnce) {
  fs::path client = appWithLaunchDescription("Contents/MacOS/quits");
  script(root / "Copy.app/Contents/MacOS/quits", "exit 0");
  auto begun = std::chrono::steady_clock::now();
  auto run = request({"status"}, client);
  EXPECT_EQ(firstLine(run), "error host_unreachable");
  // Started twice (the client restarts the host once), each end seen at once.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
}

// Something else in the place of a running host's socket: the host started
// for the client cannot take the name and ends at once, which the client sees
// at once; it restarts the host, which serves.
TEST_F(RoadTest, WhatLiesInTheSocketsPlaceCostsNoWait) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"a file", [&] { std::ofstream(socketPath()) << "x"; }},
      {"a dangling link", [&] { fs::create_symlink(root / "nowhere", socketPath()); }},
  };
  writeState(R"({"keepAlive":true})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto first = request({"status"});
    ASSERT_EQ(first.status->code, 0) << first.out;
    auto host = hostPid();
    ASSERT_TRUE(host);
    fs::remove(socketPath());
    c.arrange();
    auto begun = std::chrono::steady_clock::now();
    auto run = request({"status"});
    EXPECT_EQ(run.status->code, 0) << run.out;
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
    EXPECT_NE(hostPid(), host);
  }
}

// A runtime folder so long that the socket's path does not fit a socket
// address: the road still works, at once.
TEST_F(RoadTest, ALongRuntimeFolderStillGetsSocketsThatFit) {
  fs::path run = root / std::string(60, 'r') / std::string(60, 'u') / std::string(40, 'n');
  fs::create_directories(run);
  fs::permissions(run, fs::perms::owner_all);
  env["XDG_RUNTIME_DIR"] = run.string();
  ASSERT_GT((socketPath().string()).size(), 108u);
  auto begun = std::chrono::steady_clock::now();
  auto served = request({"status"}, kApp / "Contents/MacOS/tandemry-request", nullptr, 15s);
  EXPECT_EQ(served.status->code, 0) << served.out;
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
  EXPECT_TRUE(runUntil(ex, [&] { return !hostPid(); }, 20s));
}

// A client leaves with 32 requests pending, so the service stops the runtime;
// the next client's requests wait for the new runtime instead of failing.
TEST_F(RoadTest, ARequestWhileTheRuntimeStopsWaitsForTheNextRuntime) {
  writeState(R"({"keepAlive":true,"silent":["listPersonalAgents"],"exitDelay":1500,"logRequests":true})");
  std::vector<std::string> envelopes{"--raw"};
  for (int i = 0; i < 32; ++i) envelopes.push_back(envelope("p" + std::to_string(i), "listPersonalAgents"));
  Running leaving = start(envelopes);
  ASSERT_TRUE(runUntil(ex, [&] { return runtimePid().has_value(); }, 10s));
  pid_t first = *runtimePid();
  // All 32 reached the runtime; then the client is gone.
  auto pending = [&] {
    std::size_t n = 0;
    for (const auto& [id, operation] : loggedOperations()) n += operation == "listPersonalAgents";
    return n;
  };
  ASSERT_TRUE(runUntil(ex, [&] { return pending() == 32; }, 10s)) << pending();
  leaving.child->kill();
  ASSERT_TRUE(runUntil(ex, [&] { return fs::exists(state / "runtime.exiting"); }, 10s));
  auto next = request({"status", "status"});
  EXPECT_EQ(next.status->code, 0) << next.out;
  EXPECT_EQ(next.lines().size(), 2u) << next.out;
  auto now = runtimePid();
  ASSERT_TRUE(now);
  EXPECT_NE(*now, first);
}

}  // namespace
