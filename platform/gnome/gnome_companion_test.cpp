// GNOME's window list as the companion extension answers it, the stored
// screen-cast token, and the extension's installation.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/gnome/gnome_companion.h"
#include "platform/gnome/gnome_portal.h"

namespace velmiro::platform::wayland::gnome {
namespace {

namespace fs = std::filesystem;

Json parsed(const char* text) { return *parseJson(text); }

TEST(GnomeCompanion, TheWindowListReadsAsATreeBottomToTop) {
  auto tree = parseCompanionWindows(parsed(R"({
    "windows": [
      {"id": 11, "pid": 100, "title": "Untitled 1 - Mousepad", "wm_class": "mousepad", "x11": false,
       "frame": [50, 82, 640, 480], "buffer": [24, 59, 692, 569], "focus": false, "minimized": false,
       "shown": true, "monitor": 0, "type": "normal"},
      {"id": 12, "pid": 200, "title": "xterm", "wm_class": "XTerm", "wm_instance": "xterm", "x11": true,
       "frame": [700, 100, 400, 300], "buffer": [700, 100, 400, 300], "focus": true, "minimized": false,
       "shown": true, "monitor": 1, "type": "dialog"},
      {"id": 13, "pid": 100, "title": "Find", "gtk_app_id": "org.xfce.mousepad", "frame": [0, 0, 10, 10],
       "minimized": true, "shown": false, "type": "utility", "transient": true}
    ],
    "monitors": [{"index": 0, "bounds": [0, 0, 1920, 1080], "primary": true},
                 {"index": 1, "bounds": [1920, 0, 1280, 1024], "primary": false}]})"));
  ASSERT_EQ(tree.windows.size(), 3u);
  const auto& mousepad = tree.windows[0];
  EXPECT_EQ(mousepad.id, 11u);
  EXPECT_EQ(mousepad.pid, 100);
  EXPECT_EQ(mousepad.appId, "mousepad");
  EXPECT_EQ(mousepad.frame, (Rect{50, 82, 640, 480}));
  EXPECT_EQ(mousepad.outer, mousepad.frame);
  EXPECT_TRUE(mousepad.visible);
  EXPECT_TRUE(mousepad.floating);
  EXPECT_FALSE(mousepad.xwayland);
  EXPECT_EQ(mousepad.output, "monitor-0");
  const auto& xterm = tree.windows[1];
  EXPECT_TRUE(xterm.xwayland);
  EXPECT_EQ(xterm.appId, "XTerm");
  EXPECT_EQ(xterm.instance, "xterm");
  EXPECT_EQ(tree.focused(), &xterm);
  // A minimised window is hidden until the person shows it; without a class
  // its GTK application id names it.
  const auto& find = tree.windows[2];
  EXPECT_TRUE(find.scratchpad);
  EXPECT_FALSE(find.visible);
  EXPECT_EQ(find.appId, "org.xfce.mousepad");
  // Dialogs: the transient and those mutter types as dialogs.
  EXPECT_FALSE(mousepad.dialog);
  EXPECT_TRUE(xterm.dialog);
  EXPECT_TRUE(find.dialog);
  ASSERT_EQ(tree.outputs.size(), 2u);
  EXPECT_EQ(tree.outputs[1].name, "monitor-1");
  EXPECT_EQ(tree.outputs[1].bounds, (Rect{1920, 0, 1280, 1024}));
  EXPECT_EQ(primaryMonitorOf(parsed(R"({"monitors": [{"index": 1, "bounds": [0,0,1,1], "primary": true}]})")), 1);
  EXPECT_EQ(primaryMonitorOf(parsed(R"({"monitors": []})")), std::nullopt);
  // Only the shown windows on the same monitor above it cover a window.
  EXPECT_EQ(tree.inFront(11), std::vector<Rect>{});
  EXPECT_EQ(tree.inFront(99), std::nullopt);
}

TEST(GnomeCompanion, EntriesThatAreNoAppWindowsAreLeftOut) {
  struct Case {
    const char* name;
    const char* window;
  };
  const Case cases[] = {
      {"no id", R"({"pid": 1, "frame": [0, 0, 1, 1]})"},
      {"id 0", R"({"id": 0, "frame": [0, 0, 1, 1]})"},
      {"an id past 32 bits", R"({"id": 4294967296, "frame": [0, 0, 1, 1]})"},
      {"a negative id", R"({"id": -5, "frame": [0, 0, 1, 1]})"},
      {"no frame", R"({"id": 5})"},
      {"a frame of three numbers", R"({"id": 5, "frame": [0, 0, 1]})"},
      {"a frame with a string", R"({"id": 5, "frame": [0, "0", 1, 1]})"},
      {"the desktop", R"({"id": 5, "frame": [0, 0, 1, 1], "type": "desktop"})"},
      {"a dock", R"({"id": 5, "frame": [0, 0, 1, 1], "type": "dock"})"},
      {"not an object", R"(7)"},
  };
  for (const auto& c : cases) {
    std::string answer = std::string(R"({"windows": [)") + c.window + "]}";
    EXPECT_TRUE(parseCompanionWindows(parsed(answer.c_str())).windows.empty()) << c.name;
  }
  // A pid outside 1..INT_MAX names no owner; the window stays.
  auto tree = parseCompanionWindows(parsed(R"({"windows": [{"id": 5, "pid": 0, "frame": [0, 0, 1, 1]},
                                                           {"id": 6, "pid": 4294967295, "frame": [0, 0, 1, 1]}]})"));
  ASSERT_EQ(tree.windows.size(), 2u);
  EXPECT_FALSE(tree.windows[0].pid);
  EXPECT_FALSE(tree.windows[1].pid);
  EXPECT_TRUE(parseCompanionWindows(parsed(R"({"windows": "none"})")).windows.empty());
  EXPECT_TRUE(parseCompanionWindows(parsed(R"([])")).windows.empty());
}

// A private HOME and state folder for the scope.
class TemporaryHome {
 public:
  TemporaryHome() {
    char pattern[] = "/tmp/velmiro-gnome-home-XXXXXX";
    path_ = mkdtemp(pattern);
    if (const char* h = getenv("HOME")) home_ = h;
    if (const char* s = getenv("XDG_STATE_HOME")) state_ = s;
    if (const char* d = getenv("XDG_DATA_HOME")) data_ = d;
    setenv("HOME", path_.c_str(), 1);
    unsetenv("XDG_STATE_HOME");
    unsetenv("XDG_DATA_HOME");
  }
  ~TemporaryHome() {
    restore("HOME", home_);
    restore("XDG_STATE_HOME", state_);
    restore("XDG_DATA_HOME", data_);
    fs::remove_all(path_);
  }
  const std::string& path() const { return path_; }

