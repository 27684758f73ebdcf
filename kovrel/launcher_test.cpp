// The launcher as a real process, in a bundle tree of its own: a copy of the
// launcher, a runtime wrapper that echoes its arguments and runs node, the
// stand-in "cli.js", and (when a test wants one) a controls app that reports how
// it was started.
#include <gtest/gtest.h>

#include "kovrel/test_support.h"

namespace {

using namespace kovrel_test;

constexpr const char* kRuntimeWrapper =
    "#!/bin/sh\n"
    "for a in \"$@\"; do printf 'runtime-arg %s\\n' \"$a\"; done\n"
    "exec node \"$@\"\n";

constexpr const char* kControlsFixture =
    "#!/bin/sh\n"
    "echo \"controls pid=$$ argc=$# argv0=$0\"\n";

struct Bundle {
  fs::path macos;  // Contents/MacOS
  fs::path launcher() const { return macos / "Quorvel Kovrel"; }
  fs::path controls() const { return macos / "Quorvel Kovrel Controls"; }
  fs::path runtime() const { return macos / "Quorvel Kovrel Runtime"; }
  std::string scriptPath() const { return macos.string() + "/../Resources/runtime/bin/cli.js"; }
};

enum class Controls { Executable, NotExecutable, Absent };

// Lays out a bundle whose Contents/MacOS is `macos`.
Bundle makeBundle(const fs::path& macos, Controls controls = Controls::Absent,
                  bool withRuntime = true) {
  Bundle bundle{macos};
  fs::create_directories(macos);
  fs::copy_file(KOVREL_LAUNCHER_PATH, bundle.launcher());
  fs::permissions(bundle.launcher(), fs::perms(0755));
  if (withRuntime) writeFile(bundle.runtime(), kRuntimeWrapper, true);
  if (controls != Controls::Absent) {
    writeFile(bundle.controls(), kControlsFixture, controls == Controls::Executable);
  }
  fs::path bin = macos.parent_path() / "Resources/runtime/bin";
  fs::create_directories(bin);
  fs::copy_file(fs::path(KOVREL_RUNTIME_BIN) / "cli.js", bin / "cli.js");
  return bundle;
}

class LauncherTest : public ::testing::Test {
 protected:
  Bundle bundle(Controls controls = Controls::Absent, bool withRuntime = true) {
    return makeBundle(temp_.path() / "Quorvel Kovrel.app/Contents/MacOS", controls, withRuntime);
  }
  TempDir temp_;
};

int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
int signalOf(int status) { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }

TEST_F(LauncherTest, OpenedLikeAnAppBecomesTheControlsAppWithoutArguments) {
  Bundle b = bundle(Controls::Executable);
  const std::vector<std::vector<std::string>> launches = {
      {}, {"-psn_0_1234567"}, {"desktop-ui"}, {"desktop-ui", "--verbose", "x"}};
  for (const auto& args : launches) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0] + " +" + std::to_string(args.size() - 1));
    Child launcher(b.launcher(), args);
    EXPECT_EQ(exitCode(launcher.wait()), 0);
    // Same process (execv), only its own path as argument 0, runtime not run.
    EXPECT_EQ(launcher.out(), "controls pid=" + std::to_string(launcher.pid()) +
                                  " argc=0 argv0=" + b.controls().string() + "\n");
    EXPECT_EQ(launcher.err(), "");
  }
}

TEST_F(LauncherTest, BareLaunchWithoutAnExecutableControlsAppRunsTheRuntimeWithOpen) {
  for (Controls controls : {Controls::Absent, Controls::NotExecutable}) {
    TempDir temp;
    Bundle b = makeBundle(temp.path() / "K.app/Contents/MacOS", controls);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"-psn_0_42"}}) {
      Child launcher(b.launcher(), args);
      EXPECT_EQ(exitCode(launcher.wait()), 0);
      // The script path keeps its "..".
      EXPECT_EQ(launcher.linesWith("runtime-arg "),
                (std::vector<std::string>{b.scriptPath(), "open"}));
      EXPECT_EQ(launcher.linesWith("{\"cli\":"), (std::vector<std::string>{"[\"open\"]}"}));
    }
  }
}

