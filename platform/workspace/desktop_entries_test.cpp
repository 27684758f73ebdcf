// What the workspace reads of a process apart from its windows.
#include "platform/workspace/desktop_entries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gdesktopappinfo.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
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

// The kernel keeps 15 bytes of a program's name; the name is given whole
// (gnome-calculator was listed as "gnome-calculato"), and a name the kernel
// kept whole stays as it is.
TEST(DesktopEntries, AProcessNameCutByTheKernelIsGivenWhole) {
  char folder[] = "/tmp/orvanes-names-XXXXXX";
  ASSERT_TRUE(mkdtemp(folder));
  struct Case {
    std::string program;
    std::string name;
  };
  const Case cases[] = {{"velmiro-long-program-name", "velmiro-long-program-name"},
                        {"exactly15-bytes", "exactly15-bytes"},
                        {"short", "short"}};
  for (const auto& c : cases) {
    std::string path = std::string(folder) + "/" + c.program;
    std::filesystem::copy_file("/bin/sleep", path);
    pid_t pid = fork();
    if (pid == 0) {
      execl(path.c_str(), c.program.c_str(), "30", static_cast<char*>(nullptr));
      _exit(127);
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::optional<std::string> name;
    while (std::chrono::steady_clock::now() < end && (name = processName(pid)) != c.name) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(name, c.name) << c.program;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  std::filesystem::remove_all(folder);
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

// A data folder of entries and the index file, as the person's session has
// them; `settle` gives every folder the times of one not changed in a while.
class EntryFolders {
 public:
  EntryFolders() : root_("velmiro-index-XXXXXX") {
    std::filesystem::create_directories(data() + "/applications");
    std::filesystem::create_directories(root_.path() + "/data2");
  }
  std::string data() const { return root_.path() + "/data"; }
  std::string apps() const { return data() + "/applications"; }
  std::string data2() const { return root_.path() + "/data2"; }
  std::string index() const { return root_.path() + "/cache/orvanes/desktop-entries"; }
  static void write(const std::string& path, const std::string& wmClass) {
    std::ofstream(path, std::ios::trunc) << "[Desktop Entry]\nType=Application\nName=N\nExec=sh\nStartupWMClass="
                                          << wmClass << "\n";
  }
  void settle() const {
    timespec past[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path())) {
      if (entry.is_directory()) utimensat(AT_FDCWD, entry.path().c_str(), past, 0);
    }
  }
  // The id of the entry a fresh reader finds for the class; "" for none.
  std::string idOf(const std::string& wmClass) const {
    DesktopEntries entries({data(), data2()}, index());
    auto found = entries.find("", wmClass);
    return found ? found->id : "";
  }

 private:
  testing::TemporaryFolder root_;
};

// The index is kept, and read in place of the entries while no folder
// changed: an entry rewritten in place (its folder untouched) still reads as
// the index has it.
TEST(DesktopEntryIndex, IsKeptAndReadWhileTheFoldersStayAsTheyWere) {
  EntryFolders folders;
  EntryFolders::write(folders.apps() + "/a.desktop", "Klass");
  folders.settle();
  EXPECT_EQ(folders.idOf("Klass"), "a");
  ASSERT_TRUE(std::filesystem::exists(folders.index()));
  EntryFolders::write(folders.apps() + "/a.desktop", "Other");
  EXPECT_EQ(folders.idOf("Klass"), "a");
  EXPECT_EQ(folders.idOf("Other"), "");
}

// Any folder changed: the index is read again from the entries, and the new
// one is kept.
TEST(DesktopEntryIndex, AFolderChangedRebuildsIt) {
  struct Case {
    const char* what;
    std::function<void(const EntryFolders&)> change;
    const char* id;  // of the entry found for the class "Bee" after the change
  };
  const std::vector<Case> cases = {
      {"an entry added", [](const EntryFolders& f) { EntryFolders::write(f.apps() + "/b.desktop", "Bee"); }, "b"},
      {"an entry renamed",
       [](const EntryFolders& f) {
         EntryFolders::write(f.apps() + "/a.desktop", "Bee");  // in place: the index does not see it yet
         std::filesystem::rename(f.apps() + "/a.desktop", f.apps() + "/c.desktop");
       },
       "c"},
      {"a subfolder made",
       [](const EntryFolders& f) {
         std::filesystem::create_directories(f.apps() + "/sub");
         EntryFolders::write(f.apps() + "/sub/d.desktop", "Bee");
       },
       "sub-d"},
      {"an entry added in a subfolder",
       [](const EntryFolders& f) { EntryFolders::write(f.apps() + "/deep/e.desktop", "Bee"); }, "deep-e"},
      {"another data folder's applications folder made",
       [](const EntryFolders& f) {
         std::filesystem::create_directories(f.data2() + "/applications");
         EntryFolders::write(f.data2() + "/applications/f.desktop", "Bee");
       },
       "f"},
      {"an entry removed, one behind it shown",
       [](const EntryFolders& f) {
         std::filesystem::create_directories(f.data2() + "/applications");
         EntryFolders::write(f.data2() + "/applications/a.desktop", "Bee");
         f.settle();
         ASSERT_EQ(f.idOf("Klass"), "a");  // the user's a.desktop hides the system's
         std::filesystem::remove(f.apps() + "/a.desktop");
       },
       "a"},
  };
  for (const auto& c : cases) {
    EntryFolders folders;
    EntryFolders::write(folders.apps() + "/a.desktop", "Klass");
    std::filesystem::create_directories(folders.apps() + "/deep");
    folders.settle();
    ASSERT_EQ(folders.idOf("Klass"), "a") << c.what;
    ASSERT_EQ(folders.idOf("Bee"), "") << c.what;
    c.change(folders);
    folders.settle();
    EXPECT_EQ(folders.idOf("Bee"), c.id) << c.what;
    // The rebuilt index was kept: an entry now rewritten in place reads as it has it.
    std::string found = std::string(c.id).find('-') == std::string::npos ? c.id : "";
    if (!found.empty()) {
      std::string file = std::filesystem::exists(folders.apps() + "/" + found + ".desktop")
                             ? folders.apps() + "/" + found + ".desktop"
                             : folders.data2() + "/applications/" + found + ".desktop";
      EntryFolders::write(file, "Wasp");
      EXPECT_EQ(folders.idOf("Bee"), c.id) << c.what;
    }
  }
}

// A folder changed a moment ago may change again in the same tick of its
// clock without its times showing it: the index is not kept then. A damaged
// index file is no index.
TEST(DesktopEntryIndex, IsNotTrustedAfterAFreshChangeNorWhenDamaged) {
  EntryFolders folders;
  EntryFolders::write(folders.apps() + "/a.desktop", "Klass");
  EXPECT_EQ(folders.idOf("Klass"), "a");
  EXPECT_FALSE(std::filesystem::exists(folders.index()));

  folders.settle();
  EXPECT_EQ(folders.idOf("Klass"), "a");
  ASSERT_TRUE(std::filesystem::exists(folders.index()));
  std::string text;
  {
    std::ifstream in(folders.index());
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_TRUE(text.ends_with(".\n"));
  std::ofstream(folders.index(), std::ios::trunc) << text.substr(0, text.size() - 2);  // cut short
  EntryFolders::write(folders.apps() + "/a.desktop", "Other");
  EXPECT_EQ(folders.idOf("Other"), "a");
}

}  // namespace
}  // namespace velmiro::platform::workspace
