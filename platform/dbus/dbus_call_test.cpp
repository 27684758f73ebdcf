#include "platform/dbus/dbus_call.h"

#include <gtest/gtest.h>

namespace velmiro::platform::dbus {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(DbusCall, NamedTimeoutsAreCutToTheRequestsTimeLeft) {
  setRequestDeadline(std::nullopt);
  EXPECT_EQ(timeoutMs(kPortalCallTimeout), 5000);
  setRequestDeadline(steady_clock::now() + milliseconds(300));
  auto cut = timeoutMs(kPortalCallTimeout);
  ASSERT_TRUE(cut);
  EXPECT_LE(*cut, 302);
  EXPECT_EQ(timeoutMs(milliseconds(100)), 100);
  // Out of time: no call is made at all, whatever the bus.
  setRequestDeadline(steady_clock::now() - milliseconds(1));
  EXPECT_EQ(timeoutMs(kBusCallTimeout), std::nullopt);
  EXPECT_FALSE(call(nullptr, kBusName, kBusPath, kBusInterface, "GetId", nullptr, nullptr, kBusCallTimeout));
  setRequestDeadline(std::nullopt);
  EXPECT_EQ(requestDeadline(), std::nullopt);
}

TEST(DbusCall, OwnerPidRepliesReadAsAProcessOrNone) {
  struct Case {
    GVariant* reply;
    std::optional<pid_t> pid;
  } cases[] = {
      {g_variant_new("(u)", 4242u), 4242},
      {g_variant_new("(u)", 0u), std::nullopt},
      {g_variant_new("(u)", 0x80000000u), std::nullopt},
      {g_variant_new("(s)", "4242"), std::nullopt},
      {nullptr, std::nullopt},
  };
  for (auto& c : cases) {
    GVariantRef owned = GVariantRef::adopt(c.reply);
    EXPECT_EQ(ownerPidOf(owned.get()), c.pid);
  }
}

}  // namespace
}  // namespace velmiro::platform::dbus