TEST_F(LauncherTest, CommandLineArgumentsReachTheRuntime) {
  Bundle b = bundle(Controls::Executable);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> passed;
  };
  const std::vector<Case> cases = {
      {{"status"}, {"status"}},
      {{"-psn_0_1", "status"}, {"status"}},  // not a bare launch: -psn dropped
      {{"/opt/elsewhere/cli.js", "status"}, {"status"}},
      {{"cli.js", "login", "--code", "x y"}, {"login", "--code", "x y"}},
      {{"cli.js"}, {"open"}},
      {{"cli.js", "-psn_0_1", "status"}, {"status"}},
      {{"status", "cli.js"}, {"status", "cli.js"}},  // only the first place counts
      {{"i.js", "-psn_0_1"}, {"i.js", "-psn_0_1"}},  // shorter than "cli.js"
      {{"mycli.js"}, {}},                            // ends in "cli.js": dropped
      {{"desktop-uix"}, {"desktop-uix"}},
      {{"-psn"}, {}},  // bare launch, but here the controls app exists
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " +" + std::to_string(c.args.size() - 1));
    Child launcher(b.launcher(), c.args);
    EXPECT_EQ(exitCode(launcher.wait()), 0);
    std::vector<std::string> expected{b.scriptPath()};
    expected.insert(expected.end(), c.passed.begin(), c.passed.end());
    if (c.args == std::vector<std::string>{"-psn"}) {
      EXPECT_NE(launcher.out().find("controls pid="), std::string::npos);
      continue;
    }
    if (c.passed.empty()) expected.push_back("open");
    EXPECT_EQ(launcher.linesWith("runtime-arg "), expected);
  }
}

TEST_F(LauncherTest, DesktopUiWithoutTheControlsAppFailsWith72AndNoRuntime) {
  Bundle b = bundle(Controls::Absent);
  Child launcher(b.launcher(), {"desktop-ui", "status"});
  EXPECT_EQ(exitCode(launcher.wait()), 72);
  EXPECT_EQ(launcher.err(),
            "Quorvel Kovrel: could not open computer connection controls: No such file or "
            "directory\n");
  EXPECT_EQ(launcher.out(), "");
}

TEST_F(LauncherTest, TheRuntimeStatusIsPassedOn) {
  Bundle b = bundle();
  {
    Child launcher(b.launcher(), {"exit", "3"});
    EXPECT_EQ(exitCode(launcher.wait()), 3);
  }
  {
    Child launcher(b.launcher(), {"die", "SIGTERM"});
    EXPECT_EQ(signalOf(launcher.wait()), SIGTERM);
  }
}

TEST_F(LauncherTest, ARuntimeThatCannotStartFailsWith72AndTheSpawnError) {
  {
    Bundle b = bundle(Controls::Absent, /*withRuntime=*/false);
    Child launcher(b.launcher(), {"status"});
    EXPECT_EQ(exitCode(launcher.wait()), 72);
    EXPECT_EQ(launcher.err(),
              "Quorvel Kovrel: could not start its runtime: No such file or directory\n");
  }
  {
    // A bare launch first fails the execute test of the missing controls app
    // (leaving ENOENT in errno); the message must still describe the spawn's
    // own error.
    TempDir temp;
    Bundle b = makeBundle(temp.path() / "K.app/Contents/MacOS", Controls::Absent);
    fs::permissions(b.runtime(), fs::perms(0644));
    Child launcher(b.launcher(), {});
    EXPECT_EQ(exitCode(launcher.wait()), 72);
    EXPECT_EQ(launcher.err(), "Quorvel Kovrel: could not start its runtime: Permission denied\n");
    EXPECT_EQ(launcher.out(), "");
  }
}

// Lengths of the Contents/MacOS directory at which the formatted paths no longer
// fit their 1024-byte buffers: the launcher itself needs dir + 15 bytes, the
// runtime dir + 23, the controls app dir + 24, the script dir + 33.
TEST_F(LauncherTest, AnOwnPathThatDoesNotFitEndsWith70) {
  fs::path macos = directoryOfLength(temp_.path(), 1009);  // launcher: 1024 bytes
  Bundle b = makeBundle(macos, Controls::Executable);
  Child launcher(b.launcher(), {});
  EXPECT_EQ(exitCode(launcher.wait()), 70);
  EXPECT_EQ(launcher.out(), "");
  EXPECT_EQ(launcher.err(), "");
}

