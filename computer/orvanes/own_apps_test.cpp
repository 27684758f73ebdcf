// Which processes are this system's own: decided by the bundle their
// executable lies in, tried with copies of a program in folders of their own.
#include "computer/orvanes/own_apps.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <velmiro/build_settings.h>

#include <fstream>

#include "computer/orvanes/control_error.h"

namespace velmiro::computer {
namespace {

namespace fs = std::filesystem;

const std::string kApp = build_settings::kAppIdentifier;
const std::string kTeam = build_settings::kTeamIdentifier;

std::string infoPlist(const std::optional<std::string>& identifier, const std::optional<std::string>& team,
                      const std::string& executable) {
  std::string out = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>)";
  if (identifier) out += "<key>CFBundleIdentifier</key><string>" + *identifier + "</string>";
  if (team) out += "<key>OrvanesTeamIdentifier</key><string>" + *team + "</string>";
  out += "<key>CFBundleExecutable</key><string>" + executable + "</string></dict></plist>\n";
  return out;
}

class OwnApps : public ::testing::Test {
 protected:
  void SetUp() override {
    char* made = g_dir_make_tmp("own-apps-XXXXXX", nullptr);
    ASSERT_TRUE(made);
    root_ = made;
    g_free(made);
  }
  void TearDown() override {
    for (pid_t pid : started_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    fs::remove_all(root_);
  }

  // name/Contents/Info.plist with that text and a copy of `program` as the
  // bundle's executable.
  fs::path makeBundle(const fs::path& name, const std::string& info, const std::string& executable,
                      const fs::path& program = "/bin/sleep") {
    fs::path bundle = root_ / name;
    fs::create_directories(bundle / "Contents" / "MacOS");
    std::ofstream(bundle / "Contents" / "Info.plist") << info;
    fs::copy_file(program, bundle / "Contents" / "MacOS" / executable);
    return bundle;
  }

  pid_t start(const fs::path& executable) {
    pid_t pid = fork();
    if (pid == 0) {
      execl(executable.c_str(), executable.c_str(), "60", static_cast<char*>(nullptr));
      _exit(127);
    }
    started_.push_back(pid);
    // Until the child runs the program rather than a copy of this one.
    for (int i = 0; i < 500 && processExecutable(pid) != executable; ++i) usleep(2000);
    return pid;
  }

  fs::path root_;
  std::vector<pid_t> started_;
};

TEST_F(OwnApps, BundlesDeclaringThisSystemsIdentifiersAndTeam) {
  struct Case {
    const char* name;
    std::optional<std::string> identifier;
    std::optional<std::string> team;
    bool own;
  } cases[] = {
      {"the app", kApp, kTeam, true},
      {"the connection host, below the app", kApp + ".computer-agent", kTeam, true},
      {"the service", kApp + ".tandemry", kTeam, true},
      {"the launcher and its controls", std::string(build_settings::kKovrelIdentifier), kTeam, true},
      {"a look-alike identifier", kApp + "x", kTeam, false},
      {"a look-alike above", kApp.substr(0, kApp.rfind('.')), kTeam, false},
      {"another maker's team", kApp, std::string("OTHERTEAM1"), false},
      {"no team", kApp, std::nullopt, false},
      {"no identifier", std::nullopt, kTeam, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::path bundle = makeBundle("B" + std::to_string(n++) + ".app", infoPlist(c.identifier, c.team, "P"), "P");
    EXPECT_EQ(isOwnBundle(bundle), c.own) << c.name;
  }
  fs::path broken = makeBundle("Broken.app", "<plist><dict><key>", "P");
  EXPECT_FALSE(isOwnBundle(broken));
  EXPECT_FALSE(isOwnBundle(root_ / "Missing.app"));
}

TEST_F(OwnApps, AProcessIsOwnByTheBundleItsExecutableLiesIn) {
  fs::path own = makeBundle("Velmiro.app", infoPlist(kApp, kTeam, "Velmiro"), "Velmiro");
  fs::path other = makeBundle("Other.app", infoPlist("org.example.Other", kTeam, "Velmiro"), "Velmiro");
  pid_t ours = start(own / "Contents/MacOS/Velmiro");
  pid_t theirs = start(other / "Contents/MacOS/Velmiro");
  EXPECT_TRUE(isOwnProcess(ours));
  EXPECT_FALSE(isOwnProcess(theirs));
  EXPECT_FALSE(isOwnProcess(getpid()));  // this test program lies in no bundle
  EXPECT_FALSE(isOwnProcess(0));
  EXPECT_FALSE(isOwnProcess(-1));

  // An update replaces the file under the running program: it is still ours.
  fs::path exe = own / "Contents/MacOS/Velmiro";
  fs::remove(exe);
  fs::copy_file("/bin/sleep", exe);
  auto link = fs::read_symlink("/proc/" + std::to_string(ours) + "/exe");
  EXPECT_TRUE(link.string().ends_with(" (deleted)")) << link;
  EXPECT_EQ(processExecutable(ours), exe);
  EXPECT_TRUE(isOwnProcess(ours));

  // The refusal names what it is.
  try {
    refuseOwnApp(ours);
    ADD_FAILURE() << "not refused";
  } catch (const ControlError& e) {
    EXPECT_EQ(e.code(), "window_unavailable");
    EXPECT_NE(e.message().find("Velmiro's own"), std::string::npos) << e.message();
  }
  EXPECT_NO_THROW(refuseOwnApp(theirs));
}

}  // namespace
TEST_F(OwnApps, TheDesktopsConsentAndSecurityProgramsAreRefusedByTheProgramTheyRun) {
  struct Case {
    const char* program;
    bool guard;
  };
  const std::vector<Case> cases = {
      {"xdg-desktop-portal-gnome", true},
      {"xdg-desktop-portal-gtk", true},
      {"xdg-desktop-portal-kde", true},
      {"polkit-gnome-authentication-agent-1", true},
      {"polkit-kde-authentication-agent-1", true},
      {"xfce-polkit", true},
      {"gnome-shell", true},
      {"gcr-prompter", true},
      {"pinentry-gnome3", true},
      {"ssh-askpass", true},
      {"swaylock", true},
      {"i3lock", true},
      {"xscreensaver-auth", true},
      {"kscreenlocker_greet", true},
      {"mousepad", false},
      {"gnome-shell-extension-prefs-not", false},
      {"portal", false},
      {"xdg-open", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    fs::path folder = root_ / c.program;
    fs::create_directories(folder);
    fs::copy_file("/bin/sleep", folder / c.program);
    pid_t pid = start(folder / c.program);
    EXPECT_EQ(isDesktopGuardProcess(pid), c.guard);
    try {
      refuseOwnApp(pid);
      EXPECT_FALSE(c.guard) << "not refused";
    } catch (const ControlError& e) {
      EXPECT_TRUE(c.guard);
      EXPECT_EQ(e.code(), "window_unavailable");
      EXPECT_NE(e.message().find("the desktop's consent or security dialogs"), std::string::npos) << e.message();
      EXPECT_TRUE(e.message().ends_with("Nothing was sent.")) << e.message();
    }
  }
  // A prompt run by an interpreter is known by the name its process gives itself.
  fs::path script = root_ / "agent.py";
  std::ofstream(script) << "#!/usr/bin/python3\nimport os, sys, time\nopen('/proc/self/comm', 'w').write('swaylock')\n"
                           "sys.stdout.write(str(os.getpid()) + '\\n')\nsys.stdout.flush()\ntime.sleep(60)\n";
  fs::permissions(script, fs::perms::owner_all);
  FILE* child = popen(("exec " + script.string()).c_str(), "r");
  ASSERT_TRUE(child);
  char line[16] = {};
  ASSERT_TRUE(fgets(line, sizeof line, child));  // the script has named itself
  pid_t renamed = std::atoi(line);
  ASSERT_GT(renamed, 0);
  EXPECT_FALSE(isDesktopGuardName("python3"));
  EXPECT_TRUE(isDesktopGuardProcess(renamed));
  kill(renamed, SIGKILL);
  pclose(child);
}

}  // namespace velmiro::computer
