// The controls app as a real program on the test desktop, with the stand-in
// runtime: its window, the states it shows, and how closing it stops the runtime.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>


#include "kovrel/controls/controls.h"
#include "kovrel/test_support.h"
#include "platform/ui/testing/fake_ui.h"
#include "platform/ui/probe/probe.h"

namespace velmiro::kovrel {
namespace {

using namespace kovrel_test;
using namespace std::chrono_literals;
namespace probe = platform::ui::probe;

// Polls `check` every 100 ms for up to `limit` of real time.
template <typename Check>
bool eventually(Check check, std::chrono::milliseconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

std::optional<probe::AccessibleItem> item(pid_t pid, const std::string& role,
                                          const std::string& prefix) {
  for (auto& i : probe::accessibleItems(pid)) {
    if (i.role == role && i.name.rfind(prefix, 0) == 0) return i;
  }
  return std::nullopt;
}

std::string commandOutput(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    pclose(pipe);
  }
  return text;
}

// The helper app bundle in `temp` with the controls and the stand-in runtime.
fs::path makeHelperApp(const fs::path& temp) {
  fs::path app = temp / "Quorvel Kovrel.app";
  fs::path macos = app / "Contents/MacOS";
  fs::create_directories(macos);
  fs::copy_file(KOVREL_CONTROLS_PATH, macos / "Quorvel Kovrel Controls");
  writeFile(macos / "Quorvel Kovrel Runtime", "#!/bin/sh\nexec node \"$@\"\n", true);
  fs::path bin = app / "Contents/Resources/runtime/bin";
  fs::create_directories(bin);
  fs::copy_file(fs::path(KOVREL_RUNTIME_BIN) / "desktop.js", bin / "desktop.js");
  return macos / "Quorvel Kovrel Controls";
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ControlsApp, ShowsTheRuntimesStatesAndStopsTheRuntimeWhenClosed) {
  TempDir temp;
  fs::path controlsPath = makeHelperApp(temp.path());
  fs::path log = temp.path() / "runtime.log";

  // A runtime that ignores SIGTERM, so that closing has to kill it.
  Child controls(controlsPath.string(), {},
                 {"KOVREL_STANDIN_LOG=" + log.string(), "KOVREL_STANDIN_APPROVE_AFTER=2",
                  "KOVREL_STANDIN_STUBBORN=1", "GSK_RENDERER=cairo"});
  pid_t pid = controls.pid();

  std::optional<probe::ProbedWindow> window;
  ASSERT_TRUE(eventually([&] { return (window = probe::findWindow(pid)).has_value(); }));
  EXPECT_EQ(window->title, "Quorvel");
  EXPECT_EQ(window->width, 480);
  EXPECT_EQ(window->height, 310);
  // Centred on first show; a class and a name of its own.
  std::optional<std::pair<int, int>> off;
  EXPECT_TRUE(eventually([&] {
    off = probe::offCentre(window->id);
    return off && std::abs(off->first) <= 32 && std::abs(off->second) <= 32;
  }, 5s)) << (off ? std::to_string(off->first) + "," + std::to_string(off->second) : "gone");
  EXPECT_EQ(commandOutput("xprop -id " + std::to_string(window->id) + " WM_CLASS"),
            "WM_CLASS(STRING) = \"Quorvel Kovrel Controls\", \"Quorvel Kovrel Controls\"\n");
  EXPECT_TRUE(eventually([&] { return item(pid, "application", "Quorvel Kovrel Controls").has_value(); }));

  ASSERT_TRUE(eventually([&] { return item(pid, "label", "Computer connection").has_value(); }));
  ASSERT_TRUE(eventually([&] { return item(pid, "label", "Connect your computer").has_value(); }));
  auto connect = item(pid, "push button", "Connect");
  ASSERT_TRUE(connect);
  EXPECT_TRUE(connect->enabled);
  EXPECT_FALSE(item(pid, "push button", "Approve in Quorvel"));  // hidden

  ASSERT_TRUE(probe::pressItem(pid, "push button", "Connect"));
  ASSERT_TRUE(eventually([&] {
    return item(pid, "label", "Approve this computer with code ").has_value() &&
           item(pid, "push button", "Cancel").has_value() &&
           item(pid, "push button", "Approve in Quorvel").has_value();
  }));
  ASSERT_TRUE(eventually([&] { return item(pid, "label", "Connected. ").has_value(); }));
  auto permissions = item(pid, "push button", "Computer permissions…");
  ASSERT_TRUE(permissions);
  EXPECT_TRUE(permissions->enabled);
  EXPECT_FALSE(item(pid, "push button", "Connect")->enabled);

  std::string before = readFile(log);
  ASSERT_EQ(before.rfind("pid ", 0), 0u);
  pid_t runtime = std::stoi(before.substr(4));
  EXPECT_NE(before.find("\nconnect\n"), std::string::npos);
  EXPECT_NE(before.find("\nstatus\n"), std::string::npos);

  auto closed = std::chrono::steady_clock::now();
  ASSERT_TRUE(probe::closeWindow(window->id));
  int status = controls.wait();
  auto took = std::chrono::steady_clock::now() - closed;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // SIGTERM at once, SIGKILL 3 seconds later, and only then the app ends.
  EXPECT_NE(readFile(log).find("SIGTERM\n"), std::string::npos);
  EXPECT_GE(took, 2900ms);
  EXPECT_EQ(kill(runtime, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// One instance: a second start brings the window to the front and ends.
// SIGTERM and SIGINT quit the app as closing the window does: the runtime (one
// that ignores SIGTERM and the end of its input) is stopped first, and the app
// ends with status 0.
TEST(ControlsApp, OneInstanceAndSignalsQuitThroughStoppingTheRuntime) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    TempDir temp;
    fs::path controlsPath = makeHelperApp(temp.path());
    fs::path log = temp.path() / "runtime.log";
    Child controls(controlsPath.string(), {},
                   {"KOVREL_STANDIN_LOG=" + log.string(), "KOVREL_STANDIN_STUBBORN=1", "GSK_RENDERER=cairo"});
    pid_t pid = controls.pid();
    std::optional<probe::ProbedWindow> window;
    ASSERT_TRUE(eventually([&] { return (window = probe::findWindow(pid)).has_value(); }));
    ASSERT_TRUE(eventually([&] { return readFile(log).rfind("pid ", 0) == 0; }));
    pid_t runtime = std::stoi(readFile(log).substr(4));

    if (signal == SIGTERM) {
      // Another window in front, then a second start: it ends, and ours comes back.
      commandOutput("xdotool windowminimize --sync " + std::to_string(window->id));
      Child second(controlsPath.string(), {}, {"GSK_RENDERER=cairo"});
      int secondStatus = second.wait();
      EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0) << secondStatus;
      EXPECT_TRUE(eventually([&] {
        return commandOutput("xprop -id " + std::to_string(window->id) + " _NET_WM_STATE").find("HIDDEN") ==
               std::string::npos;
      }, 10s));
      EXPECT_EQ(probe::windowsOf(pid).size(), 1u);
      EXPECT_NE(kill(runtime, 0), -1);  // one runtime, still running
    }

    kill(pid, signal);
    int status = controls.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(readFile(log).find("SIGTERM\n"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return kill(runtime, 0) == -1 && errno == ESRCH; }, 5s));
  }
}

// A runtime that no longer reads its input: writing to it fails, and the app
// says so instead of being ended by SIGPIPE.
TEST(ControlsApp, WritingToARuntimeThatClosedItsInputDoesNotEndTheApp) {
  TempDir temp;
  fs::path runtime = temp.path() / "runtime";
  writeFile(runtime,
            "#!/bin/sh\nexec 0<&-\necho '{\"status\":{\"connection\":\"offline\"}}'\nexec sleep 30\n",
            true);
  VirtualExecutor executor;
  platform::ui::FakeUi ui;
  KovrelControls controls(ui, platform::systemProcessLauncher(), {runtime.string(), "desktop.js"},
                          "app.example.com");
  controls.applicationDidFinishLaunching();
  auto& window = *static_cast<platform::ui::FakeWindow*>(controls.window());
  ASSERT_TRUE(executor.runUntil([&] { return window.button("Connect")->enabled(); }));
  window.button("Connect")->press();
  EXPECT_EQ(window.label(1)->text(),
            "The connection controller is unavailable. Close this window and try again.");
  bool quit = false;
  controls.setQuitHandler([&] { quit = true; });
  window.close();
  EXPECT_TRUE(executor.runUntil([&] { return quit; }));
}

}  // namespace
}  // namespace velmiro::kovrel
