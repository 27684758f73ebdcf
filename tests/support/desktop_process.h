// Test support for tests that start the built programs on the private desktop
// of scripts/with-desktop.sh: fresh XDG folders for their runs, the child
// process itself (ended and reaped when the test lets go of it, also after a
// failed assertion) and the output of small command-line tools.
//
//   PrivateFolders folders;
//   folders.completeWelcome();
//   Process app({velmiroExecutable()}, {.environment = folders.environment()});
//   ASSERT_TRUE(runUntil([&] { return platform::ui::probe::findWindow(app.pid()).has_value(); }));
//   EXPECT_TRUE(app.stop());
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/run_until.h"
#include "base/testing/temporary_folder.h"

typedef struct _GSubprocess GSubprocess;

namespace velmiro::testing {

// The standard output of a command line (split as a shell would, never run by
// one); empty when it cannot run.
std::string commandOutput(const std::string& command);

// The bundle tree the build assembled; on a sway desktop whose runner staged
// it (VELMIRO_WAYLAND_STAGE, for a session user who may not reach the build
// folder), the staged copy.
std::string bundleRoot();

// The Velmiro executable in that bundle tree.
std::string velmiroExecutable();

// Set to "1", the person's "Open without installing" is given ahead: the bundle
// tree is not where the package installs it, so Velmiro run from there first
// offers the install. Runs that test anything else set it.
inline constexpr const char* kOpenWithoutInstalling = "VELMIRO_OPEN_WITHOUT_INSTALLING";

// XDG data, cache, configuration and state folders of their own for one or
// more runs of a program, under a fresh folder that goes with the object.
class PrivateFolders {
 public:
  // `pattern` names the fresh folder in the temporary directory (g_dir_make_tmp).
  explicit PrivateFolders(const std::string& pattern = "velmiro-run-XXXXXX");

  const std::string& path() const { return folder_.path(); }
  // XDG_DATA_HOME and the others, each a private folder `path()/NAME`.
  std::map<std::string, std::optional<std::string>> environment() const;

  // The app's settings file, and what it holds ("" when there is none).
  std::string defaultsFile() const;
  std::string defaults() const;
  // The welcome was completed on an earlier run.
  void completeWelcome() const;

 private:
  TemporaryFolder folder_;
};

struct ProcessOptions {
  // Set (a value) or removed (none) on top of this process's environment.
  std::map<std::string, std::optional<std::string>> environment;
  // Standard output and error go to this file; this process's when none.
  std::optional<std::filesystem::path> output;
  // The child reads this process's standard input; nothing when false.
  bool inheritInput = false;
  // Sent when the object goes while the child still runs.
  int endSignal = SIGKILL;
};

// A child process. Waits iterate the default main context, so servers of the
// test that live there (a stand-in web app) keep answering meanwhile.
class Process {
 public:
  using Options = ProcessOptions;

  // Starts `argv`; a child that cannot start is a failure of the test.
  explicit Process(const std::vector<std::string>& argv, Options options = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return process_ != nullptr; }
  // True until the child has ended (and been reaped).
  bool running() const;
  // The child's pid (also after it ended); 0 when it did not start.
  int pid() const { return pid_; }
  // Sends `signal` `times` in a row and waits (bounded) for the child to end;
  // whether it ended.
  bool stop(int signal = SIGTERM, int times = 1, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Whether the child ended by exit() with status 0.
  bool exitedWithZero() const;
  // Waits (bounded) for the child to end; its exit status, or -1 when it did
  // not end by exit() in time.
  int waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  GSubprocess* process_ = nullptr;
  int pid_ = 0;
  int endSignal_ = SIGKILL;
};

}  // namespace velmiro::testing
