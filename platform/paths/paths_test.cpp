#include "platform/paths/paths.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <fcntl.h>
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

// The state folder's walk checks every folder on the way, and the folder it
// opens stays the one it checked.
TEST(Paths, APrivateDirectoryIsOpenedThroughCheckedParents) {
  TempDir tmp;
  struct Case {
    const char* what;
    std::string arrange;  // a shell command run in the temporary folder
    bool opened;
  };
  const Case cases[] = {
      {"plain parents", "mkdir -p p/q", true},
      {"a parent that is a link", "mkdir real && ln -s real p", false},
      {"a parent writable by the group", "mkdir -p p && chmod 0770 p", false},
      {"a parent writable by others", "mkdir -p p && chmod 0707 p", false},
      {"a sticky parent writable by all", "mkdir -p p && chmod 1777 p", true},
      {"a file on the way", "touch p", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string cmd = "cd '" + tmp.path + "' && rm -rf p real && " + c.arrange;
    ASSERT_EQ(::system(cmd.c_str()), 0);
    std::string path = tmp.path + "/p/q/state";
    if (c.opened) {
      int fd = openPrivateDirectory(path);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(modeOf(path), 0700u);
      EXPECT_EQ(prepareRuntimeStateDirectory(tmp.path + "/p", "q"), tmp.path + "/p/Quorvel/Tandemry/q");
      ::close(fd);
    } else {
      EXPECT_THROW(::close(openPrivateDirectory(path)), PathError);
      EXPECT_THROW(prepareRuntimeStateDirectory(tmp.path + "/p", "q"), PathError);
      EXPECT_NE(::access((tmp.path + "/real/q").c_str(), F_OK), 0);
    }
  }
  EXPECT_THROW(openPrivateDirectory(tmp.path + "/../x"), PathError);

  // The descriptor keeps the folder it checked when the path is swapped.
  std::string path = tmp.path + "/kept";
  int fd = openPrivateDirectory(path);
  ASSERT_EQ(::rename(path.c_str(), (path + ".moved").c_str()), 0);
  ASSERT_EQ(::mkdir((tmp.path + "/other").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((tmp.path + "/other").c_str(), path.c_str()), 0);
  int file = ::openat(fd, "written", O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ::close(file);
  ::close(fd);
  EXPECT_EQ(::access((path + ".moved/written").c_str(), F_OK), 0);
  EXPECT_NE(::access((tmp.path + "/other/written").c_str(), F_OK), 0);
}

}  // namespace
