#include "app/connection/computer_revocation_command.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/connection/tandemry_error.h"
#include "platform/process/testing/fake_process.h"

using namespace velmiro;
using namespace velmiro::platform;
using namespace std::chrono_literals;
namespace Command = velmiro::ComputerRevocationCommand;

namespace {

const std::string kToken = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";

Command::Invocation invocation(std::string operation = std::string(Command::kRead)) {
  Command::Invocation i;
  i.executable = "/opt/Velmiro.app/Contents/Helpers/Quorvel Kovrel.app/Contents/MacOS/Quorvel Kovrel Runtime";
  i.entry = "/opt/Velmiro.app/Contents/Helpers/Quorvel Kovrel.app/Contents/Resources/runtime/bin/embedded-state.js";
  i.operation = std::move(operation);
  i.home = "/home/ada";
  i.username = "ada";
  i.directory = "/home/ada/.local/share/Quorvel/Tandemry/com.orvanesinc.orvanes-inc";
  i.temporaryDirectory = "/tmp/velmiro";
  return i;
}

std::string answer(const std::string& token) {
  return "{\"version\":1,\"revocationToken\":\"" + token + "\"}";
}

// The outcome of one run: the token, or the code / type of the error.
std::string outcome(const TaskHandle<std::string>& task) {
  try {
    return "token:" + task.get();
  } catch (const TandemryError& e) {
    return "error:" + e.code();
  } catch (const JsonFormatError&) {
    return "json";
  } catch (const ProcessError&) {
    return "launch";
  }
}

struct Fixture {
  VirtualExecutor ex;
  FakeProcessLauncher launcher;

