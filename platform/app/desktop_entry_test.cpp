#include "platform/app/desktop_entry.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/testing/temporary_folder.h"

namespace velmiro::platform {
namespace {

namespace fs = std::filesystem;

// A folder of the test's own, gone with it, holding this process's XDG data
// and config folders (GLib reads them once).
struct Home {
  velmiro::testing::TemporaryFolder folder;
  fs::path root;
  explicit Home(const char* pattern) : folder(pattern), root(folder.path()) {
    g_setenv("XDG_DATA_HOME", (root / "data").c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (root / "config").c_str(), TRUE);
  }
};

TEST(DesktopEntry, ExecArgumentsAreQuotedByTheDesktopEntryRules) {
  struct Case {
    const char* path;
    const char* exec;
  };
  for (const Case& c : {Case{"/opt/velmiro/Velmiro", "/opt/velmiro/Velmiro"},
                        Case{"/home/a b/Velmiro", "\"/home/a b/Velmiro\""},
                        Case{"/x/$HOME/`id`", "\"/x/\\\\$HOME/\\\\`id\\\\`\""},
                        Case{"/x/say \"hi\"", "\"/x/say \\\\\"hi\\\\\"\""},
                        Case{"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
                        Case{"/x/100%", "/x/100%%"},
                        Case{"/x/a;b", "\"/x/a;b\""}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(quotedExecArgument(c.path), c.exec);
  }
}

TEST(DesktopEntry, TextNamesTheExecutableTheIconAndTheSchemes) {
  DesktopEntry entry{"com.example.app", "Velmiro", "/opt/Velmiro.app/Contents/MacOS/Velmiro", {"one", "two"}};
  EXPECT_EQ(desktopEntryText(entry),
            "[Desktop Entry]\nType=Application\nName=Velmiro\nExec=/opt/Velmiro.app/Contents/MacOS/Velmiro %u\n"
            "MimeType=x-scheme-handler/one;x-scheme-handler/two;\n");
  entry.icon = "com.example.app";
  EXPECT_EQ(desktopEntryText(entry),
            "[Desktop Entry]\nType=Application\nName=Velmiro\nExec=/opt/Velmiro.app/Contents/MacOS/Velmiro %u\n"
            "Icon=com.example.app\nMimeType=x-scheme-handler/one;x-scheme-handler/two;\n");
}

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The icons go into the user's icon themes beside the entry (Icon= finds them
// there); a changed icon replaces the one installed, a link is not followed.
TEST(DesktopEntry, InstallingPutsTheIconsIntoTheUsersIconThemes) {
  Home home("velmiro-entry-XXXXXX");
  const fs::path& root = home.root;
  fs::path themes = root / "bundle/icons";
  fs::create_directories(themes / "hicolor/48x48/apps");
  fs::create_directories(themes / "hicolor/scalable/apps");
  { std::ofstream(themes / "hicolor/48x48/apps/com.example.app.png") << "png-48"; }
  { std::ofstream(themes / "hicolor/scalable/apps/com.example.app.svg") << "<svg/>"; }
  { std::ofstream(root / "secret") << "not an icon"; }
  fs::create_symlink(root / "secret", themes / "hicolor/48x48/apps/link.png");
  DesktopEntry entry{"com.example.app", "Velmiro", "/opt/Velmiro", {"velmiro-test-scheme"}, "com.example.app",
                     themes.string()};
  installDesktopEntry(entry);
  fs::path installed = root / "data/icons/hicolor";
  EXPECT_EQ(read(installed / "48x48/apps/com.example.app.png"), "png-48");
  EXPECT_EQ(read(installed / "scalable/apps/com.example.app.svg"), "<svg/>");
  EXPECT_FALSE(fs::exists(installed / "48x48/apps/link.png"));
  EXPECT_NE(read(root / "data/applications/com.example.app.desktop").find("\nIcon=com.example.app\n"),
            std::string::npos);

  { std::ofstream(themes / "hicolor/48x48/apps/com.example.app.png") << "png-48-new"; }
  installDesktopEntry(entry);
  EXPECT_EQ(read(installed / "48x48/apps/com.example.app.png"), "png-48-new");
}

// Only an executable in a package's layout, with the package's entry beside
// it, counts as installed.
TEST(DesktopEntry, AnInstalledAppIsOneInThePackagesLayoutWithItsEntry) {
  velmiro::testing::TemporaryFolder folder("velmiro-installed-XXXXXX");
  fs::path root = folder.path();
  fs::create_directories(root / "usr/share/applications");
  { std::ofstream(root / "usr/share/applications/com.example.app.desktop") << "[Desktop Entry]\n"; }
  fs::create_directories(root / "opt/share/applications");
  std::string usr = (root / "usr").string();
  struct Case {
    std::string executable;
    bool installed;
  };
  for (const Case& c : {Case{usr + "/lib/velmiro/Velmiro.app/Contents/MacOS/Velmiro", true},
                        Case{usr + "/lib/other/Velmiro.app/Contents/MacOS/Velmiro", false},
                        Case{usr + "/lib/velmiro/Velmiro/Contents/MacOS/Velmiro", false},
                        Case{usr + "/lib/velmiro/bin/Velmiro", false},
                        Case{(root / "opt/lib/velmiro/Velmiro.app/Contents/MacOS/Velmiro").string(), false},
                        Case{(root / "build/bundle/Velmiro.app/Contents/MacOS/Velmiro").string(), false}}) {
    SCOPED_TRACE(c.executable);
    auto entry = installedDesktopEntry(c.executable, "com.example.app");
    EXPECT_EQ(entry.has_value(), c.installed);
    if (entry) {
      EXPECT_EQ(*entry, usr + "/share/applications/com.example.app.desktop");
    }
  }
}

// Installed, the app leaves its entry and icons to the package: the entry an
// earlier copy wrote into the home goes, no icon is copied, and the schemes
// name the package's entry.
TEST(DesktopEntry, AnInstalledAppWritesNoEntryOrIconIntoTheHome) {
  Home home("velmiro-packaged-XXXXXX");
  const fs::path& root = home.root;
  g_setenv("XDG_DATA_DIRS", (root / "usr/share").c_str(), TRUE);
  std::string exe = (root / "usr/lib/velmiro/Velmiro.app/Contents/MacOS/Velmiro").string();
  fs::create_directories(root / "usr/share/applications");
  { std::ofstream(root / "usr/share/applications/com.example.app.desktop")
        << "[Desktop Entry]\nType=Application\nName=Velmiro\nExec=" << exe
        << " %u\nMimeType=x-scheme-handler/velmiro-test-scheme;\n"; }
  fs::create_directories(root / "data/applications");
  { std::ofstream(root / "data/applications/com.example.app.desktop")
        << "[Desktop Entry]\nType=Application\nName=Velmiro\nExec=/old/build/Velmiro %u\n"
        << "MimeType=x-scheme-handler/velmiro-test-scheme;\n"; }
  fs::create_directories(fs::path(exe).parent_path());
  { std::ofstream(exe) << "#!/bin/sh\n"; }
  fs::permissions(exe, fs::perms::owner_all);
  fs::path themes = root / "usr/lib/velmiro/Velmiro.app/Contents/Resources/icons";
  fs::create_directories(themes / "hicolor/48x48/apps");
  { std::ofstream(themes / "hicolor/48x48/apps/com.example.app.png") << "png-48"; }
  DesktopEntry entry{"com.example.app", "Velmiro", exe, {"velmiro-test-scheme"}, "com.example.app", themes.string()};

  EXPECT_EQ(useInstalledDesktopEntry(entry), std::nullopt);
  EXPECT_FALSE(fs::exists(root / "data/applications/com.example.app.desktop"));
  EXPECT_FALSE(fs::exists(root / "data/icons"));
  EXPECT_NE(read(root / "config/mimeapps.list").find("x-scheme-handler/velmiro-test-scheme=com.example.app.desktop"),
            std::string::npos);
}

}  // namespace
}  // namespace velmiro::platform
