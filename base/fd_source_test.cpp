// The descriptor source: it runs its callback when the descriptor is ready,
// never inside itself, and reading a ready descriptor costs no wake-up.
#include "base/fd_source.h"

#include <glib-unix.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>

namespace velmiro {
namespace {

// Counts the descriptors each poll of the context found ready.
int lastReady = 0;
gint countingPoll(GPollFD* fds, guint count, gint timeout) {
  gint n = g_poll(fds, count, timeout);
  lastReady = n;
  return n;
}

class FdSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = g_main_context_new();
    g_main_context_set_poll_func(context_, countingPoll);
    ASSERT_TRUE(g_unix_open_pipe(fds_, FD_CLOEXEC, nullptr));
  }
  void TearDown() override {
    if (source_) {
      g_source_destroy(source_);
      g_source_unref(source_);
    }
    g_main_context_unref(context_);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

  // Watches the pipe's read end; `onReady` runs as the callback.
  void watch(std::function<gboolean(int, GIOCondition)> onReady) {
    onReady_ = std::move(onReady);
    source_ = newFdSource(fds_[0], G_IO_IN);
    g_source_set_callback(source_, G_SOURCE_FUNC(+[](gint fd, GIOCondition ready, gpointer self) -> gboolean {
                            return static_cast<FdSourceTest*>(self)->onReady_(fd, ready);
                          }),
                          this, nullptr);
    g_source_attach(source_, context_);
  }

  void put(const char* bytes) { ASSERT_EQ(::write(fds_[1], bytes, strlen(bytes)), (ssize_t)strlen(bytes)); }
  void drain() {
    char buffer[64];
    GPollFD ready{fds_[0], G_IO_IN, 0};
    while (g_poll(&ready, 1, 0) > 0 && ::read(fds_[0], buffer, sizeof buffer) > 0) {
    }
  }

  GMainContext* context_ = nullptr;
  GSource* source_ = nullptr;
  int fds_[2] = {-1, -1};
  std::function<gboolean(int, GIOCondition)> onReady_;
};

TEST_F(FdSourceTest, RunsWhenReadyWithTheDescriptorAndLeavesNoWakeUpBehind) {
  int runs = 0;
  watch([&](int fd, GIOCondition ready) {
    ++runs;
    EXPECT_EQ(fd, fds_[0]);
    EXPECT_TRUE(ready & G_IO_IN);
    char buffer[16];
    EXPECT_EQ(::read(fd, buffer, sizeof buffer), 3);
    return G_SOURCE_CONTINUE;
  });
  EXPECT_FALSE(g_main_context_iteration(context_, FALSE));
  EXPECT_EQ(runs, 0);
  for (int round = 1; round <= 3; ++round) {
    put("abc");
    EXPECT_TRUE(g_main_context_iteration(context_, FALSE));
    EXPECT_EQ(runs, round);
    // Nothing is ready now: a source taken out of the poll set and put back
    // would have left the context's wake-up ready for this poll.
    EXPECT_FALSE(g_main_context_iteration(context_, FALSE));
    EXPECT_EQ(lastReady, 0);
  }
}

TEST_F(FdSourceTest, ANestedLoopHoldsItUntilItsCallbackReturns) {
  int runs = 0;
  bool inside = false;
  watch([&](int, GIOCondition) {
    EXPECT_FALSE(inside) << "the callback ran inside itself";
    ++runs;
    if (runs == 1) {
      inside = true;
      // The descriptor is still ready: the nested turns must not run this again.
      for (int i = 0; i < 3; ++i) g_main_context_iteration(context_, FALSE);
      inside = false;
      return G_SOURCE_CONTINUE;
    }
    drain();
    return G_SOURCE_CONTINUE;
  });
  put("x");
  EXPECT_TRUE(g_main_context_iteration(context_, FALSE));
  EXPECT_EQ(runs, 1);
  // Held again after the callback: the data still waiting brings it back.
  EXPECT_TRUE(g_main_context_iteration(context_, FALSE));
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(g_main_context_iteration(context_, FALSE));
  put("y");
  EXPECT_TRUE(g_main_context_iteration(context_, FALSE));
  EXPECT_EQ(runs, 3);
}

TEST_F(FdSourceTest, EndsWhenItsCallbackSaysSoOrDestroysIt) {
  for (bool destroyInside : {false, true}) {
    SCOPED_TRACE(destroyInside ? "destroyed in the callback" : "G_SOURCE_REMOVE");
    int runs = 0;
    watch([&](int, GIOCondition) -> gboolean {
      ++runs;
      if (!destroyInside) return G_SOURCE_REMOVE;
      g_source_destroy(source_);
      return G_SOURCE_CONTINUE;
    });
    put("z");
    EXPECT_TRUE(g_main_context_iteration(context_, FALSE));
    EXPECT_TRUE(g_source_is_destroyed(source_));
    EXPECT_FALSE(g_main_context_iteration(context_, FALSE));
    EXPECT_EQ(runs, 1);
    drain();
    g_source_unref(source_);
    source_ = nullptr;
  }
}

}  // namespace
}  // namespace velmiro
