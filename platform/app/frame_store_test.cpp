#include "platform/app/frame_store.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include "base/testing/temporary_folder.h"

namespace velmiro::platform {
namespace {

class FrameStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_.path() + "/sub/windows.ini"; }
  testing::TemporaryFolder dir_{"frames-XXXXXX"};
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

TEST_F(FrameStoreTest, AnythingButARegularFileIsNoSavedSize) {
  g_mkdir_with_parents((dir_.path() + "/sub").c_str(), 0700);
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  FrameStore store(path_);
  // Nobody writes to the FIFO: a blocking open() would never return.
  auto loaded = std::async(std::launch::async, [&] { return store.load("Quorvel.main"); });
  if (loaded.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);  // lets the reader go
    ADD_FAILURE() << "load() blocked on a FIFO";
    loaded.wait();
    ::close(writer);
  } else {
    EXPECT_FALSE(loaded.get());
  }
  // Saving replaces it with a regular file.
  EXPECT_TRUE(store.save("Quorvel.main", {800, 600}));
  EXPECT_EQ(store.load("Quorvel.main"), (Size{800, 600}));

  g_remove(path_.c_str());
  ASSERT_EQ(g_mkdir(path_.c_str(), 0700), 0);
  EXPECT_FALSE(store.load("Quorvel.main"));
  g_rmdir(path_.c_str());
}

}  // namespace
}  // namespace velmiro::platform
