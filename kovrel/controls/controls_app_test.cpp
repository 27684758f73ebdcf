// The controls app as a real program on the test desktop, with the stand-in
// runtime: its window, the states it shows, and how closing it stops the runtime.
#include <gtest/gtest.h>

#include <thread>

#include "kovrel/controls/controls.h"
#include "kovrel/test_support.h"
#include "platform/ui/fake_ui.h"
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

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ControlsApp, ShowsTheRuntimesStatesAndStopsTheRuntimeWhenClosed) {
  TempDir temp;
  fs::path app = temp.path() / "Quorvel Kovrel.app";
  fs::path macos = app / "Contents/MacOS";
  fs::create_directories(macos);
  fs::copy_file(KOVREL_CONTROLS_PATH, macos / "Quorvel Kovrel Controls");
  writeFile(macos / "Quorvel Kovrel Runtime", "#!/bin/sh\nexec node \"$@\"\n", true);
  fs::path bin = app / "Contents/Resources/runtime/bin";
  fs::create_directories(bin);
  fs::copy_file(fs::path(KOVREL_RUNTIME_BIN) / "desktop.js", bin / "desktop.js");
  fs::path log = temp.path() / "runtime.log";

  // A runtime that ignores SIGTERM, so that closing has to kill it.
  Child controls((macos / "Quorvel Kovrel Controls").string(), {},
                 {"KOVREL_STANDIN_LOG=" + log.string(), "KOVREL_STANDIN_APPROVE_AFTER=2",
                  "KOVREL_STANDIN_STUBBORN=1", "GSK_RENDERER=cairo"});
  pid_t pid = controls.pid();

  std::optional<probe::ProbedWindow> window;
  ASSERT_TRUE(eventually([&] { return (window = probe::findWindow(pid)).has_value(); }));
  EXPECT_EQ(window->title, "Quorvel");
  EXPECT_EQ(window->width, 480);
  EXPECT_EQ(window->height, 310);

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
