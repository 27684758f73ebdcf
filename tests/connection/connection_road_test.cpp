// The whole connection road with real processes: tandemry-request (in the app
// bundle, through the app's connection client), TandemryHost started on demand
// by its agent registration, Tandemry, and the stand-in runtime. Each test has
// private XDG directories, so agents, sockets and runtime state are its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "base/json.h"

#include "base/executor.h"
#include "tests/support/files.h"
#include "tests/support/private_home.h"

using namespace velmiro;
using namespace velmiro::platform;
namespace fs = std::filesystem;

namespace {

using velmiro::testing::readFile;
using velmiro::testing::ToolRun;
using velmiro::testing::writeFile;
using Clock = std::chrono::steady_clock;

const std::string kService = std::string(VELMIRO_APP_IDENTIFIER) + ".computer-agent";

// A string value of a flat Info.plist, by its key.
std::string plistString(const fs::path& plist, const std::string& key) {
  std::string text = readFile(plist);
  auto at = text.find("<key>" + key + "</key>");
  if (at == std::string::npos) return {};
  auto open = text.find("<string>", at) + 8;
  return text.substr(open, text.find("</string>", open) - open);
}

class ConnectionRoad : public ::testing::Test {
 protected:
  // Short: the sockets live under it, and a socket path has at most 107 bytes.
  velmiro::testing::PrivateHome home{"/tmp/vroad-XXXXXX"};
  const fs::path& root = home.root();
  const fs::path app = VELMIRO_APP_DIR;
  VirtualExecutor executor;

  fs::path stateDirectory() const { return home.stateDirectory(); }
  std::optional<pid_t> hostPid() const { return home.hostPid(); }
  std::optional<pid_t> livePid(const fs::path& file) const { return home.livePid(file); }
  void writeState(const std::string& json) { home.writeState(json); }

  // A copy of the app bundle whose host reports another build.
  fs::path copyWithHostBuild(const std::string& build) {
    fs::path copy = root / "Velmiro.app";
    std::string command = "cp -a '" + app.string() + "' '" + copy.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    setHostBuild(copy, build);
    return copy;
  }

  static void setHostBuild(const fs::path& bundle, const std::string& build) {
    fs::path plist = bundle / "Contents/Library/LoginItems/TandemryHost.app/Contents/Info.plist";
    std::string text = readFile(plist);
    std::string key = "<key>CFBundleVersion</key>";
    auto at = text.find(key);
    ASSERT_NE(at, std::string::npos);
    auto open = text.find("<string>", at) + 8;
    auto close = text.find("</string>", open);
    text.replace(open, close - open, build);
    writeFile(plist, text);
  }

  // Starts the host of `bundle`, kept alive by its runtime, through a raw
  // request (which skips the client's version check): the request's run and
  // the host's pid.
  void startKeptHost(const fs::path& bundle, ToolRun& raw, pid_t& host) {
    writeState("{\"keepAlive\":true}");
    raw = request(bundle, {"--raw", "{\"version\":1,\"id\":\"A\",\"operation\":\"status\",\"params\":{}}"});
    ASSERT_TRUE(raw.exit && raw.exit->success()) << raw.log;
    auto pid = hostPid();
    ASSERT_TRUE(pid);
    host = *pid;
  }