TEST_F(LauncherTest, ACutPathIsTreatedAsMissingWhateverItNames) {
  // At 1000 bytes the controls path is cut to ".../Quorvel Kovrel Control" and
  // the script path is cut too, while the runtime path just fits. A decoy sits
  // at the cut controls path.
  fs::path macos = directoryOfLength(temp_.path(), 1000);
  Bundle b = makeBundle(macos, Controls::Executable);
  writeFile(macos / "Quorvel Kovrel Control", "#!/bin/sh\necho decoy\n", true);
  {
    Child launcher(b.launcher(), {"desktop-ui"});
    EXPECT_EQ(exitCode(launcher.wait()), 72);
    EXPECT_EQ(launcher.out(), "");
    EXPECT_EQ(launcher.err(),
              "Quorvel Kovrel: could not open computer connection controls: No such file or "
              "directory\n");
  }
  {
    // A bare launch finds no controls app and goes on to the runtime, whose
    // script path is cut.
    Child launcher(b.launcher(), {});
    EXPECT_EQ(exitCode(launcher.wait()), 72);
    EXPECT_EQ(launcher.out(), "");
    EXPECT_EQ(launcher.err(),
              "Quorvel Kovrel: could not start its runtime: No such file or directory\n");
  }
  {
    // At 995 bytes only the script path is cut; the runtime is not started
    // with a wrong script.
    TempDir temp;
    Bundle shorter = makeBundle(directoryOfLength(temp.path(), 995), Controls::Absent);
    Child launcher(shorter.launcher(), {"status"});
    EXPECT_EQ(exitCode(launcher.wait()), 72);
    EXPECT_EQ(launcher.out(), "");
    EXPECT_EQ(launcher.err(),
              "Quorvel Kovrel: could not start its runtime: No such file or directory\n");
  }
}

// The helper app the build assembles runs its command line for real: the
// launcher beside the stand-in runtime and its "cli.js".
TEST(BuiltHelperApp, RunsTheStandInRuntime) {
  Child launcher(KOVREL_LAUNCHER_PATH, {"exit", "3"});
  EXPECT_EQ(exitCode(launcher.wait()), 3) << launcher.err();
  EXPECT_EQ(launcher.linesWith("{\"cli\":"), (std::vector<std::string>{"[\"exit\",\"3\"]}"}));
}

// The one test that takes real time: SIGKILL follows 10 seconds after the last
// forwarded signal.
TEST_F(LauncherTest, TerminationSignalsAreForwardedAndTheRuntimeKilledTenSecondsLater) {
  Bundle b = bundle();
  Child launcher(b.launcher(), {"wait"});
  ASSERT_TRUE(launcher.waitForOutput("{\"ready\":true}\n"));
  for (const auto& [sig, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGHUP, "SIGHUP"},
                                  std::pair{SIGINT, "SIGINT"}}) {
    kill(launcher.pid(), sig);
    ASSERT_TRUE(launcher.waitForOutput(std::string("{\"signal\":\"") + name + "\"}\n",
                                       std::chrono::seconds(5)))
        << name;
  }
  auto lastSignal = std::chrono::steady_clock::now();
  int status = launcher.wait();
  auto waited = std::chrono::steady_clock::now() - lastSignal;
  EXPECT_EQ(signalOf(status), SIGKILL);
  EXPECT_GE(waited, std::chrono::milliseconds(9500));
}

// A signal whose default would end the launcher is passed on instead (SIGPIPE
// is ignored): the launcher never ends and leaves its runtime behind.
TEST_F(LauncherTest, SignalsItDoesNotMeanToDieOnArePassedOnOrIgnored) {
  Bundle b = bundle();
  Child launcher(b.launcher(), {"wait"});
  ASSERT_TRUE(launcher.waitForOutput("{\"ready\":true}\n"));
  for (const auto& [sig, name] : {std::pair{SIGQUIT, "SIGQUIT"}, std::pair{SIGUSR1, "SIGUSR1"},
                                  std::pair{SIGPIPE, ""}, std::pair{SIGUSR2, "SIGUSR2"},
                                  std::pair{SIGALRM, "SIGALRM"}, std::pair{SIGWINCH, "SIGWINCH"}}) {
    SCOPED_TRACE(sig);
    ASSERT_EQ(kill(launcher.pid(), sig), 0);
    if (*name) {
      ASSERT_TRUE(launcher.waitForOutput(std::string("{\"signal\":\"") + name + "\"}\n",
                                         std::chrono::seconds(5)));
    }
  }
  // The launcher is still there, with its runtime: it ends when the runtime does.
  std::ifstream children("/proc/" + std::to_string(launcher.pid()) + "/task/" + std::to_string(launcher.pid()) +
                         "/children");
  pid_t runtime = 0;
  ASSERT_TRUE(children >> runtime);
  ASSERT_EQ(kill(runtime, SIGKILL), 0);
  EXPECT_EQ(signalOf(launcher.wait()), SIGKILL);
}

TEST_F(LauncherTest, ASignalThatArrivesWhileTheRuntimeIsSpawnedIsForwarded) {
  Bundle b = bundle();
  auto started = std::chrono::steady_clock::now();
  Child launcher(b.launcher(), {"wait"}, {std::string("LD_PRELOAD=") + KOVREL_SIGNAL_SHIM});
  int status = launcher.wait();
  // The runtime got the SIGTERM at once (before it could even handle it), and
  // the launcher ends the way it did; it was not left to the 10 s kill.
  EXPECT_EQ(signalOf(status), SIGTERM) << launcher.out() << launcher.err();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
