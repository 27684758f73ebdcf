// The desktop file that declares orvanes to KWin.
#include "platform/kde/kde_grant.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <filesystem>
#include <fstream>

namespace velmiro::platform::kde {
namespace {

namespace fs = std::filesystem;

class GrantFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/velmiro-grant-XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    root_ = name;
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string folder() const { return (root_ / "applications").string(); }
  std::string file() const { return folder() + "/" + kGrantFileName; }
  fs::path root_;
};

TEST_F(GrantFolder, AllowingOneRowKeepsWhatTheOtherDeclared) {
  ASSERT_TRUE(writeGrantFile({"/opt/orvanes dir/orvanes", true, false}, folder()));
  auto first = readGrantFile(file());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->executable, "/opt/orvanes dir/orvanes");
  EXPECT_TRUE(first->screenshots);
  EXPECT_FALSE(first->keys);

  ASSERT_TRUE(writeGrantFile({"/opt/orvanes dir/orvanes", false, true}, folder()));
  auto both = readGrantFile(file());
  ASSERT_TRUE(both);
  EXPECT_TRUE(both->screenshots);
  EXPECT_TRUE(both->keys);
  // KWin reads these keys of the file as written.
  GKeyFile* keys = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(keys, file().c_str(), G_KEY_FILE_NONE, nullptr));
  char* dbus = g_key_file_get_string(keys, "Desktop Entry", "X-KDE-DBUS-Restricted-Interfaces", nullptr);
  char* wayland = g_key_file_get_string(keys, "Desktop Entry", "X-KDE-Wayland-Interfaces", nullptr);
  EXPECT_STREQ(dbus, "org.kde.KWin.ScreenShot2");
  EXPECT_STREQ(wayland, "org_kde_kwin_fake_input");
  g_free(dbus);
  g_free(wayland);
  g_key_file_unref(keys);

  // Another executable's file starts afresh.
  ASSERT_TRUE(writeGrantFile({"/usr/bin/orvanes", false, true}, folder()));
  auto other = readGrantFile(file());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->executable, "/usr/bin/orvanes");
  EXPECT_FALSE(other->screenshots);
  EXPECT_TRUE(other->keys);
  EXPECT_FALSE(fs::exists(file() + ".new"));
}

TEST_F(GrantFolder, AnExecutableTheFileCannotNamePlainlyIsRefusedAndNothingIsWritten) {
  for (const char* path : {"", "orvanes", "relative/orvanes", "/opt/\"x\"/orvanes", "/opt/a$b/orvanes",
                           "/opt/a%b/orvanes", "/opt/a\nExec=/bin/sh", "/opt/a\\b", "/opt/`x`"}) {
    EXPECT_FALSE(grantFileText({path, true, true})) << path;
    EXPECT_FALSE(writeGrantFile({path, true, true}, folder())) << path;
  }
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(writeGrantFile({"/usr/bin/orvanes", true, true}, ""));
}

TEST_F(GrantFolder, OtherFilesAreNotGrants) {
  fs::create_directories(folder());
  std::ofstream(file()) << "not a desktop file";
  EXPECT_FALSE(readGrantFile(file()));
  EXPECT_FALSE(readGrantFile(folder() + "/missing.desktop"));
}

}  // namespace
}  // namespace velmiro::platform::kde
