// Test support (velmiro_computer_testing): real apps on the test desktop and bounded waits.
#include "computer/orvanes/testing/desktop_apps.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "computer/orvanes/app_window.h"
#include "platform/workspace/workspace.h"
#include "platform/x11/testing/x11_test_client.h"

extern char** environ;

namespace velmiro::computer::testing {

DesktopApp::DesktopApp(std::vector<std::string> argv, std::map<std::string, std::string> environment) {
  char path[] = "/tmp/orvanes-app-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp");
  outputPath_ = path;
  // A data folder of its own, unless the test names one: what an app killed in
  // an earlier test left there (Mousepad's autosaves make it ask whether to
  // restore a session that "did not end normally", in a dialog of its own)
  // must not change how this one starts.
  if (!environment.count("XDG_DATA_HOME")) {
    char data[] = "/tmp/orvanes-app-data-XXXXXX";
    if (!mkdtemp(data)) throw std::runtime_error("mkdtemp");
    dataPath_ = data;
    environment["XDG_DATA_HOME"] = dataPath_;
  }
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto name = entry.substr(0, entry.find('='));
    if (!environment.count(name)) env.push_back(entry);
  }
  for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, fd);
  int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fd);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

namespace {

// Whether the window manager still lists a window of `pid`.
bool listsWindowOf(pid_t pid) {
  auto stacking = platform::x11::desktopState().stacking;
  if (!stacking) return false;
  for (unsigned long window : *stacking) {
    if (platform::x11::windowPid(static_cast<std::uint32_t>(window)) == pid) return true;
  }
  return false;
}

}  // namespace

DesktopApp::~DesktopApp() {
  if (pid_ > 0) {
    kill(pid_, SIGCONT);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    // The window manager lets go of a dead client's windows a moment later: the
    // next test must not find them in the stacking order it keeps.
    waitFor([&] { return !listsWindowOf(pid_); }, std::chrono::seconds(5));
  }
  unlink(outputPath_.c_str());
  if (!dataPath_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dataPath_, ignored);
  }
}

std::string DesktopApp::output() const {
  std::ifstream in(outputPath_);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<pid_t> foundAs(pid_t pid, const std::string& app) {
  auto workspace = platform::workspace::makeX11Workspace();
  std::optional<pid_t> found;
  waitFor([&] {
    auto running = findApp(app, *workspace);
    found = running ? std::optional<pid_t>(running->pid) : std::nullopt;
    return found == pid;
  });
  return found;
}

bool listedAs(pid_t pid, const std::string& app) { return foundAs(pid, app) == pid; }

std::string processName(std::optional<pid_t> pid) {
  if (!pid) return "none";
  std::ifstream in("/proc/" + std::to_string(*pid) + "/cmdline", std::ios::binary);
  std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::replace(line.begin(), line.end(), '\0', ' ');
  return std::to_string(*pid) + " (" + line + ")";
}

std::string testAppPath() { return VELMIRO_TEST_APP; }

}  // namespace velmiro::computer::testing