  // Runs with a child that writes `output`, ends its output and exits with `code`.
  std::string answered(std::string output, std::string operation = std::string(Command::kRead),
                       int code = 0) {
    launcher.onSpawn = [output, code](FakeChildProcess& child) {
      if (!output.empty()) child.emitOutput(output);
      child.emitEndOfOutput();
      child.exit(code);
    };
    auto task = spawn(Command::run(launcher, invocation(std::move(operation))));
    ex.runUntilIdle();
    EXPECT_TRUE(task.done());
    return task.done() ? outcome(task) : "pending";
  }
};

TEST(ComputerRevocationCommand, ChildContract) {
  auto spec = Command::processSpec(invocation(std::string(Command::kRecord)));
  auto i = invocation();
  EXPECT_EQ(spec.executable, i.executable);
  EXPECT_EQ(spec.arguments, (std::vector<std::string>{i.entry, "record-revocation"}));
  // A home that is not there (none of this machine is /home/ada) starts it in "/".
  EXPECT_EQ(spec.workingDirectory, "/");
  EXPECT_EQ(spec.environment, (std::map<std::string, std::string>{
                                  {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
                                  {"HOME", "/home/ada"},
                                  {"USER", "ada"},
                                  {"LOGNAME", "ada"},
                                  {"TMPDIR", "/tmp/velmiro"},
                                  {"ORVANES_KOVREL_HOME", i.directory},
                              }));
  EXPECT_EQ(spec.input, StreamMode::Null);
  EXPECT_EQ(spec.output, StreamMode::Pipe);
  EXPECT_EQ(spec.error, StreamMode::Null);
}

TEST(ComputerRevocationCommand, Tokens) {
  EXPECT_TRUE(Command::isToken("none"));
  EXPECT_TRUE(Command::isToken(kToken));
  EXPECT_FALSE(Command::isToken("none\n"));
  EXPECT_FALSE(Command::isToken(kToken + "\n"));
  EXPECT_FALSE(Command::isToken("\n" + kToken));
  EXPECT_FALSE(Command::isToken("None"));
  EXPECT_FALSE(Command::isToken("1B4E28BA-2FA1-41D2-883F-0016D3CCA427"));
  EXPECT_FALSE(Command::isToken("1b4e28ba-2fa1-31d2-883f-0016d3cca427"));  // version 3
  EXPECT_FALSE(Command::isToken("1b4e28ba-2fa1-41d2-c83f-0016d3cca427"));  // variant c
  EXPECT_FALSE(Command::isToken(""));
}

TEST(ComputerRevocationCommand, AnswerChecks) {
  const std::string read(Command::kRead), record(Command::kRecord);
  std::string exact = answer("none");
  exact.append(Command::kAnswerLimit - exact.size(), ' ');
  ASSERT_EQ(exact.size(), 256u);
  struct Case {
    std::string output;
    std::string operation;
    int code;
    std::string expected;
  } cases[] = {
      {answer("none"), read, 0, "token:none"},
      {answer(kToken), record, 0, "token:" + kToken},
      {answer("none"), record, 0, "error:unavailable"},
      {exact, read, 0, "token:none"},
      {exact + " ", read, 0, "error:unavailable"},
      {"{\"version\":1.0,\"revocationToken\":\"none\"}", read, 0, "token:none"},
      {"{\"version\":true,\"revocationToken\":\"none\"}", read, 0, "error:unavailable"},
      {"{\"version\":\"1\",\"revocationToken\":\"none\"}", read, 0, "error:unavailable"},
      {"{\"version\":2,\"revocationToken\":\"none\"}", read, 0, "error:unavailable"},
      {"{\"revocationToken\":\"none\",\"other\":1}", read, 0, "error:unavailable"},
      {"{\"version\":1,\"revocationToken\":\"none\",\"x\":0}", read, 0, "error:unavailable"},
      {"{\"version\":1,\"revocationToken\":7}", read, 0, "error:unavailable"},
      {"{\"version\":1,\"revocationToken\":\"none\\n\"}", read, 0, "error:unavailable"},
      {answer("1B4E28BA-2FA1-41D2-883F-0016D3CCA427"), read, 0, "error:unavailable"},
      {"[1,2]", read, 0, "error:unavailable"},
      {"", read, 0, "json"},
      {"{\"version\":1,", read, 0, "json"},
      {"1", read, 0, "json"},
      {answer("none") + "\n", read, 0, "token:none"},
      // Text after the object, a NUL and a byte order mark are no JSON text.
      {answer("none") + std::string("\0xx", 3), read, 0, "json"},
      {answer("none") + " x", read, 0, "json"},
      {"\xef\xbb\xbf" + answer("none"), read, 0, "json"},
      {answer("none"), read, 1, "error:unavailable"},
  };
  for (const auto& c : cases) {
    Fixture f;
    EXPECT_EQ(f.answered(c.output, c.operation, c.code), c.expected)
        << c.output << " / " << c.operation << " / exit " << c.code;
  }
}

TEST(ComputerRevocationCommand, ExitBySignalAndLaunchFailure) {
  Fixture f;
  f.launcher.onSpawn = [](FakeChildProcess& child) {
    child.emitOutput(answer("none"));
    child.emitEndOfOutput();
    child.exitBySignal(SIGSEGV);
  };
  auto task = spawn(Command::run(f.launcher, invocation()));
  f.ex.runUntilIdle();
  EXPECT_EQ(outcome(task), "error:unavailable");

  f.launcher.onSpawn = nullptr;
  f.launcher.failNextSpawn = "no such program";
  auto failed = spawn(Command::run(f.launcher, invocation()));
  f.ex.runUntilIdle();
  EXPECT_EQ(outcome(failed), "launch");
}

TEST(ComputerRevocationCommand, OverflowStopsTheChild) {
  Fixture f;
  FakeChildProcess* child = nullptr;
  f.launcher.onSpawn = [&](FakeChildProcess& c) {
    child = &c;
    c.emitOutput(std::string(200, ' '));
    c.emitOutput(std::string(57, ' '));  // 257 bytes in all
  };
  auto task = spawn(Command::run(f.launcher, invocation()));
  f.ex.runUntilIdle();
  ASSERT_TRUE(task.done());
  EXPECT_EQ(outcome(task), "error:unavailable");
  EXPECT_EQ(f.launcher.liveChildren(), 0u);
  EXPECT_EQ(f.ex.now(), TimePoint{});  // decided without waiting
}

TEST(ComputerRevocationCommand, TimeoutTerminatesThenKills) {
  Fixture f;
  std::vector<int>* signals = nullptr;
  f.launcher.onSpawn = [&](FakeChildProcess& c) {
    c.exitOnTerminate = false;  // ignores SIGTERM
    signals = const_cast<std::vector<int>*>(&c.signals());
  };
  auto task = spawn(Command::run(f.launcher, invocation()));
  f.ex.runUntilIdle();
  ASSERT_NE(signals, nullptr);
  f.ex.advance(4999ms);
  EXPECT_TRUE(signals->empty());
  f.ex.advance(1ms);
  EXPECT_EQ(*signals, std::vector<int>{SIGTERM});
  f.ex.advance(249ms);
  EXPECT_EQ(*signals, std::vector<int>{SIGTERM});
  EXPECT_FALSE(task.done());
  f.ex.advance(1ms);
  f.ex.runUntilIdle();
  ASSERT_TRUE(task.done());
  EXPECT_EQ(outcome(task), "error:timeout");
}

TEST(ComputerRevocationCommand, TimeoutEndsWithTerminateWhenThatSuffices) {
  Fixture f;
  auto task = spawn(Command::run(f.launcher, invocation()));
  f.ex.runUntilIdle();
  ASSERT_TRUE(f.ex.advanceUntil([&] { return task.done(); }));
  EXPECT_EQ(outcome(task), "error:timeout");
  EXPECT_EQ(f.ex.now(), TimePoint{} + 5000ms);
  EXPECT_EQ(f.launcher.spawned().size(), 1u);
}

// A grandchild that inherited the output pipe keeps it open after the child
// has exited with its answer: the answer is taken at once.
TEST(ComputerRevocationCommand, ExitedWithValidAnswerWhileThePipeStaysOpen) {
  Fixture f;
  f.launcher.onSpawn = [](FakeChildProcess& c) {
    c.emitOutput(answer(kToken));
    c.exit(0);  // no end of output
  };
  auto task = spawn(Command::run(f.launcher, invocation(std::string(Command::kRecord))));
  f.ex.runUntilIdle();
  ASSERT_TRUE(task.done());
  EXPECT_EQ(outcome(task), "token:" + kToken);
  EXPECT_EQ(f.ex.now(), TimePoint{});

  // An incomplete answer still waits for the rest, up to the time-out.
  f.launcher.onSpawn = [](FakeChildProcess& c) {
    c.emitOutput("{\"version\":1,");
    c.exit(0);
  };
  auto partial = spawn(Command::run(f.launcher, invocation()));
  f.ex.advance(4999ms);
  EXPECT_FALSE(partial.done());
  f.ex.advance(1ms);
  f.ex.runUntilIdle();
  EXPECT_EQ(outcome(partial), "error:timeout");
}

TEST(ComputerRevocationCommand, RealChildWithGrandchildHoldingThePipe) {
  VirtualExecutor ex;
  auto dir = std::filesystem::temp_directory_path() /
             ("velmiro-revocation-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto script = dir / "embedded-state.js";
  auto pidFile = dir / "grandchild.pid";
  {
    std::ofstream out(script);
    out << "printf '%s' '" << answer(kToken) << "'\n"
        << "echo \"noise on standard error\" >&2\n"
        << "sleep 30 &\n"
        << "echo $! > '" << pidFile.string() << "'\n"
        << "[ \"$1\" = record-revocation ] && [ \"$ORVANES_KOVREL_HOME\" = /state ] || exit 3\n"
        << "exit 0\n";
  }
  Command::Invocation i = invocation(std::string(Command::kRecord));
  i.executable = "/bin/sh";
  i.entry = script.string();
  i.home = dir.string();
  i.directory = "/state";
  auto task = spawn(Command::run(systemProcessLauncher(), i));
  // The virtual clock stands still: only the child's exit can decide.
  bool finished = ex.runUntil([&] { return task.done(); }, std::chrono::seconds(10));
  std::ifstream pidIn(pidFile);
  pid_t grandchild = 0;
  if (pidIn >> grandchild && grandchild > 0) ::kill(grandchild, SIGKILL);
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(finished);
  EXPECT_EQ(outcome(task), "token:" + kToken);
}

}  // namespace
