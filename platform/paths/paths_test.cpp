#include "platform/paths/paths.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

using namespace velmiro::platform;

namespace {

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/velmiro-paths-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path + "'";
    (void)::system(cmd.c_str());
  }
};

mode_t modeOf(const std::string& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(Paths, DataDirectoryFollowsXdg) {
  std::string saved = g_getenv("XDG_DATA_HOME") ? g_getenv("XDG_DATA_HOME") : "";
  std::string home = g_getenv("HOME") ? g_getenv("HOME") : "";
  g_setenv("XDG_DATA_HOME", "/data/here", TRUE);
  EXPECT_EQ(userDataDirectory(), "/data/here");
  g_setenv("XDG_DATA_HOME", "relative/ignored", TRUE);
  g_setenv("HOME", "/home/someone", TRUE);
  EXPECT_EQ(userDataDirectory(), "/home/someone/.local/share");
  if (saved.empty()) g_unsetenv("XDG_DATA_HOME"); else g_setenv("XDG_DATA_HOME", saved.c_str(), TRUE);
  g_setenv("HOME", home.c_str(), TRUE);
}

TEST(Paths, PrivateDirectoryIsCreatedCorrectedOrRefused) {
  TempDir tmp;
  // Created with its parents, all 0700.
  std::string deep = tmp.path + "/a/b/c";
  ensurePrivateDirectory(deep);
  EXPECT_EQ(modeOf(tmp.path + "/a"), 0700u);
  EXPECT_EQ(modeOf(deep), 0700u);
  // An existing directory open to others is made private.
  std::string open = tmp.path + "/open";
  ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
  ::chmod(open.c_str(), 0777);
  ensurePrivateDirectory(open);
  EXPECT_EQ(modeOf(open), 0700u);
  // A symbolic link to a directory is refused, and its target is left alone.
  std::string target = tmp.path + "/target";
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  std::string link = tmp.path + "/link";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_THROW(ensurePrivateDirectory(link), PathError);
  EXPECT_EQ(modeOf(target), 0755u);
  // A file is refused.
  std::string file = tmp.path + "/file";
  std::ofstream(file) << "x";
  EXPECT_THROW(ensurePrivateDirectory(file), PathError);
  EXPECT_THROW(ensurePrivateDirectory("relative/path"), PathError);
}

TEST(Paths, RuntimeDirectoryFallsBackToPrivateTmp) {
  std::string saved = g_getenv("XDG_RUNTIME_DIR") ? g_getenv("XDG_RUNTIME_DIR") : "";
  g_unsetenv("XDG_RUNTIME_DIR");
  std::string dir = userRuntimeDirectory();
  EXPECT_EQ(dir, "/tmp/velmiro-" + std::to_string(::geteuid()));
  EXPECT_EQ(modeOf(dir), 0700u);
  if (!saved.empty()) g_setenv("XDG_RUNTIME_DIR", saved.c_str(), TRUE);
}

}  // namespace
