#include "platform/dbus/call_deadline.h"

#include <gtest/gtest.h>

namespace velmiro::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(CallTimeout, CutToTheDeadlineAndNeverBeforeIt) {
  EXPECT_EQ(callTimeoutMs(1.0f, std::nullopt), 1000);
  EXPECT_EQ(callTimeoutMs(0.25f, std::nullopt), 250);
  EXPECT_EQ(callTimeoutMs(1.0f, steady_clock::now() + std::chrono::hours(1)), 1000);
  // Cut: a call that times out ends after the deadline, not a moment before.
  auto deadline = steady_clock::now() + milliseconds(300);
  auto cut = callTimeoutMs(1.0f, deadline);
  ASSERT_TRUE(cut);
  EXPECT_GT(steady_clock::now() + milliseconds(*cut), deadline);
  EXPECT_LE(*cut, 302);
  EXPECT_EQ(callTimeoutMs(1.0f, steady_clock::now()), std::nullopt);
  EXPECT_EQ(callTimeoutMs(1.0f, steady_clock::now() - milliseconds(1)), std::nullopt);
}

}  // namespace
}  // namespace velmiro::platform
