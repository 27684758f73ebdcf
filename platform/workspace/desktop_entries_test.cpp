// What the workspace reads of a process apart from its windows.
#include "platform/workspace/desktop_entries.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gdesktopappinfo.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <thread>

#include "base/glib_ptr.h"
#include "base/testing/temporary_folder.h"

namespace velmiro::platform::workspace {
namespace {

// A child that runs `sleep` with the two launch variables, the PID one naming
// itself (`$$`, kept across exec) or another process.
class LaunchedChild {
 public:
  LaunchedChild(const std::string& file, bool namesItself) {
    std::string script = "GIO_LAUNCHED_DESKTOP_FILE='" + file + "' GIO_LAUNCHED_DESKTOP_FILE_PID=" +
                         (namesItself ? "$$" : "1") + " exec sleep 30";
    pid_ = fork();
    if (pid_ == 0) {
      execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~LaunchedChild() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  // Waits (a few seconds at most) until the shell has become `sleep` with its
  // environment in place: the kernel names the new program before it sets up
  // the program's environment, which reads as empty in between.
  bool execed() const {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      if (processName(pid_) == "sleep" && environmentHolds("GIO_LAUNCHED_DESKTOP_FILE_PID=")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  bool environmentHolds(const std::string& prefix) const {
    std::ifstream environ("/proc/" + std::to_string(pid_) + "/environ", std::ios::binary);
    std::string entry;
    while (std::getline(environ, entry, '\0')) {
      if (entry.starts_with(prefix)) return true;
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
};

TEST(DesktopEntries, TheEntryAProcessWasLaunchedFromIsItsOwnOnly) {
  LaunchedChild launched("/usr/share/applications/org.example.Tool.desktop", true);
  LaunchedChild inherited("/usr/share/applications/org.example.Other.desktop", false);
  ASSERT_TRUE(launched.execed());
  ASSERT_TRUE(inherited.execed());
  EXPECT_EQ(launchedEntryFile(launched.pid()), "/usr/share/applications/org.example.Tool.desktop");
  // The variables came from a parent that GIO launched, not for this process.
  EXPECT_EQ(launchedEntryFile(inherited.pid()), std::nullopt);
  EXPECT_TRUE(alive(launched.pid()));
  // A process whose environment cannot be read (here: none at all) has none,
  // rather than a failure.
  EXPECT_EQ(launchedEntryFile(INT_MAX), std::nullopt);
  EXPECT_FALSE(alive(INT_MAX));
  EXPECT_EQ(processName(INT_MAX), std::nullopt);
}

// Set before anything reads them (GIO and the entries keep the desktops they
// first read): the desktops and the language the entries below are read for.
const bool kEnvironment = [] {
  setenv("XDG_CURRENT_DESKTOP", "Velmiro:Other", 1);
  setenv("LANGUAGE", "de_AT", 1);
  return true;
}();

// The entries are read without GIO, by the rules of its desktop app info: a
// table of files, each read both ways.
TEST(DesktopEntries, AnEntryReadsAsGioReadsIt) {
  ASSERT_TRUE(kEnvironment);
  const std::string head = "[Desktop Entry]\nType=Application\n";
  const std::vector<std::string> bodies = {
      head + "Name=Plain\nExec=sh\n",
      head + "Exec=sh\n",                                   // no name
      head + "Name=Tool\nName[de]=Werkzeug\nExec=sh\n",  // the user's language
      head + "Name=Tool\nName[de_AT]=Zeug\nName[de]=Werkzeug\nExec=sh\n",
      head + "Name=Spaced\\sName\\tTab\nExec=sh\n",     // escapes
      head + "Name=Gone\nExec=sh\nHidden=true\n",
      head + "Name=Quiet\nExec=sh\nNoDisplay=true\n",
      head + "Name=Only\nExec=sh\nOnlyShowIn=GNOME;\n",
      head + "Name=OnlyHere\nExec=sh\nOnlyShowIn=GNOME;Other;\n",
      head + "Name=NotHere\nExec=sh\nNotShowIn=Velmiro;\n",
      head + "Name=FirstWins\nExec=sh\nOnlyShowIn=Other;\nNotShowIn=Velmiro;\n",
      head + "Name=NotElsewhere\nExec=sh\nNotShowIn=KDE;\n",
      head + "Name=Try\nExec=sh\nTryExec=no-such-program-velmiro\n",
      head + "Name=TryThere\nExec=sh\nTryExec=sh\n",
      head + "Name=Missing\nExec=no-such-program-velmiro --flag\n",
      head + "Name=Quoted\nExec=\"sh\" -c true\n",
      head + "Name=Broken\nExec=sh \"unclosed\n",
      head + "Name=NoExec\n",
      "[Desktop Entry]\nType=Link\nName=Link\nURL=https://example.org\n",
      "[Desktop Entry]\nName=Untyped\nExec=sh\n",
      "[Other Group]\nName=x\n[Desktop Entry]\nType=Application\nName=Second\nExec=sh\n",
      "# comment\n\n[Desktop Entry]\nType=Application\nName=Commented\nExec=sh\n",
      "[Desktop Entry]\nType=Application\nName=Bad\nnot a key line\n",
      "[Desktop Entry]\nType=Application\nName=Bytes\xff\nExec=sh\n",
      "",
  };
  testing::TemporaryFolder folder("velmiro-entries-XXXXXX");
  int n = 0;
  for (const auto& body : bodies) {
    std::string path = folder.path() + "/e" + std::to_string(n++) + ".desktop";
    std::ofstream(path) << body;
    auto ours = DesktopEntries::loadFile(path, "e");
    GRef<GDesktopAppInfo> gio = GRef<GDesktopAppInfo>::adopt(g_desktop_app_info_new_from_filename(path.c_str()));
    ASSERT_EQ(ours.has_value(), gio.get() != nullptr) << body;
    if (!ours) continue;
    EXPECT_EQ(ours->name, g_app_info_get_name(G_APP_INFO(gio.get()))) << body;
    EXPECT_EQ(ours->shown, static_cast<bool>(g_app_info_should_show(G_APP_INFO(gio.get())))) << body;
    EXPECT_EQ(ours->hidden, static_cast<bool>(g_desktop_app_info_get_is_hidden(gio.get()))) << body;
    EXPECT_EQ(ours->id, "e");
  }
}

}  // namespace
}  // namespace velmiro::platform::workspace
