// What the workspace reads of a process apart from its windows.
#include "platform/workspace/desktop_entries.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <thread>

namespace velmiro::platform::workspace {
namespace {

// A child that runs `sleep` with the two launch variables, the PID one naming
// itself (`$$`, kept across exec) or another process.
class LaunchedChild {
 public:
  LaunchedChild(const std::string& file, bool namesItself) {
    std::string script = "GIO_LAUNCHED_DESKTOP_FILE='" + file + "' GIO_LAUNCHED_DESKTOP_FILE_PID=" +
                         (namesItself ? "$$" : "1") + " exec sleep 30";
    pid_ = fork();
    if (pid_ == 0) {
      execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~LaunchedChild() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  // Waits (a few seconds at most) until the shell has become `sleep` with its
  // environment in place: the kernel names the new program before it sets up
  // the program's environment, which reads as empty in between.
  bool execed() const {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      if (processName(pid_) == "sleep" && environmentHolds("GIO_LAUNCHED_DESKTOP_FILE_PID=")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  bool environmentHolds(const std::string& prefix) const {
    std::ifstream environ("/proc/" + std::to_string(pid_) + "/environ", std::ios::binary);
    std::string entry;
    while (std::getline(environ, entry, '\0')) {
      if (entry.starts_with(prefix)) return true;
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
};

TEST(DesktopEntries, TheEntryAProcessWasLaunchedFromIsItsOwnOnly) {
  LaunchedChild launched("/usr/share/applications/org.example.Tool.desktop", true);
  LaunchedChild inherited("/usr/share/applications/org.example.Other.desktop", false);
  ASSERT_TRUE(launched.execed());
  ASSERT_TRUE(inherited.execed());
  EXPECT_EQ(launchedEntryFile(launched.pid()), "/usr/share/applications/org.example.Tool.desktop");
  // The variables came from a parent that GIO launched, not for this process.
  EXPECT_EQ(launchedEntryFile(inherited.pid()), std::nullopt);
  EXPECT_TRUE(alive(launched.pid()));
  // A process whose environment cannot be read (here: none at all) has none,
  // rather than a failure.
  EXPECT_EQ(launchedEntryFile(INT_MAX), std::nullopt);
  EXPECT_FALSE(alive(INT_MAX));
  EXPECT_EQ(processName(INT_MAX), std::nullopt);
}

}  // namespace
}  // namespace velmiro::platform::workspace
