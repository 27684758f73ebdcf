// Finding desktop entries through GIO's index, on the machine's installed apps
// and a user folder of our own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/executor.h"
#include "platform/launch/launch_windows.h"
#include "platform/launch/launcher.h"

namespace velmiro::platform::launch {
namespace {

class DesktopEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() / ("velmiro-entries-" + std::to_string(getpid()));
    std::filesystem::create_directories(home_ / "applications");
    std::ofstream(home_ / "applications" / "org.example.Tool.desktop")
        << "[Desktop Entry]\nType=Application\nName=Sample Tool\nExec=true\n";
    std::ofstream(home_ / "applications" / "org.example.Hidden.desktop")
        << "[Desktop Entry]\nType=Application\nName=Hidden Tool\nExec=true\nNoDisplay=true\n";
    setenv("XDG_DATA_HOME", home_.c_str(), 1);
    launcher_ = makeDesktopLauncher();
  }
  void TearDown() override {
    unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(home_);
  }
  // An entry of the home named `name` whose Exec is the script `body`; the
  // script's path.
  std::filesystem::path scriptEntry(const std::string& id, const std::string& name, const std::string& body) {
    auto script = home_ / (name + ".sh");
    std::ofstream(script) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::ofstream(home_ / "applications" / id)
        << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << script.string() << "\n";
    return script;
  }
  // The entry launched by `launcher`: the app's pid.
  static pid_t launched(Launcher& launcher, const std::string& id) {
    VirtualExecutor executor;
    auto handle = spawn(launcher.launch(id));
    executor.runUntilIdle();
    return handle.get();
  }
  // What the launched app wrote to `report`, once its line is whole (within
  // 10 s): the shell makes the file before printf writes into it.
  static std::string reportOnceWritten(const std::filesystem::path& report) {
    std::string text;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < end;) {
      std::ifstream in(report);
      std::stringstream read;
      read << in.rdbuf();
      text = read.str();
      if (!text.empty() && text.back() == '\n') break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return text;
  }
  std::filesystem::path home_;
  std::unique_ptr<Launcher> launcher_;
};

TEST_F(DesktopEntries, FindsByIdThenByShownName) {
  struct Case {
    std::string name;
    std::optional<std::string> entry;
  };
  const Case cases[] = {
      {"org.example.Tool", "org.example.Tool.desktop"},
      {"org.example.Tool.desktop", "org.example.Tool.desktop"},
      {"sample tool", "org.example.Tool.desktop"},       // the name, ignoring case
      {"Sample Tool.app", "org.example.Tool.desktop"},   // one ".app" removed
      {"Sample Tool.APP", std::nullopt},
      {"org.example.Hidden", "org.example.Hidden.desktop"},  // an id finds any entry
      {"Hidden Tool", std::nullopt},                         // a name only shown ones
      {"zz-no-such-app", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(launcher_->findEntry(c.name), c.entry) << c.name;
}

TEST_F(DesktopEntries, NamesThatCouldBePathsFindNothing) {
  for (std::string name : {std::string("../../usr/bin/xterm"),
                           std::string("/usr/share/applications/debian-xterm.desktop"),
                           std::string("applications/debian-xterm.desktop"),
                           std::string("debian-xterm\0.desktop", 21), std::string("XTerm\0", 6)}) {
    EXPECT_EQ(launcher_->findEntry(name), std::nullopt) << name;
  }
  if (std::filesystem::exists("/usr/share/applications/debian-xterm.desktop")) {
    EXPECT_EQ(launcher_->findEntry("debian-xterm"), "debian-xterm.desktop");
  }
}

// A launched app holds nothing of the launcher: a caller that reads the
// launcher's output to its end is not kept waiting by the app.
TEST_F(DesktopEntries, ALaunchedAppIsDetachedFromTheLauncher) {
  auto report = home_ / "report";
  // What the app's own standard streams are, read before it writes anywhere.
  scriptEntry("org.example.Report.desktop", "Report",
              std::string("streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n") +
                  "session=$(ps -o sid= -p $$ | tr -d ' ')\n" + "printf '%s\\n%s %s\\n' \"$streams\" $$ \"$session\" > '" +
                  report.string() + ".new'\n" + "mv '" + report.string() + ".new' '" + report.string() + "'\n" +
                  "sleep 30\n");
  pid_t pid = launched(*launcher_, "org.example.Report.desktop");
  ASSERT_GT(pid, 0);
  std::string lines = reportOnceWritten(report);
  kill(pid, SIGKILL);
  std::string expectedTail = std::to_string(pid) + " " + std::to_string(pid) + "\n";
  EXPECT_EQ(lines, "/dev/null\n/dev/null\n/dev/null\n" + expectedTail);
}

// A display server that asks for a variable of its own in launched apps.
class AskingWindows final : public LaunchWindows {
 public:
  std::optional<std::uint32_t> activeWindow() override { return std::nullopt; }
  void activateWindow(std::uint32_t) override {}
  void unhide(pid_t) override {}
  std::vector<std::pair<std::string, std::string>> launchEnvironment() override {
    return {{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
  }
};

// A spawned app (not one the session bus starts) gets what its toolkit needs to
// expose its accessibility tree: the browsers' variable everywhere, and the
// display server's own.
TEST_F(DesktopEntries, ALaunchedAppGetsTheVariablesThatTurnItsTreeOn) {
  auto report = home_ / "env";
  scriptEntry("org.example.Env.desktop", "Env",
              "printf '%s %s\n' \"$GNOME_ACCESSIBILITY\" \"$QT_LINUX_ACCESSIBILITY_ALWAYS_ON\" > '" + report.string() +
                  ".new'\n" + "mv '" + report.string() + ".new' '" + report.string() + "'\n");
  unsetenv("GNOME_ACCESSIBILITY");
  unsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
  struct Case {
    const char* name;
    std::unique_ptr<Launcher> launcher;
    const char* expected;
  };
  Case cases[] = {{"X11", makeDesktopLauncher(), "1 \n"},
                  {"a display server asking for more", makeDesktopLauncher(std::make_unique<AskingWindows>()), "1 1\n"}};
  for (auto& c : cases) {
    std::filesystem::remove(report);
    ASSERT_GT(launched(*c.launcher, "org.example.Env.desktop"), 0) << c.name;
    EXPECT_EQ(reportOnceWritten(report), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace velmiro::platform::launch
