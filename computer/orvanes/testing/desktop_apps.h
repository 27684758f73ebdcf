// Test helper: real apps started on the test desktop, their output collected,
// and bounded waits for them to show up on the accessibility bus.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmiro::computer::testing {

// A running app, stopped (SIGKILL) and reaped when the object goes.
class DesktopApp {
 public:
  // Starts `argv` with standard output and error in a temporary file; the
  // environment gets `environment` on top of this process's, and a data folder
  // of its own (XDG_DATA_HOME, gone with the app) unless it names one.
  explicit DesktopApp(std::vector<std::string> argv,
                      std::map<std::string, std::string> environment = {});
  ~DesktopApp();
  DesktopApp(const DesktopApp&) = delete;
  DesktopApp& operator=(const DesktopApp&) = delete;

  pid_t pid() const { return pid_; }
  // What the app wrote so far.
  std::string output() const;

 private:
  pid_t pid_ = -1;
  std::string outputPath_;
  std::string dataPath_;
};

// Polls `done` every 20 ms until it holds or `limit` passes; tells whether it held.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15));

// Waits until the desktop names the process's app by the name or id a test
// observes it by. Before, an observation by that name would not find it and
// would launch another copy, which outlives the test and stands in the way of
// every later test of the app (a window shown is not enough: under load the
// app may be named a moment after it shows).
bool listedAs(pid_t pid, const std::string& app);

// The same wait, answering the process the name finds in the end, if any: one
// that is not `pid` is another copy of the app on the desktop, which an
// observation would find first.
std::optional<pid_t> foundAs(pid_t pid, const std::string& app);

// "pid (command line)", to name a process in a failure.
std::string processName(std::optional<pid_t> pid);

// The path of the in-tree GTK 4 test app.
std::string testAppPath();

}  // namespace velmiro::computer::testing
