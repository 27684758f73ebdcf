// The fixture of the road tests: the assembled bundle tree run with private
// runtime, configuration and data folders, the clients a test runs against it,
// and the programs of this user that a test makes to pass the host's identity
// check (a copy in a bundle with a copied Info.plist).
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "base/executor.h"
#include "base/testing/run_until.h"
#include "base/json.h"
#include "platform/process/process.h"

extern char** environ;

namespace road_test {

using namespace velmiro;
using namespace velmiro::platform;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const fs::path kApp = VELMIRO_APP_DIR;
inline const std::string kParent = VELMIRO_APP_IDENTIFIER;
inline const std::string kLabel = kParent + ".computer-agent";

// Whether the process `pid` belongs to the test whose files are under `root`.
// A pid read from a file may name a process that ended long ago, its number
// since reused by an unrelated one (pids wrap within minutes on a busy
// machine): only a process whose environment or command line names the root
// is ours to wait for or kill.
inline bool runsUnder(pid_t pid, const fs::path& root) {
  for (const char* part : {"/environ", "/cmdline"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + part, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find(root.string()) != std::string::npos) return true;
  }
  return false;
}

inline std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Resident memory of a process in KiB (its VmRSS); 0 when it is gone.
inline long residentKiB(pid_t pid) {
  std::istringstream status(readText("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

inline bool runUntil(MainExecutor& ex, const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  return velmiro::testing::runUntil(ex, done, limit);
}

inline std::string envelope(const std::string& id, const std::string& operation, const std::string& params = "{}") {
  return R"({"version":1,"id":")" + id + R"(","operation":")" + operation + R"(","params":)" + params + "}";
}

struct ClientRun {
  std::string out;
  std::string err;
  std::optional<ExitStatus> status;

  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }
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
    for (auto& child : children) {
      if (child->running()) child->kill();
    }
    for (auto& child : children) {
      runUntil(ex, [&] { return !child->running(); }, 5s);
    }
    children.clear();
    if (auto pid = hostPid()) ::kill(*pid, SIGKILL);
    if (auto pid = runtimePid()) ::kill(*pid, SIGKILL);
    fs::remove_all(root);
  }

  std::optional<pid_t> readPid(const fs::path& file) {
    std::ifstream in(file);
    long pid = 0;
    if (in >> pid && pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0 && runsUnder(static_cast<pid_t>(pid), root)) {
      return static_cast<pid_t>(pid);
    }
    return std::nullopt;
  }
  fs::path socketFolder() { return fs::path(env["XDG_RUNTIME_DIR"]) / "velmiro-ipc"; }
  fs::path socketPath() { return socketFolder() / kLabel; }
  std::optional<pid_t> hostPid() { return readPid(socketFolder() / (kLabel + ".lock")); }
  std::optional<pid_t> runtimePid() { return readPid(state / "runtime.pid"); }
  // The host's service: its child that runs Tandemry.
  std::optional<pid_t> servicePid() {
    auto host = hostPid();
    if (!host) return std::nullopt;
    std::istringstream children(readText("/proc/" + std::to_string(*host) + "/task/" + std::to_string(*host) +
                                         "/children"));
    for (pid_t pid; children >> pid;) {
      if (readText("/proc/" + std::to_string(pid) + "/cmdline").find("Tandemry") != std::string::npos) return pid;
    }
    return std::nullopt;
  }

  // The requests the runtime read (with "logRequests"), as id -> operation.
  std::multimap<std::string, std::string> loggedOperations() {
    std::multimap<std::string, std::string> logged;
    std::ifstream in(state / "requests.log");
    for (std::string line; std::getline(in, line);) {
      Json entry = parseJson(line).value_or(Json());
      auto id = stringAt(entry, "id");
      auto operation = stringAt(entry, "operation");
      if (id && operation) logged.emplace(*id, *operation);
    }
    return logged;
  }

  void writeState(const std::string& json) {
    fs::create_directories(state);
    fs::permissions(root / "data", fs::perms::owner_all);
    std::ofstream(state / "state.json") << json;
  }

  // Runs the test client from the app bundle; its standard error goes to
  // `diagnostics` when given.
  ClientRun request(std::vector<std::string> args, const fs::path& client = kApp / "Contents/MacOS/tandemry-request",
                    std::string* diagnostics = nullptr, std::chrono::milliseconds limit = 60s) {
    ProcessSpec spec;
    spec.executable = client.string();
    spec.arguments = std::move(args);
    spec.environment = env;
    spec.error = diagnostics ? StreamMode::Pipe : StreamMode::Inherit;
    auto child = systemProcessLauncher().spawn(spec);
    ClientRun run;
    child->onOutput([&run](std::string chunk) { run.out += chunk; });
    if (diagnostics) child->onError([diagnostics](std::string chunk) { *diagnostics += chunk; });
    child->onExit([&run](ExitStatus s) { run.status = s; });
    bool ended = runUntil(ex, [&] { return run.status.has_value(); }, limit);
    EXPECT_TRUE(ended) << "still running after " << limit.count() << " ms";
    if (!ended) {
      child->kill();
      runUntil(ex, [&] { return run.status.has_value(); }, 5s);
    }
    return run;
  }

  // A program run under way, for several at once.
  struct Running {
    std::unique_ptr<ChildProcess> child;
    std::shared_ptr<ClientRun> run = std::make_shared<ClientRun>();
    bool has(const std::string& line) const { return ("\n" + run->out).find("\n" + line + "\n") != std::string::npos; }
  };
  Running start(std::vector<std::string> args, const fs::path& program = kApp / "Contents/MacOS/tandemry-request",
                bool keepErrors = false) {
    ProcessSpec spec;
    spec.executable = program.string();
    spec.arguments = std::move(args);
    spec.environment = env;
    spec.error = keepErrors ? StreamMode::Pipe : StreamMode::Null;
    Running r;
    r.child = systemProcessLauncher().spawn(spec);
    auto run = r.run;
    r.child->onOutput([run](std::string chunk) { run->out += chunk; });
    if (keepErrors) r.child->onError([run](std::string chunk) { run->err += chunk; });
    r.child->onExit([run](ExitStatus s) { run->status = s; });
    return r;
  }

  // A copy of `program` in a bundle of its own beside the app, with the app's
  // Info.plist (or one that claims another team) and the app's Library (so
  // that it finds the host as the app does): to the host it is the app.
  fs::path bundleCopy(const fs::path& program, const std::string& bundle, const std::string& team = "") {
    fs::path copy = root / bundle;
    fs::create_directories(copy / "Contents/MacOS");
    fs::copy_file(program, copy / "Contents/MacOS" / program.filename());
    if (!fs::exists(copy / "Contents/Library")) {
      fs::create_directory_symlink(kApp / "Contents/Library", copy / "Contents/Library");
    }
    std::string plist = readText(kApp / "Contents/Info.plist");
    if (!team.empty()) {
      auto key = plist.find("<key>OrvanesTeamIdentifier</key>");
      EXPECT_NE(key, std::string::npos);
      auto value = plist.find("<string>", key) + 8;
      plist.replace(value, plist.find("</string>", value) - value, team);
    }
    std::ofstream(copy / "Contents/Info.plist") << plist;
    return copy / "Contents/MacOS" / program.filename();
  }

  // The hostile peer, in a bundle that passes the identity check, on the
  // host's socket; it reports "connected" before this returns.
  Running hostile(std::vector<std::string> args) {
    static const fs::path kPeer = VELMIRO_ROAD_HOSTILE_PEER;
    if (hostilePeer.empty()) hostilePeer = bundleCopy(kPeer, "Hostile.app");
    args.insert(args.begin(), socketPath().string());
    Running peer = start(std::move(args), hostilePeer);
    EXPECT_TRUE(runUntil(ex, [&] { return peer.has("connected") || peer.run->status.has_value(); }, 10s))
        << peer.run->out;
    EXPECT_TRUE(peer.has("connected")) << peer.run->out;
    return peer;
  }

  // Keeps the child until the test ends, then kills it if it still runs.
  ChildProcess& keep(Running& r) {
    children.push_back(std::move(r.child));
    return *children.back();
  }

  // Connects to the host's socket as a plain process of this user (no bundle)
  // and closes at once.
  bool connectAndLeave() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = socketPath().string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }

  Json reply(const ClientRun& run) {
    auto line = run.out.substr(0, run.out.find('\n'));
    return parseJson(line).value_or(Json());
  }

  MainExecutor ex{false};
  fs::path root, state;
  std::map<std::string, std::string> env;
  fs::path hostilePeer;
  std::vector<std::unique_ptr<ChildProcess>> children;
};

}  // namespace road_test