  ToolRun request(const fs::path& bundle, std::vector<std::string> arguments) {
    return velmiro::testing::runTool(executor, home.spec(bundle / "Contents/MacOS/tandemry-request", std::move(arguments)));
  }
};

TEST_F(ConnectionRoad, RequestsAccountClearAndRevocationRead) {
  Json clear = {{"userId", nullptr}, {"deviceIds", Json::array()}, {"verified", false}};
  ToolRun run = request(app, {"status", "beginConnect", "updateAccount", clear.dump(), "--read-revocation"});
  ASSERT_TRUE(run.exit) << run.log;
  EXPECT_TRUE(run.exit->success()) << run.log;
  ASSERT_EQ(run.lines.size(), 4u) << run.log;
  EXPECT_EQ(Json::parse(run.lines[0])["state"], "offline");
  EXPECT_EQ(Json::parse(run.lines[1])["state"], "connecting");
  EXPECT_EQ(Json::parse(run.lines[2]), (Json{{"accepted", true}}));
  // The clear recorded a revocation before it was sent, and the read that
  // followed waited for it: it sees the recorded token.
  Json stored = Json::parse(readFile(stateDirectory() / "revocation.json"));
  EXPECT_EQ(run.lines[3], stored["revocationToken"]);
  EXPECT_NE(run.lines[3], "none");
  // The runtime got exactly the three clear params.
  Json state = Json::parse(readFile(stateDirectory() / "state.json"));
  EXPECT_EQ(state["account"], clear);
  // One diagnostics line per request.
  for (const char* op : {"status", "beginConnect", "updateAccount"}) {
    EXPECT_NE(run.log.find(std::string("stage=helper_request operation=") + op + " outcome=ok"),
              std::string::npos)
        << run.log;
  }
}

TEST_F(ConnectionRoad, ErrorsOfTheRuntimeAndRefusals) {
  ToolRun run = request(app, {"openAgentLogin", "detach"});
  ASSERT_TRUE(run.exit);
  EXPECT_FALSE(run.exit->success());
  EXPECT_EQ(run.lines, (std::vector<std::string>{"error agent_login_unavailable", "error invalid_request"}))
      << run.log;
}

TEST_F(ConnectionRoad, HostOfAnotherVersionIsRestartedOnceThenServes) {
  fs::path bundle = copyWithHostBuild("0-old");
  // An old host runs, kept alive by its runtime.
  ToolRun raw;
  pid_t oldHost = 0;
  ASSERT_NO_FATAL_FAILURE(startKeptHost(bundle, raw, oldHost));
  ASSERT_NE(raw.lines.at(0).find("\"build\":\"0-old\""), std::string::npos) << raw.lines.at(0);

  // The app is updated in place; the old host still runs.
  setHostBuild(bundle, plistString(app / "Contents/Info.plist", "CFBundleVersion"));
  ToolRun run = request(bundle, {"status"});
  ASSERT_TRUE(run.exit);
  EXPECT_TRUE(run.exit->success()) << run.log;
  ASSERT_EQ(run.lines.size(), 1u) << run.log;
  EXPECT_EQ(Json::parse(run.lines[0])["state"], "offline");
  auto newHost = hostPid();
  ASSERT_TRUE(newHost);
  EXPECT_NE(*newHost, oldHost);
}

TEST_F(ConnectionRoad, SecondMismatchFailsWithoutALoop) {
  fs::path bundle = copyWithHostBuild("0-other");
  ToolRun run = request(bundle, {"status", "status"});
  ASSERT_TRUE(run.exit) << "the client did not end";
  EXPECT_FALSE(run.exit->success());
  // Each request restarts the host once and then gives up.
  EXPECT_EQ(run.lines, (std::vector<std::string>{"error host_version_mismatch",
                                                 "error host_version_mismatch"}))
      << run.log;
  EXPECT_EQ(run.log.find("stage=helper_request"), std::string::npos) << run.log;
}

TEST_F(ConnectionRoad, ARetiringHostHasLeftItsNameAndANewHostServes) {
  // The runtime lingers after the end of its input: for that long the host is
  // retiring.
  writeState("{\"exitDelay\":3000}");
  ToolRun first = request(app, {"status"});
  ASSERT_TRUE(first.exit && first.exit->success()) << first.log;
  auto host = hostPid();
  ASSERT_TRUE(host);
  // The app has left and the runtime is inactive: the host retires and has
  // the service stop the runtime.
  auto end = Clock::now() + std::chrono::seconds(10);
  while (!fs::exists(stateDirectory() / "runtime.exiting") && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fs::exists(stateDirectory() / "runtime.exiting"));
  // It stopped listening before it retired: the name is free.
  EXPECT_FALSE(fs::exists(root / "run/velmiro-ipc" / kService));

  // The app comes back meanwhile: a new host serves it at once, without a
  // restart and without "host_restarting" retries.
  ToolRun run = request(app, {"beginConnect"});
  ASSERT_TRUE(run.exit);
  EXPECT_TRUE(run.exit->success()) << run.log;
  ASSERT_EQ(run.lines.size(), 1u) << run.log;
  EXPECT_EQ(Json::parse(run.lines[0])["state"], "connecting");
  auto at = run.log.find("stage=helper_request operation=beginConnect outcome=ok");
  ASSERT_NE(at, std::string::npos) << run.log;
  auto duration = run.log.find("duration_ms=", at);
  ASSERT_NE(duration, std::string::npos) << run.log;
  EXPECT_LT(std::stol(run.log.substr(duration + 12)), 1000) << run.log;
  auto next = hostPid();
  ASSERT_TRUE(next);
  EXPECT_NE(*next, *host);
  // The retired host is gone.
  end = Clock::now() + std::chrono::seconds(10);
  while (::kill(*host, 0) == 0 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(::kill(*host, 0), 0);
}

TEST_F(ConnectionRoad, ShutdownWaitsForAccountClearsAndGivesTheHostThirteenSeconds) {
  Json clear = {{"userId", nullptr}, {"deviceIds", Json::array()}, {"verified", false}};
  struct Case {
    const char* what;
    const char* state;
    std::chrono::milliseconds least, most;  // from the clear's answer to the detached client
  } cases[] = {
      {"the host answers the detach", "{}", std::chrono::milliseconds(0), std::chrono::milliseconds(3000)},
      {"the host never answers the detach", "{\"silent\":[\"detach\"]}",
       std::chrono::milliseconds(12500), std::chrono::milliseconds(15000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeState(c.state);
    fs::remove(stateDirectory() / "revocation.json");
    // The shutdown begins while the clear is still recording its revocation;
    // a request after it is refused.
    ToolRun run = request(app, {"updateAccount", clear.dump(), "--shutdown", "status"});
    ASSERT_TRUE(run.exit) << run.log;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"{\"accepted\":true}", "shutdown", "error cancelled"}))
        << run.log;
    ASSERT_EQ(run.printed.size(), 3u);
    // The clear reached the runtime, with its revocation recorded, before the
    // client detached.
    Json state = Json::parse(readFile(stateDirectory() / "state.json"));
    EXPECT_EQ(state["account"], clear);
    EXPECT_TRUE(fs::exists(stateDirectory() / "revocation.json"));
    auto waited = run.printed[1] - run.printed[0];
    EXPECT_GE(waited, c.least);
    EXPECT_LT(waited, c.most);
    if (auto pid = hostPid()) ::kill(*pid, SIGKILL);
    if (auto pid = livePid(stateDirectory() / "runtime.pid")) ::kill(*pid, SIGKILL);
  }
}

TEST_F(ConnectionRoad, TheRevocationCommandRefusesTheStateDirectoriesTheServiceRefuses) {
  fs::path open = root / "open";
  fs::create_directories(open);
  fs::permissions(open, fs::perms::all);
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  std::vector<Case> cases = {
      {"a link to a folder open to all",
       [&] {
         fs::create_directories(stateDirectory().parent_path());
         fs::create_directory_symlink(open, stateDirectory());
       }},
  };
  if (::geteuid() == 0) {
    cases.push_back({"a folder of another user", [&] {
                       fs::create_directories(stateDirectory());
                       ASSERT_EQ(::chown(stateDirectory().c_str(), 4242, 4242), 0);
                     }});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root / "data");
    c.arrange();
    // The service refuses it (its runtime never starts)...
    ToolRun served = request(app, {"status"});
    ASSERT_TRUE(served.exit);
    EXPECT_EQ(served.lines, (std::vector<std::string>{"error unavailable"})) << served.log;
    // ...and so does the app: nothing is read or written there.
    Json clear = {{"userId", nullptr}, {"deviceIds", Json::array()}, {"verified", false}};
    ToolRun run = request(app, {"--read-revocation", "updateAccount", clear.dump()});
    ASSERT_TRUE(run.exit);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"error unavailable", "error unavailable"})) << run.log;
    EXPECT_FALSE(fs::exists(open / "revocation.json"));
    EXPECT_FALSE(fs::exists(stateDirectory() / "revocation.json"));
    if (auto pid = hostPid()) ::kill(*pid, SIGKILL);
  }
}

