// The real pointer: `orvanes --cursor` on the desktop of scripts/with-desktop.sh,
// looked at from a second X connection.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/overlay/probe/overlay_probe.h"

extern char** environ;

namespace velmiro::computer {
namespace {

using platform::overlay::OverlayProbe;
using platform::overlay::WindowFacts;

constexpr const char* kTitle = "Quorvel orvane pointer";

std::string readAll(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

pid_t spawnProgram(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], actions, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

// A running `orvanes --cursor` whose standard input the test writes.
class CursorRun {
 public:
  CursorRun() {
    int in[2], out[2], err[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_ = spawnProgram({ORVANES_EXECUTABLE, "--cursor"}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    input_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~CursorRun() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  pid_t pid() const { return pid_; }
  void send(const std::string& line) {
    std::string bytes = line + "\n";
    ASSERT_EQ(write(input_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Closes standard input; the status once the process is gone (bounded wait).
  int closeAndWait() {
    close(input_);
    input_ = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        out = readAll(out_);
        err = readAll(err_);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -2;
  }

  std::string out, err;

 private:
  pid_t pid_ = -1;
  int input_ = -1, out_ = -1, err_ = -1;
  bool exited_ = false;
};

// Waits until the pointer window is viewable with its top-left at (x, y).
std::optional<std::uint32_t> shownAt(OverlayProbe& probe, int x, int y) {
  std::optional<std::uint32_t> window;
  bool placed = probe.waitFor([&] {
    window = probe.findByTitle(kTitle);
    if (!window) return false;
    auto f = probe.facts(*window);
    return f && f->viewable && f->x == x && f->y == y;
  });
  if (!placed) return std::nullopt;
  return window;
}

TEST(CursorDesktop, MoveShowsTheUnmanagedPanelAtTheTarget) {
  auto probe = OverlayProbe::connect();
  ASSERT_TRUE(probe);
  CursorRun run;
  run.send(R"({"op":"move","x":500,"y":400})");
  auto window = shownAt(*probe, 474, 374);
  ASSERT_TRUE(window);
  auto f = probe->facts(*window);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->width, 280);
  EXPECT_EQ(f->height, 76);
  EXPECT_TRUE(f->overrideRedirect);
  EXPECT_FALSE(f->takesInput);
  EXPECT_EQ(f->pid, static_cast<std::uint32_t>(run.pid()));
  EXPECT_EQ(f->wmClass, "orvanes/orvanes");
  auto clients = probe->clientList();
  EXPECT_EQ(std::find(clients.begin(), clients.end(), *window), clients.end());

  // A 0.25 s glide ends exactly at its target; a hide unmaps it.
  run.send(R"({"op":"move","x":900,"y":700})");
  EXPECT_TRUE(shownAt(*probe, 874, 674));
  run.send(R"({"op":"hide"})");
  EXPECT_TRUE(probe->waitFor([&] { return !probe->findByTitle(kTitle); }));

  EXPECT_EQ(run.closeAndWait(), 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

TEST(CursorDesktop, ClicksPassThroughAndTheFocusStays) {
  auto probe = OverlayProbe::connect();
  ASSERT_TRUE(probe);
  std::uint32_t app = probe->createClickTarget("click target", 300, 250, 700, 400);
  probe->activate(app);
  ASSERT_TRUE(probe->waitFor([&] { return probe->activeWindow() == app; }));
  std::uint32_t focus = probe->focusWindow();

  CursorRun run;
  run.send(R"({"op":"move","x":500,"y":400})");
  auto window = shownAt(*probe, 474, 374);
  ASSERT_TRUE(window);
  auto target = probe->facts(app);
  ASSERT_TRUE(target);
  // On the pill (panel x 39.., y 46..66) and inside the target.
  int x = 474 + 45, y = 374 + 56;
  ASSERT_GE(x, target->x);
  ASSERT_GE(y, target->y);
  probe->click(x, y);
  EXPECT_TRUE(probe->waitFor([&] { return probe->pressesReceived(app) == 1; }));
  // And on the arrow's tip.
  probe->click(500, 400);
  EXPECT_TRUE(probe->waitFor([&] { return probe->pressesReceived(app) == 2; }));
  EXPECT_EQ(probe->activeWindow(), app);
  EXPECT_EQ(probe->focusWindow(), focus);
  EXPECT_NE(probe->focusWindow(), *window);
  EXPECT_EQ(run.closeAndWait(), 0);
}

TEST(CursorDesktop, StaysAboveAWindowRaisedAfterIt) {
  auto probe = OverlayProbe::connect();
  ASSERT_TRUE(probe);
  CursorRun run;
  run.send(R"({"op":"move","x":600,"y":500})");
  auto window = shownAt(*probe, 574, 474);
  ASSERT_TRUE(window);
  auto onTop = [&] {
    auto stack = probe->stacking();
    return !stack.empty() && stack.back() == *window;
  };
  EXPECT_TRUE(probe->waitFor(onTop));
  std::uint32_t later = probe->createClickTarget("raised later", 500, 400, 300, 300);
  probe->activate(later);
  ASSERT_TRUE(probe->waitFor([&] { return probe->activeWindow() == later; }));
  EXPECT_TRUE(probe->waitFor(onTop));
  EXPECT_EQ(run.closeAndWait(), 0);
}

TEST(CursorDesktop, ShapedWithoutACompositorAndArgbWithOne) {
  auto probe = OverlayProbe::connect();
  ASSERT_TRUE(probe);
  ASSERT_FALSE(probe->compositorRuns());
  CursorRun run;
  run.send(R"({"op":"move","x":500,"y":400})");
  auto window = shownAt(*probe, 474, 374);
  ASSERT_TRUE(window);
  auto f = probe->facts(*window);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->boundingShaped);
  EXPECT_NE(f->depth, 32);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t compositor = spawnProgram({"xcompmgr"}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_GT(compositor, 0);
  bool blended = probe->waitFor([&] {
    auto w = probe->findByTitle(kTitle);
    auto g = w ? probe->facts(*w) : std::nullopt;
    return g && g->depth == 32 && !g->boundingShaped && g->x == 474 && g->y == 374;
  });
  EXPECT_TRUE(blended);
  kill(compositor, SIGTERM);
  waitpid(compositor, nullptr, 0);
  EXPECT_TRUE(probe->waitFor([&] {
    auto w = probe->findByTitle(kTitle);
    auto g = w ? probe->facts(*w) : std::nullopt;
    return g && g->depth != 32 && g->boundingShaped;
  }));
  EXPECT_EQ(run.closeAndWait(), 0);
}

TEST(CursorDesktop, EndsAtOnceWithoutInput) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = spawnProgram({ORVANES_EXECUTABLE, "--cursor"}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace velmiro::computer
