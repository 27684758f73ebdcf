// Test support for the connection road with real processes: a private home
// (runtime, configuration and data folders of its own under one fresh root) in
// which the host, its service and the stand-in runtime start on demand, the
// pids they leave there, and the tools of the app bundle run to their end.
//
//   PrivateHome home("/tmp/vroad-XXXXXX");
//   home.writeState(R"({"keepAlive":true})");
//   ToolRun run = runTool(executor, home.spec(tool, {"status"}));
//   EXPECT_TRUE(home.hostPid());
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.h"
#include "platform/process/process.h"

namespace velmiro::testing {

// Whether the process `pid` belongs to the test whose files are under `root`.
// A pid read from a file may name a process that ended long ago, its number
// since reused by an unrelated one (pids wrap within minutes on a busy
// machine): only a process whose environment or command line names the root
// is a test's to wait for or kill.
bool runsUnder(pid_t pid, const std::filesystem::path& root);

class PrivateHome {
 public:
  // A fresh root made from the mkdtemp `pattern` (keep it short: the sockets
  // live under it, and a socket path has at most 107 bytes), with its runtime
  // folder private. Throws when it cannot be made.
  explicit PrivateHome(std::string pattern);
  // Stops the host and runtime still running under the root and removes it.
  ~PrivateHome();
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Where the service keeps the runtime's state for the app.
  std::filesystem::path stateDirectory() const;
  // The host's socket for the app's agent; its lock file beside it holds the pid.
  std::filesystem::path socketPath() const;

  // The process whose pid the file holds, while it runs and is this home's.
  std::optional<pid_t> livePid(const std::filesystem::path& file) const;
  std::optional<pid_t> hostPid() const;
  std::optional<pid_t> runtimePid() const;
  // Kills the host and the runtime (also one that is still exiting).
  void stopPrograms() const;

  // Writes the stand-in runtime's state file into a private state folder.
  void writeState(const std::string& json) const;

  // HOME and the XDG data, configuration and runtime folders under the root.
  std::map<std::string, std::string> folders() const;
  // The whole environment of a program run in the home: its folders and a
  // plain PATH.
  std::map<std::string, std::string> environment() const;
  // `executable` with `arguments` in the home's environment, its standard input
  // empty and its standard output and error read.
  platform::ProcessSpec spec(const std::filesystem::path& executable, std::vector<std::string> arguments = {}) const;

 private:
  std::filesystem::path root_;
};

// A program run to its end.
struct ToolRun {
  std::string out;                 // standard output
  std::vector<std::string> lines;  // the same, line by line
  std::vector<std::chrono::steady_clock::time_point> printed;  // when each line arrived
  std::string log;                 // standard error
  std::optional<platform::ExitStatus> exit;
  bool finished = false;  // exited and both streams ended within the limit
};

// Runs `spec` (its output and error piped whatever it says) on the executor
// until the program has exited and closed both streams, or `limit` of real
// time has passed.
ToolRun runTool(VirtualExecutor& executor, platform::ProcessSpec spec,
                std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace velmiro::testing