TEST_F(ConnectionRoad, AnUpdateInPlaceStopsTheOldHostOnceAndTheNewOneServes) {
  fs::path bundle = copyWithHostBuild("0-old");
  ToolRun raw;
  pid_t oldHost = 0;
  ASSERT_NO_FATAL_FAILURE(startKeptHost(bundle, raw, oldHost));

  // The update replaces the host's program and Info.plist by rename, as an
  // installer does: the running host's executable now reads "(deleted)".
  fs::path contents = bundle / "Contents/Library/LoginItems/TandemryHost.app/Contents";
  fs::path program = contents / "MacOS/TandemryHost";
  fs::copy_file(app / "Contents/Library/LoginItems/TandemryHost.app/Contents/MacOS/TandemryHost",
                program.string() + ".new");
  fs::rename(program.string() + ".new", program);
  fs::path staged = root / "Info.plist.new";
  fs::copy_file(app / "Contents/Library/LoginItems/TandemryHost.app/Contents/Info.plist", staged);
  fs::rename(staged, contents / "Info.plist");
  std::error_code error;
  std::string exe = fs::read_symlink("/proc/" + std::to_string(oldHost) + "/exe", error).string();
  ASSERT_NE(exe.find("(deleted)"), std::string::npos) << exe;

  ToolRun run = request(bundle, {"status", "status"});
  ASSERT_TRUE(run.exit);
  EXPECT_TRUE(run.exit->success()) << run.log;
  ASSERT_EQ(run.lines.size(), 2u) << run.log;
  EXPECT_EQ(Json::parse(run.lines[0])["state"], "offline");
  // The old host was stopped; the new one serves, and was not restarted again.
  std::string stat = readFile("/proc/" + std::to_string(oldHost) + "/stat");
  EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
  auto newHost = hostPid();
  ASSERT_TRUE(newHost);
  EXPECT_NE(*newHost, oldHost);
  ToolRun again = request(bundle, {"status"});
  EXPECT_TRUE(again.exit && again.exit->success()) << again.log;
  EXPECT_EQ(hostPid(), newHost);
}

