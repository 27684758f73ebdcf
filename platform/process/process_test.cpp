#include "platform/process/process.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <signal.h>

#include <string>

#include "platform/process/testing/fake_process.h"

using namespace velmiro;
using namespace velmiro::platform;
using namespace std::chrono_literals;

namespace {

ProcessSpec shell(std::string script) {
  ProcessSpec spec;
  spec.executable = "/bin/sh";
  spec.arguments = {"-c", std::move(script)};
  return spec;
}

struct Collected {
  std::string output;
  bool eof = false;
  std::optional<ExitStatus> exit;
};

void collect(ChildProcess& child, Collected& c) {
  child.onOutput([&c](std::string chunk) {
    if (chunk.empty()) c.eof = true;
    c.output += chunk;
  });
  child.onExit([&c](ExitStatus s) { c.exit = s; });
}

// A child of the system launcher whose output and exit go into `c`.
std::unique_ptr<ChildProcess> started(const ProcessSpec& spec, Collected& c) {
  auto child = systemProcessLauncher().spawn(spec);
  collect(*child, c);
  return child;
}

TEST(Process, RunsWithReplacedEnvironmentAndWorkingDirectory) {
  VirtualExecutor ex;
  auto spec = shell("pwd; env | sort");
  spec.workingDirectory = "/tmp";
  spec.environment = std::map<std::string, std::string>{{"ONLY", "this"}, {"PATH", "/usr/bin:/bin"}};
  ::setenv("VELMIRO_NOT_INHERITED", "1", 1);
  Collected c;
  auto child = started(spec, c);
  ASSERT_TRUE(ex.runUntil([&] { return c.exit && c.eof; }));
  EXPECT_TRUE(c.exit->success());
  // sh itself adds PWD (and may add SHLVL and _); nothing comes from our environment.
  EXPECT_EQ(c.output.substr(0, 5), "/tmp\n");
  EXPECT_NE(c.output.find("ONLY=this\n"), std::string::npos);
  EXPECT_EQ(c.output.find("VELMIRO_NOT_INHERITED"), std::string::npos);
}

TEST(Process, EchoesInputAndDeliversOutputBeforeExit) {
  VirtualExecutor ex;
  Collected c;
  auto child = started(shell("read line; echo \"got $line\"; exit 3"), c);
  ASSERT_TRUE(child->write("hello\n"));
  ASSERT_TRUE(ex.runUntil([&] { return c.exit.has_value(); }));
  EXPECT_EQ(c.output, "got hello\n");
  EXPECT_EQ(*c.exit, (ExitStatus{true, 3, 0}));
  EXPECT_FALSE(child->running());
}

TEST(Process, WriteToExitedChildFailsWithoutKillingUs) {
  VirtualExecutor ex;
  Collected c;
  auto child = started(shell("exit 0"), c);
  ASSERT_TRUE(ex.runUntil([&] { return c.exit.has_value(); }));
  // The reader is gone: the write fails (EPIPE) instead of raising SIGPIPE.
  bool ok = true;
  for (int i = 0; i < 4 && ok; ++i) ok = child->write(std::string(70000, 'x'));
  EXPECT_FALSE(ok);
  EXPECT_FALSE(child->write("more\n"));
}

TEST(Process, SignalsAndWait) {
  VirtualExecutor ex;
  auto child = systemProcessLauncher().spawn(shell("exec sleep 30"));
  EXPECT_TRUE(child->terminate());
  auto handle = spawn(child->wait());
  ASSERT_TRUE(ex.runUntil([&] { return handle.done(); }));
  EXPECT_EQ(handle.get(), (ExitStatus{false, 0, SIGTERM}));
  EXPECT_FALSE(child->kill());
}

TEST(Process, ClosingInputEndsAReader) {
  VirtualExecutor ex;
  Collected c;
  auto child = started(shell("cat"), c);
  ASSERT_TRUE(child->write("a\nb"));
  child->closeInput();
  EXPECT_FALSE(child->write("late"));
  ASSERT_TRUE(ex.runUntil([&] { return c.exit && c.eof; }));
  EXPECT_EQ(c.output, "a\nb");
}

// An owner that lets go of its child when its output ends, around the time it
// exits, must not leave a second watch on a child already reaped: it would
// steal the exit status of a later child with the same pid, and GLib warns
// about it on the next SIGCHLD.
TEST(Process, ReleasingAChildAtTheEndOfItsOutputReapsItOnce) {
  VirtualExecutor ex;
  static int warnings = 0;
  warnings = 0;
  guint handler = g_log_set_handler(
      "GLib", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
      [](const gchar*, GLogLevelFlags, const gchar*, gpointer) { ++warnings; }, nullptr);
  for (int round = 0; round < 10; ++round) {
    // More output than one read takes, so that the exit comes before its end.
    std::unique_ptr<ChildProcess> child = systemProcessLauncher().spawn(shell("head -c 300000 /dev/zero"));
    child->onOutput([&child](std::string chunk) {
      if (chunk.empty()) child.reset();
    });
    ASSERT_TRUE(ex.runUntil([&] { return child == nullptr; }));
    // Another child's exit makes GLib look at every child watch.
    Collected c;
    auto other = started(shell("exit 0"), c);
    ASSERT_TRUE(ex.runUntil([&] { return c.exit.has_value(); }));
  }
  g_log_remove_handler("GLib", handler);
  EXPECT_EQ(warnings, 0);
}

TEST(Process, StartFailuresAreErrors) {
  VirtualExecutor ex;
  ProcessSpec missing;
  missing.executable = "/nonexistent/program";
  EXPECT_THROW(systemProcessLauncher().spawn(missing), ProcessError);
  ProcessSpec relative;
  relative.executable = "sh";
  EXPECT_THROW(systemProcessLauncher().spawn(relative), ProcessError);
  auto badDir = shell("true");
  badDir.workingDirectory = "/nonexistent/dir";
  EXPECT_THROW(systemProcessLauncher().spawn(badDir), ProcessError);
}

TEST(LineBuffer, SplitsJoinsAndDropsLongLines) {
  LineBuffer lines(4);
  lines.append("ab");
  EXPECT_FALSE(lines.next());
  lines.append("c\ntoolong\n\nabcd\ntail");
  EXPECT_EQ(lines.next(), "abc");
  EXPECT_EQ(lines.next(), "");
  EXPECT_EQ(lines.next(), "abcd");
  EXPECT_FALSE(lines.next());
  EXPECT_EQ(lines.droppedLines(), 1u);
  EXPECT_EQ(lines.takeRest(), "tail");
}

TEST(FakeProcess, PlaysTheChild) {
  VirtualExecutor ex;
  FakeProcessLauncher launcher;
  auto child = launcher.spawn(shell("x"));
  auto* fake = launcher.last();
  ASSERT_EQ(fake, child.get());
  Collected c;
  collect(*child, c);
  EXPECT_TRUE(child->write("one\ntwo\n"));
  EXPECT_EQ(fake->takeLines(), (std::vector<std::string>{"one", "two"}));
  fake->emitOutput("out");
  fake->exit(0);
  ex.runUntilIdle();
  EXPECT_EQ(c.output, "out");
  EXPECT_TRUE(c.exit->success());
  EXPECT_FALSE(child->write("x"));
  launcher.failNextSpawn = "no";
  EXPECT_THROW(launcher.spawn(shell("y")), ProcessError);
}

}  // namespace
