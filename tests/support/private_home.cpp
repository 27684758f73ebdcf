// Test support (velmiro_system_testing): private homes for the road's programs.
#include "tests/support/private_home.h"

#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <velmiro/build_settings.h>

#include "tests/support/files.h"

namespace velmiro::testing {

namespace fs = std::filesystem;

bool runsUnder(pid_t pid, const fs::path& root) {
  for (const char* part : {"/environ", "/cmdline"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + part, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find(root.string()) != std::string::npos) return true;
  }
  return false;
}

PrivateHome::PrivateHome(std::string pattern) {
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a private home from " + pattern);
  root_ = pattern;
  fs::create_directories(root_ / "run");
  fs::permissions(root_ / "run", fs::perms::owner_all);
}

PrivateHome::~PrivateHome() {
  stopPrograms();
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

fs::path PrivateHome::stateDirectory() const {
  return root_ / "data/Quorvel/Tandemry" / build_settings::kAppIdentifier;
}

fs::path PrivateHome::socketPath() const {
  return root_ / "run/velmiro-ipc" / (std::string(build_settings::kAppIdentifier) + ".computer-agent");
}

std::optional<pid_t> PrivateHome::livePid(const fs::path& file) const {
  std::ifstream in(file);
  long pid = 0;
  if (in >> pid && pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0 && runsUnder(static_cast<pid_t>(pid), root_)) {
    return static_cast<pid_t>(pid);
  }
  return std::nullopt;
}

std::optional<pid_t> PrivateHome::hostPid() const { return livePid(socketPath().string() + ".lock"); }

std::optional<pid_t> PrivateHome::runtimePid() const { return livePid(stateDirectory() / "runtime.pid"); }

void PrivateHome::stopPrograms() const {
  if (auto pid = hostPid()) ::kill(*pid, SIGKILL);
  for (const char* file : {"runtime.pid", "runtime.exiting"}) {
    if (auto runtime = livePid(stateDirectory() / file)) ::kill(*runtime, SIGKILL);
  }
}

void PrivateHome::writeState(const std::string& json) const {
  fs::create_directories(stateDirectory());
  fs::permissions(root_ / "data", fs::perms::owner_all);
  fs::permissions(stateDirectory(), fs::perms::owner_all);
  writeFile(stateDirectory() / "state.json", json);
}

std::map<std::string, std::string> PrivateHome::folders() const {
  return {
      {"HOME", root_.string()},
      {"XDG_DATA_HOME", (root_ / "data").string()},
      {"XDG_CONFIG_HOME", (root_ / "config").string()},
      {"XDG_RUNTIME_DIR", (root_ / "run").string()},
  };
}

std::map<std::string, std::string> PrivateHome::environment() const {
  auto environment = folders();
  environment["PATH"] = "/usr/bin:/bin";
  return environment;
}

platform::ProcessSpec PrivateHome::spec(const fs::path& executable, std::vector<std::string> arguments) const {
  platform::ProcessSpec spec;
  spec.executable = executable.string();
  spec.arguments = std::move(arguments);
  spec.environment = environment();
  spec.input = platform::StreamMode::Null;
  return spec;
}

ToolRun runTool(VirtualExecutor& executor, platform::ProcessSpec spec, std::chrono::milliseconds limit) {
  spec.output = platform::StreamMode::Pipe;
  spec.error = platform::StreamMode::Pipe;
  ToolRun run;
  bool outEnded = false, errEnded = false;
  auto child = platform::systemProcessLauncher().spawn(spec);
  child->onOutput([&](std::string chunk) {
    if (chunk.empty()) outEnded = true;
    run.out += chunk;
    for (char c : chunk) {
      if (c == '\n') run.printed.push_back(std::chrono::steady_clock::now());
    }
  });
  child->onError([&](std::string chunk) {
    if (chunk.empty()) errEnded = true;
    run.log += chunk;
  });
  child->onExit([&](platform::ExitStatus s) { run.exit = s; });
  run.finished = executor.runUntil([&] { return run.exit && outEnded && errEnded; }, limit);
  run.lines = linesOf(run.out);
  return run;
}

}  // namespace velmiro::testing
