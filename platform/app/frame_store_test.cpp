#include "platform/app/frame_store.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <fstream>

namespace velmiro::platform {
namespace {

class FrameStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char* dir = g_dir_make_tmp("frames-XXXXXX", nullptr);
    dir_ = dir;
    g_free(dir);
    path_ = dir_ + "/sub/windows.ini";
  }
  void TearDown() override {
    g_remove(path_.c_str());
    g_rmdir((dir_ + "/sub").c_str());
    g_rmdir(dir_.c_str());
  }
  std::string dir_;
  std::string path_;
};

TEST_F(FrameStoreTest, SavesPerNameAndKeepsOtherNames) {
  FrameStore store(path_);
  EXPECT_FALSE(store.load("Quorvel.main"));
  ASSERT_TRUE(store.save("Quorvel.main", {1000, 700}));
  ASSERT_TRUE(store.save("other", {400, 600}));
  EXPECT_EQ(store.load("Quorvel.main"), (Size{1000, 700}));
  EXPECT_EQ(FrameStore(path_).load("other"), (Size{400, 600}));
}

TEST_F(FrameStoreTest, BrokenOrNonsenseEntriesAreNotRestored) {
  FrameStore store(path_);
  ASSERT_TRUE(store.save("seed", {1, 1}));
  for (const char* text : {"[w]\nwidth=abc\nheight=10\n", "[w]\nwidth=-5\nheight=10\n",
                           "[w]\nwidth=10\n", "not a key file \x01"}) {
    std::ofstream(path_, std::ios::trunc) << text;
    EXPECT_FALSE(store.load("w")) << text;
  }
  // Saving over a broken file starts it afresh.
  EXPECT_TRUE(store.save("w", {500, 600}));
  EXPECT_EQ(store.load("w"), (Size{500, 600}));
}

}  // namespace
}  // namespace velmiro::platform
