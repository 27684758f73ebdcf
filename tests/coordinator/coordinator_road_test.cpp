// The real coordinator on the real road: the driver runs from inside a copy of
// the app bundle, with private XDG directories, so agents, sockets and runtime
// state are this test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/executor.h"
#include "platform/process/process.h"

using namespace velmiro;
using namespace velmiro::platform;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether the process `pid` belongs to the test whose files are under `root`.
// A pid read from a file may name a process that ended long ago, its number
// since reused by an unrelated one (pids wrap within minutes on a busy
// machine): only a process whose environment or command line names the root
// is ours to kill.
bool runsUnder(pid_t pid, const fs::path& root) {
  for (const char* part : {"/environ", "/cmdline"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + part, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find(root.string()) != std::string::npos) return true;
  }
  return false;
}

class CoordinatorRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vcoord-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    bundle = root / "Velmiro.app";
    std::string copy = "cp -a '" + std::string(VELMIRO_APP_DIR) + "' '" + bundle.string() + "'";
    ASSERT_EQ(std::system(copy.c_str()), 0);
    fs::copy_file(VELMIRO_COORDINATOR_DRIVE, bundle / "Contents/MacOS/coordinator-drive");
    fs::create_directories(stateDirectory());
    fs::permissions(stateDirectory(), fs::perms::owner_all);
  }

  void TearDown() override {
    std::string lock = readFile(root / "run/velmiro-ipc" / (std::string(VELMIRO_APP_IDENTIFIER) + ".computer-agent.lock"));
    if (!lock.empty()) {
      pid_t pid = static_cast<pid_t>(std::stol(lock));
      if (pid > 0 && ::kill(pid, 0) == 0 && runsUnder(pid, root)) ::kill(pid, SIGKILL);
    }
    std::ifstream in(stateDirectory() / "runtime.pid");
    long runtime = 0;
    if (in >> runtime && runtime > 0 && ::kill(static_cast<pid_t>(runtime), 0) == 0 &&
        runsUnder(static_cast<pid_t>(runtime), root)) {
      ::kill(static_cast<pid_t>(runtime), SIGKILL);
    }
    fs::remove_all(root);
  }

  fs::path stateDirectory() const { return root / "data/Quorvel/Tandemry" / VELMIRO_APP_IDENTIFIER; }

  // Runs the driver's scenario to its end and gives its steps by name; its
  // output and diagnostics lines stay in `out` and `log`.
  std::map<std::string, Json> drive(const std::string& scenario) {
    ProcessSpec spec;
    spec.executable = (bundle / "Contents/MacOS/coordinator-drive").string();
    spec.arguments = {(stateDirectory() / "state.json").string(), scenario};
    spec.environment = std::map<std::string, std::string>{
        {"PATH", "/usr/bin:/bin"},
        {"HOME", root.string()},
        {"XDG_DATA_HOME", (root / "data").string()},
        {"XDG_CONFIG_HOME", (root / "config").string()},
        {"XDG_RUNTIME_DIR", (root / "run").string()},
    };
    spec.input = StreamMode::Null;
    spec.error = StreamMode::Pipe;
    auto child = systemProcessLauncher().spawn(spec);
    bool outEnded = false, errEnded = false;
    std::optional<ExitStatus> exit;
    child->onOutput([&](std::string chunk) {
      if (chunk.empty()) outEnded = true;
      out += chunk;
    });
    child->onError([&](std::string chunk) {
      if (chunk.empty()) errEnded = true;
      log += chunk;
    });
    child->onExit([&](ExitStatus s) { exit = s; });
    bool ended = executor.runUntil([&] { return exit && outEnded && errEnded; }, std::chrono::seconds(90));
    EXPECT_TRUE(ended) << out << log;
    EXPECT_TRUE(exit && exit->success()) << out << log;
    std::map<std::string, Json> steps;
    std::stringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      Json j = Json::parse(line, nullptr, false);
      if (j.is_object() && j.contains("step")) steps[j["step"].get<std::string>()] = j;
    }
    return steps;
  }

  VirtualExecutor executor;
  fs::path root;
  fs::path bundle;
  std::string out, log;
};

TEST_F(CoordinatorRoad, SetupFromTheRuntimesStatusAPollThatNeverPilesUpAndAnOwedClearSentAgain) {
  {
    std::ofstream state(stateDirectory() / "state.json");
    state << R"({"state":"connected","deviceId":"dev1","permissions":{"accessibility":"granted","screen_recording":"denied"}})";
  }
  auto steps = drive("setup");
  ASSERT_EQ(steps.size(), 5u) << out << log;
  EXPECT_EQ(steps["setup"]["answered"], true);
  EXPECT_EQ(steps["setup"]["setup"], Json::parse(R"({"case":"connected","canRequest":true,"reconnecting":false,
      "permissions":{"accessibility":"granted","screen_recording":"denied"}})"));
  // Ten ticks in 20 s, one "status" asked of a runtime that never answers.
  EXPECT_EQ(steps["poll"]["statuses"], 1) << log;
  EXPECT_EQ(steps["poll"]["outstanding"], true);
  // The failed clear: signed out on screen, owed, the runtime still holds the account.
  EXPECT_EQ(steps["revoke"]["owed"], true);
  EXPECT_EQ(steps["revoke"]["setup"], Json::parse(R"({"case":"signedOut"})"));
  EXPECT_EQ(steps["revoke"]["account"]["userId"], "u1");
  EXPECT_NE(log.find("stage=account_clear operation=updateAccount outcome=unavailable"), std::string::npos) << log;
  // Sent again once the runtime answers.
  EXPECT_EQ(steps["owed"]["settled"], true);
  EXPECT_EQ(steps["owed"]["account"], Json::parse(R"({"userId": null, "deviceIds": [], "verified": false})"));
  Json state = Json::parse(readFile(stateDirectory() / "state.json"));
  EXPECT_EQ(state["account"], Json::parse(R"({"userId": null, "deviceIds": [], "verified": false})"));
  EXPECT_EQ(steps["shutdown"]["done"], true);
}

TEST_F(CoordinatorRoad, AClearOfAnEarlierSignOutNeverUndoesANewerAccountOrStalesItsToken) {
  { std::ofstream(stateDirectory() / "state.json") << "{}"; }
  auto steps = drive("account");
  ASSERT_EQ(steps.size(), 3u) << out << log;
  // A proof sent while the sign-out's clear records its revocation reaches
  // the runtime after the clear: the runtime holds the new account.
  EXPECT_EQ(steps["race"]["ended"], true);
  EXPECT_EQ(steps["race"]["proofFailed"], false) << log;
  EXPECT_EQ(steps["race"]["account"], steps["race"]["expected"]) << log;
  EXPECT_EQ(steps["race"]["owed"], false);
  // With a clear owed, the token the page reads is the one the settled clear
  // recorded; the proof carries it, and the runtime holds that proof.
  EXPECT_EQ(steps["token"]["owedBefore"], true);
  EXPECT_EQ(steps["token"]["sent"], true) << log;
  EXPECT_EQ(steps["token"]["account"], steps["token"]["expected"]) << log;
  EXPECT_NE(steps["token"]["recorded"], "none");
  EXPECT_EQ(steps["token"]["account"]["revocationToken"], steps["token"]["recorded"]) << log;
  EXPECT_EQ(steps["token"]["owed"], false);
  EXPECT_EQ(steps["shutdown"]["done"], true);
}

}  // namespace