 private:
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::string path_;
  std::optional<std::string> home_, state_, data_;
};

std::string contents(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(GnomeScreenCastToken, IsKeptPrivateAndReadOnlyFromAPrivateFile) {
  TemporaryHome home;
  EXPECT_EQ(screenCastTokenPath(), home.path() + "/.local/state/velmiro/gnome-screen-cast-token");
  EXPECT_FALSE(readScreenCastToken());
  ASSERT_TRUE(storeScreenCastToken("a1b2-c3"));
  EXPECT_EQ(readScreenCastToken(), "a1b2-c3");
  struct stat st {};
  ASSERT_EQ(stat(screenCastTokenPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((home.path() + "/.local/state/velmiro").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The longest token there is comes back whole.
  const std::string longest(512, 'z');
  ASSERT_TRUE(storeScreenCastToken(longest));
  EXPECT_EQ(readScreenCastToken(), longest);
  // Replaced whole.
  ASSERT_TRUE(storeScreenCastToken("second"));
  EXPECT_EQ(readScreenCastToken(), "second");

  // Not a token: nothing is written and the old one stays.
  for (const std::string& bad : {std::string(""), std::string("with space"), std::string("line\nbreak"),
                                std::string(513, 'a'), std::string("caf\xc3\xa9")}) {
    EXPECT_FALSE(storeScreenCastToken(bad)) << bad;
    EXPECT_EQ(readScreenCastToken(), "second");
  }
  // A file others may read is no permission; nor is a link to one.
  chmod(screenCastTokenPath().c_str(), 0644);
  EXPECT_FALSE(readScreenCastToken());
  chmod(screenCastTokenPath().c_str(), 0600);
  EXPECT_EQ(readScreenCastToken(), "second");
  std::string elsewhere = home.path() + "/elsewhere";
  fs::rename(screenCastTokenPath(), elsewhere);
  fs::create_symlink(elsewhere, screenCastTokenPath());
  EXPECT_FALSE(readScreenCastToken());
  // XDG_STATE_HOME names the state folder when it is absolute.
  setenv("XDG_STATE_HOME", (home.path() + "/state").c_str(), 1);
  EXPECT_EQ(screenCastTokenPath(), home.path() + "/state/velmiro/gnome-screen-cast-token");
  setenv("XDG_STATE_HOME", "relative", 1);
  EXPECT_EQ(screenCastTokenPath(), home.path() + "/.local/state/velmiro/gnome-screen-cast-token");
}

// A FIFO in the token's place (nobody writing to it) is read at once as no
// token; a token the portal turned down is forgotten, one stored since stays.
TEST(GnomeScreenCastToken, AFifoIsNoTokenAndARefusedTokenIsForgotten) {
  TemporaryHome home;
  ASSERT_TRUE(storeScreenCastToken("first"));
  ASSERT_EQ(unlink(screenCastTokenPath().c_str()), 0);
  ASSERT_EQ(mkfifo(screenCastTokenPath().c_str(), 0600), 0);
  // Returns at once: a reader that waited for a writer would hang here.
  EXPECT_FALSE(readScreenCastToken());
  ASSERT_EQ(unlink(screenCastTokenPath().c_str()), 0);

  ASSERT_TRUE(storeScreenCastToken("refused"));
  forgetScreenCastToken("another");
  EXPECT_EQ(readScreenCastToken(), "refused");
  forgetScreenCastToken("refused");
  EXPECT_FALSE(readScreenCastToken());
  EXPECT_FALSE(fs::exists(screenCastTokenPath()));
}

TEST(GnomeCompanion, InstallsItsFilesForTheFolderOfThisProgram) {
  TemporaryHome home;
  fs::path folder = fs::path(home.path()) / ".local/share/gnome-shell/extensions" / kCompanionUuid;
  ASSERT_TRUE(installCompanion("/opt/velmiro/bin", CompanionBuild::legacy));
  EXPECT_EQ(contents(folder / "allowed-folders"), "/opt/velmiro/bin\n");
  auto metadata = parseJson(contents(folder / "metadata.json"));
  ASSERT_TRUE(metadata);
  EXPECT_EQ((*metadata)["uuid"], kCompanionUuid);
  std::string script = contents(folder / "extension.js");
  EXPECT_NE(script.find(kCompanionBusName), std::string::npos);
  EXPECT_NE(script.find("GetConnectionUnixProcessID"), std::string::npos);
  // Installed again for another folder: that folder alone.
  ASSERT_TRUE(installCompanion("/usr/lib/velmiro", CompanionBuild::legacy));
  EXPECT_EQ(contents(folder / "allowed-folders"), "/usr/lib/velmiro\n");
  // A folder that is not one absolute line installs nothing.
  for (const char* bad : {"", "relative/bin", "/a\n/b"}) {
    EXPECT_FALSE(installCompanion(bad, CompanionBuild::legacy)) << bad;
    EXPECT_EQ(contents(folder / "allowed-folders"), "/usr/lib/velmiro\n");
  }
  // A list that names the folder already stays as it is.
  {
    std::ofstream(folder / "allowed-folders") << "/opt/a\n/usr/lib/velmiro\n";
  }
  ASSERT_TRUE(installCompanion("/usr/lib/velmiro", CompanionBuild::legacy));
  EXPECT_EQ(contents(folder / "allowed-folders"), "/opt/a\n/usr/lib/velmiro\n");
  {
    std::ofstream(folder / "allowed-folders") << "/usr/lib/velmiro\n";
  }
  // Without a folder (the app's install): the files, and the list as it was.
  fs::remove(folder / "extension.js");
  ASSERT_TRUE(installCompanion(std::nullopt, CompanionBuild::legacy));
  EXPECT_EQ(contents(folder / "extension.js"), script);
  EXPECT_EQ(contents(folder / "allowed-folders"), "/usr/lib/velmiro\n");
  ASSERT_TRUE(installCompanion("/x", CompanionBuild::legacy, home.path() + "/data"));
  EXPECT_TRUE(fs::exists(fs::path(home.path()) / "data/gnome-shell/extensions" / kCompanionUuid / "extension.js"));
  // A first install without a folder lists none: the extension answers no one.
  ASSERT_TRUE(installCompanion(std::nullopt, CompanionBuild::legacy, home.path() + "/fresh"));
  EXPECT_EQ(contents(fs::path(home.path()) / "fresh/gnome-shell/extensions" / kCompanionUuid / "allowed-folders"), "");
}

// The shell's version picks the build: GNOME Shell 45 and later load ES
// modules only, 43 and 44 only the legacy script; each build's metadata claims
// only the versions that load it.
TEST(GnomeCompanion, TheShellsVersionPicksTheBuildThatItLoads) {
  const struct {
    const char* version;
    CompanionBuild build;
  } cases[] = {
      {"43.9", CompanionBuild::legacy}, {"44.0", CompanionBuild::legacy}, {"45.beta", CompanionBuild::module},
      {"46.2", CompanionBuild::module}, {"48", CompanionBuild::module},    {"", CompanionBuild::legacy},
      {"4x", CompanionBuild::legacy},   {"450000000000", CompanionBuild::legacy},
  };
  for (const auto& c : cases) EXPECT_EQ(companionBuildFor(c.version), c.build) << c.version;

  TemporaryHome home;
  fs::path folder = fs::path(home.path()) / ".local/share/gnome-shell/extensions" / kCompanionUuid;
  const struct {
    CompanionBuild build;
    std::vector<std::string> versions;
    bool module;
  } builds[] = {
      {CompanionBuild::legacy, {"43", "44"}, false},
      {CompanionBuild::module, {"45", "46", "47", "48"}, true},
  };
  for (const auto& b : builds) {
    ASSERT_TRUE(installCompanion("/opt/velmiro/bin", b.build));
    auto metadata = parseJson(contents(folder / "metadata.json"));
    ASSERT_TRUE(metadata);
    EXPECT_EQ((*metadata)["name"], kCompanionName);
    EXPECT_EQ((*metadata)["shell-version"].get<std::vector<std::string>>(), b.versions);
    std::string script = contents(folder / "extension.js");
    EXPECT_EQ(script.find("imports.gi") == std::string::npos, b.module);
    EXPECT_EQ(script.find("export default class") != std::string::npos, b.module);
    EXPECT_NE(script.find("GetConnectionUnixProcessID"), std::string::npos);
    EXPECT_EQ(contents(folder / "allowed-folders"), "/opt/velmiro/bin\n");
  }
}

// The list is written through a file of its own renamed into place: a link
// planted where the list is, or where an earlier install put its new file,
// is replaced and the file it points to stays as it was. And a copy of the
// program run from another folder neither adds that folder nor replaces one
// whose installation is still in place.
TEST(GnomeCompanion, TheListIsWrittenSafelyAndAnotherCopyCannotReplaceIt) {
  TemporaryHome home;
  fs::path folder = fs::path(home.path()) / ".local/share/gnome-shell/extensions" / kCompanionUuid;
  fs::create_directories(folder);
  fs::path victim = fs::path(home.path()) / "victim";
  std::ofstream(victim) << "precious\n";
  fs::create_symlink(victim, folder / "allowed-folders");
  fs::create_symlink(victim, folder / "allowed-folders.new");
  ASSERT_TRUE(installCompanion("/opt/velmiro/bin", CompanionBuild::legacy));
  EXPECT_EQ(contents(victim), "precious\n");
  EXPECT_FALSE(fs::is_symlink(folder / "allowed-folders"));
  EXPECT_EQ(contents(folder / "allowed-folders"), "/opt/velmiro/bin\n");
  struct stat st {};
  ASSERT_EQ(stat((folder / "allowed-folders").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos) << entry.path();
  }

  // An installation in its place: a program of this one's name in the folder.
  fs::path installed = fs::path(home.path()) / "installed";
  fs::create_directories(installed);
  fs::path self = fs::read_symlink("/proc/self/exe");
  fs::copy_file(self, installed / self.filename());
  ASSERT_TRUE(installCompanion(installed.string(), CompanionBuild::legacy));
  EXPECT_EQ(contents(folder / "allowed-folders"), installed.string() + "\n");
  EXPECT_FALSE(installCompanion("/tmp/copy", CompanionBuild::legacy));
  EXPECT_EQ(contents(folder / "allowed-folders"), installed.string() + "\n");
  // Moved away, it gives way to the folder the program is now in.
  fs::remove(installed / self.filename());
  ASSERT_TRUE(installCompanion("/usr/lib/velmiro", CompanionBuild::legacy));
  EXPECT_EQ(contents(folder / "allowed-folders"), "/usr/lib/velmiro\n");
}

}  // namespace
}  // namespace velmiro::platform::wayland::gnome
