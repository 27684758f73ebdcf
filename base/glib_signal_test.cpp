#include "base/glib_signal.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>

#include "base/glib_ptr.h"

namespace velmiro {
namespace {

void count(GObject*, GParamSpec*, gpointer data) { ++*static_cast<int*>(data); }

void toggle(GSimpleAction* action) {
  g_simple_action_set_enabled(action, !g_action_get_enabled(G_ACTION(action)));
}

TEST(ScopedSignal, DisconnectsWhenItEndsMovesWithItsValueAndOutlivesItsObject) {
  auto action = GRef<GSimpleAction>::adopt(g_simple_action_new("a", nullptr));
  int calls = 0;
  std::optional<ScopedSignal> held;
  {
    ScopedSignal first(action.get(), "notify::enabled", G_CALLBACK(count), &calls);
    ASSERT_TRUE(first);
    toggle(action.get());
    EXPECT_EQ(calls, 1);
    held.emplace(std::move(first));
    EXPECT_FALSE(first);
  }
  // The moved-from value ended without taking the handler with it.
  toggle(action.get());
  EXPECT_EQ(calls, 2);
  held->reset();
  toggle(action.get());
  EXPECT_EQ(calls, 2);

  // An object that goes first leaves the connection empty, not dangling.
  ScopedSignal late(action.get(), "notify::enabled", G_CALLBACK(count), &calls);
  action.reset();
  EXPECT_FALSE(late);
  late.reset();
}

}  // namespace
}  // namespace velmiro
