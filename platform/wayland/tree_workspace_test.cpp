// Apps and windows over a window tree: the frontmost app from one read.
#include "platform/wayland/tree_workspace.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmiro::platform::workspace {
namespace {

using wayland::TreeWindow;
using wayland::WindowTree;

TreeWindow windowOf(std::uint32_t id, std::optional<pid_t> pid, bool focused) {
  TreeWindow w;
  w.id = id;
  w.pid = pid;
  w.appId = "velmiro-tree-workspace-test";
  w.focused = focused;
  w.visible = true;
  return w;
}

// The frontmost app and its process come from one read of the tree, as the
// two reads they replace tell them; a focused window of a process that is gone
// or has no process, or no focused window, gives what those reads give.
TEST(TreeWorkspace, TheFrontmostAppIsReadFromOneTree) {
  // A process that has ended and been reaped: its number names no process.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  struct Case {
    const char* what;
    std::vector<TreeWindow> windows;
    std::optional<pid_t> pid;
    bool app;
  };
  const std::vector<Case> cases{
      {"this process's focused window", {windowOf(1, 1, false), windowOf(2, getpid(), true)}, getpid(), true},
      {"a focused window of a process that is gone", {windowOf(3, gone, true)}, gone, false},
      {"a focused window without a process", {windowOf(4, std::nullopt, true)}, std::nullopt, false},
      {"no focused window", {windowOf(5, getpid(), false)}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    int reads = 0;
    WindowTree tree;
    tree.windows = c.windows;
    auto workspace = makeTreeWorkspace([&]() -> std::optional<WindowTree> {
      ++reads;
      return tree;
    });
    auto front = workspace->frontmost();
    EXPECT_EQ(reads, 1) << c.what;
    ASSERT_EQ(front.has_value(), c.pid.has_value()) << c.what;
    auto pid = workspace->frontmostApplication();
    EXPECT_EQ(pid, c.pid) << c.what;
    if (!front) continue;
    EXPECT_EQ(front->pid, *c.pid) << c.what;
    auto app = workspace->runningApplication(*pid);
    ASSERT_EQ(front->app.has_value(), c.app) << c.what;
    ASSERT_EQ(app.has_value(), c.app) << c.what;
    if (!app) continue;
    EXPECT_EQ(front->app->pid, app->pid) << c.what;
    EXPECT_EQ(front->app->localizedName, app->localizedName) << c.what;
    EXPECT_EQ(front->app->bundleIdentifier, app->bundleIdentifier) << c.what;
  }
  // No tree: no frontmost app.
  auto unread = makeTreeWorkspace([]() -> std::optional<WindowTree> { return std::nullopt; });
  EXPECT_FALSE(unread->frontmost());
}

}  // namespace
}  // namespace velmiro::platform::workspace