TEST_F(ConnectionRoad, ABrokenHostBundleIsReportedUnavailable) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> breakIt;
  } cases[] = {
      {"the host bundle fails its check",
       [](const fs::path& bundle) {
         fs::path plist = bundle / "Contents/Library/LoginItems/TandemryHost.app/Contents/Info.plist";
         std::string text = readFile(plist);
         std::string key = "<key>OrvanesTeamIdentifier</key>";
         auto open = text.find("<string>", text.find(key)) + 8;
         text.replace(open, text.find("</string>", open) - open, "OTHERTEAM0");
         writeFile(plist, text);
       }},
      {"the launch description is missing",
       [](const fs::path& bundle) { fs::remove(bundle / "Contents/Library/LaunchAgents/Tandemry.plist"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root / "Velmiro.app");
    fs::remove_all(root / "config");
    fs::path bundle = copyWithHostBuild(plistString(app / "Contents/Info.plist", "CFBundleVersion"));
    c.breakIt(bundle);
    ToolRun run = request(bundle, {"status"});
    ASSERT_TRUE(run.exit);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"error unavailable"})) << run.log;
    EXPECT_FALSE(hostPid());
  }
}

// The host serves one client at a time and Velmiro keeps its connection while
// it runs: the tool says so at once instead of waiting for its turn until it
// times out, and sends nothing.
TEST_F(ConnectionRoad, WhileVelmiroHoldsTheHostTheToolSaysSoAtOnce) {
  fs::path bundle = copyWithHostBuild(plistString(app / "Contents/Info.plist", "CFBundleVersion"));
  fs::path velmiro = bundle / "Contents/MacOS/Velmiro";
  auto environment = [&](const fs::path& runtime) {
    auto variables = home.environment();
    variables["XDG_RUNTIME_DIR"] = runtime.string();
    return variables;
  };
  // Starts this bundle's "Velmiro" (here a stand-in program) and waits for its end when the test is done.
  struct Running {
    std::unique_ptr<ChildProcess> child;
    std::optional<ExitStatus> exit;
  };
  auto run = [&](const fs::path& program, std::vector<std::string> arguments, const fs::path& runtime) {
    fs::copy_file(program, velmiro, fs::copy_options::overwrite_existing);
    ProcessSpec spec;
    spec.executable = velmiro.string();
    spec.arguments = std::move(arguments);
    spec.environment = environment(runtime);
    spec.input = StreamMode::Null;
    spec.output = StreamMode::Null;
    spec.error = StreamMode::Null;
    auto running = std::make_unique<Running>();
    running->child = systemProcessLauncher().spawn(spec);
    running->child->onExit([r = running.get()](ExitStatus s) { r->exit = s; });
    return running;
  };
  auto end = [&](Running& r) {
    r.child->kill();
    ASSERT_TRUE(executor.runUntil([&] { return r.exit.has_value(); }, std::chrono::seconds(10)));
  };

  // A Velmiro of another runtime folder reaches another host: no matter.
  fs::create_directories(root / "elsewhere");
  fs::permissions(root / "elsewhere", fs::perms::owner_all);
  auto other = run("/bin/sleep", {"60"}, root / "elsewhere");
  ToolRun served = request(bundle, {"status"});
  ASSERT_TRUE(served.exit);
  EXPECT_TRUE(served.exit->success()) << served.log;
  end(*other);
  if (auto pid = hostPid()) ::kill(*pid, SIGKILL);

  // Velmiro holds the host: it is served, with a request the runtime never answers.
  writeState(R"({"silent":["listPersonalAgents"],"logRequests":true})");
  auto holder = run(bundle / "Contents/MacOS/tandemry-request",
                    {"--raw", R"({"version":1,"id":"H","operation":"listPersonalAgents","params":{}})"},
                    home.folders().at("XDG_RUNTIME_DIR"));
  auto log = stateDirectory() / "requests.log";
  auto logged = [&] { return readFile(log).find("listPersonalAgents") != std::string::npos; };
  for (auto deadline = Clock::now() + std::chrono::seconds(20); !logged() && Clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(logged());

  auto began = Clock::now();
  ToolRun refused = request(bundle, {"status", "--read-revocation"});
  auto took = Clock::now() - began;
  ASSERT_TRUE(refused.exit);
  EXPECT_FALSE(refused.exit->success());
  EXPECT_EQ(refused.lines, (std::vector<std::string>{"error unavailable", "none"})) << refused.log;
  // At once: far from the 32 s a held request waits before it times out.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_NE(refused.log.find("stage=host_held_by_app operation=status outcome=unavailable"), std::string::npos)
      << refused.log;
  EXPECT_NE(refused.log.find("quit Velmiro"), std::string::npos) << refused.log;
  // Nothing of the tool's reached the runtime.
  EXPECT_EQ(readFile(log).find("\"status\""), std::string::npos) << readFile(log);
  ToolRun raw = request(bundle, {"--raw", R"({"version":1,"id":"A","operation":"status","params":{}})"});
  ASSERT_TRUE(raw.exit);
  EXPECT_EQ(raw.exit->code, 1);
  EXPECT_TRUE(raw.lines.empty());

  // Velmiro quits: the tool is served again.
  end(*holder);
  ToolRun after = request(bundle, {"status"});
  ASSERT_TRUE(after.exit);
  EXPECT_TRUE(after.exit->success()) << after.log;
  EXPECT_EQ(after.lines.size(), 1u) << after.log;
}

}  // namespace
