// The connection road with real processes, run from the assembled bundle tree
// with private runtime, configuration and data folders.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

extern char** environ;

#include "base/executor.h"
#include "base/json.h"
#include "platform/process/process.h"

using namespace velmiro;
using namespace velmiro::platform;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path kApp = VELMIRO_APP_DIR;
const std::string kParent = VELMIRO_APP_IDENTIFIER;
const std::string kLabel = kParent + ".computer-agent";

bool runUntil(MainExecutor& ex, const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    GSource* tick = g_timeout_source_new(20);
    g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, ex.context());
    g_main_context_iteration(ex.context(), TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return done();
}

std::string envelope(const std::string& id, const std::string& operation, const std::string& params = "{}") {
  return R"({"version":1,"id":")" + id + R"(","operation":")" + operation + R"(","params":)" + params + "}";
}

struct ClientRun {
  std::string out;
  std::optional<ExitStatus> status;
};

class RoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmiro-road-XXXXXX";
    root = ::mkdtemp(tmpl);
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    env = {};
    for (char** e = environ; *e; ++e) {
      std::string s = *e;
      auto eq = s.find('=');
      if (eq != std::string::npos) env[s.substr(0, eq)] = s.substr(eq + 1);
    }
    env["XDG_RUNTIME_DIR"] = (root / "run").string();
    env["XDG_CONFIG_HOME"] = (root / "config").string();
    env["XDG_DATA_HOME"] = (root / "data").string();
    env.erase("XPC_SERVICE_NAME");
    state = root / "data/Quorvel/Tandemry" / kParent;
  }

  void TearDown() override {
    if (auto pid = hostPid()) ::kill(*pid, SIGKILL);
    if (auto pid = runtimePid()) ::kill(*pid, SIGKILL);
    fs::remove_all(root);
  }

  std::optional<pid_t> readPid(const fs::path& file) {
    std::ifstream in(file);
    long pid = 0;
    if (in >> pid && pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0) return static_cast<pid_t>(pid);
    return std::nullopt;
  }
  std::optional<pid_t> hostPid() { return readPid(root / "run/velmiro-ipc" / (kLabel + ".lock")); }
  std::optional<pid_t> runtimePid() { return readPid(state / "runtime.pid"); }

  void writeState(const std::string& json) {
    fs::create_directories(state);
    fs::permissions(root / "data", fs::perms::owner_all);
    std::ofstream(state / "state.json") << json;
  }

  // Runs the test client from the app bundle.
  ClientRun request(std::vector<std::string> args, const fs::path& client = kApp / "Contents/MacOS/tandemry-request") {
    ProcessSpec spec;
    spec.executable = client.string();
    spec.arguments = std::move(args);
    spec.environment = env;
    spec.error = StreamMode::Inherit;
    auto child = systemProcessLauncher().spawn(spec);
    ClientRun run;
    child->onOutput([&run](std::string chunk) { run.out += chunk; });
    child->onExit([&run](ExitStatus s) { run.status = s; });
    EXPECT_TRUE(runUntil(ex, [&] { return run.status.has_value(); }));
    return run;
  }

  Json reply(const ClientRun& run) {
    auto line = run.out.substr(0, run.out.find('\n'));
    return parseJson(line).value_or(Json());
  }

  MainExecutor ex{false};
  fs::path root, state;
  std::map<std::string, std::string> env;
};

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
  writeState(R"({"silent":["listPersonalAgents"]})");
  bool killed = false;
  ProcessSpec spec;
  spec.executable = (kApp / "Contents/MacOS/tandemry-request").string();
  spec.arguments = {"--raw", envelope("pending-1", "listPersonalAgents")};
  spec.environment = env;
  auto child = systemProcessLauncher().spawn(spec);
  ClientRun run;
  child->onOutput([&run](std::string chunk) { run.out += chunk; });
  child->onExit([&run](ExitStatus s) { run.status = s; });
  ASSERT_TRUE(runUntil(ex, [&] { return runtimePid().has_value(); }));
  runUntil(ex, [] { return false; }, 500ms);  // the request reaches the runtime
  ::kill(*runtimePid(), SIGKILL);
  killed = true;
  ASSERT_TRUE(runUntil(ex, [&] { return run.status.has_value(); }));
  EXPECT_TRUE(killed);
  Json r = reply(run);
  EXPECT_EQ(r["error"]["code"], "unavailable") << run.out;
  EXPECT_EQ(r["id"], "pending-1");
  EXPECT_TRUE(r.contains("hostVersion"));
}

TEST_F(RoadTest, AClientOfAnotherIdentityIsRefused) {
  // A copy of the client in a bundle that claims the app's identifier but not
  // the maker's team; the rest of the app is the real one.
  fs::path fake = root / "Impostor.app";
  fs::create_directories(fake / "Contents/MacOS");
  fs::copy_file(kApp / "Contents/MacOS/tandemry-request", fake / "Contents/MacOS/tandemry-request");
  fs::create_directory_symlink(kApp / "Contents/Library", fake / "Contents/Library");
  std::ifstream original(kApp / "Contents/Info.plist");
  std::string plist((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>());
  auto key = plist.find("<key>OrvanesTeamIdentifier</key>");
  ASSERT_NE(key, std::string::npos);
  auto value = plist.find("<string>", key) + 8;
  plist.replace(value, plist.find("</string>", value) - value, "IMPOSTOR00");
  std::ofstream(fake / "Contents/Info.plist") << plist;

  auto run = request({"status"}, fake / "Contents/MacOS/tandemry-request");
  EXPECT_EQ(run.status->code, 1);
  EXPECT_EQ(run.out.find('{'), std::string::npos) << run.out;  // no reply at all
}

}  // namespace
