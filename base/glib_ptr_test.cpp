// Ownership types: every reference taken is given back exactly once.
#include "base/glib_ptr.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "base/lifetime.h"

namespace velmiro {
namespace {

int refCount(gpointer object) { return static_cast<int>(G_OBJECT(object)->ref_count); }

TEST(GlibPtr, GRefCountsAdoptShareCopyMoveAndRelease) {
  GObject* raw = G_OBJECT(g_simple_action_group_new());
  g_object_ref(raw);  // the test's own reference, so the count stays readable
  {
    auto owner = GRef<GObject>::adopt(raw);  // takes the "new" reference
    EXPECT_EQ(refCount(raw), 2);
    GRef<GObject> copy = owner;
    EXPECT_EQ(refCount(raw), 3);
    GRef<GObject> moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(refCount(raw), 3);
    auto shared = GRef<GObject>::share(raw);
    EXPECT_EQ(refCount(raw), 4);
    shared = moved;  // drops one, adds one
    EXPECT_EQ(refCount(raw), 4);
    GObject* handedBack = shared.release();
    EXPECT_EQ(refCount(raw), 4);
    g_object_unref(handedBack);
  }
  EXPECT_EQ(refCount(raw), 1);
  g_object_unref(raw);
}

TEST(GlibPtr, GRefSinksAFloatingReferenceAndAddsToAnOwnedOne) {
  // A GInitiallyUnowned starts floating, as a new widget does.
  gpointer raw = g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr);
  ASSERT_TRUE(g_object_is_floating(raw));
  g_object_ref(raw);  // the test's own reference (the floating one stays floating)
  {
    auto sunk = GRef<GObject>::sink(G_OBJECT(raw));
    EXPECT_FALSE(g_object_is_floating(raw));
    EXPECT_EQ(refCount(raw), 2);  // the floating reference became this one
    auto again = GRef<GObject>::sink(G_OBJECT(raw));
    EXPECT_EQ(refCount(raw), 3);  // not floating any more: a reference is added
  }
  EXPECT_EQ(refCount(raw), 1);
  g_object_unref(raw);
}

TEST(GlibPtr, GVariantRefSinksFloatingValuesAndKeepsOwnedOnes) {
  auto floating = GVariantRef::adopt(g_variant_new_int32(7));
  ASSERT_TRUE(floating);
  EXPECT_FALSE(g_variant_is_floating(floating.get()));
  GVariant* owned = g_variant_ref_sink(g_variant_new_string("x"));
  {
    auto share = GVariantRef::share(owned);
    GVariantRef copy = share;
    EXPECT_STREQ(g_variant_get_string(copy.get(), nullptr), "x");
  }
  g_variant_unref(owned);  // still ours: the two above gave theirs back
}

TEST(GlibPtr, ErrorSlotAndOwnedStrings) {
  GErrorSlot error;
  EXPECT_FALSE(error);
  gchar* contents = nullptr;
  EXPECT_FALSE(g_file_get_contents("/nonexistent/velmiro", &contents, nullptr, error.out()));
  ASSERT_TRUE(error);
  EXPECT_TRUE(error.matches(G_FILE_ERROR, G_FILE_ERROR_NOENT));
  EXPECT_FALSE(error.message().empty());
  EXPECT_FALSE(g_file_get_contents("/nonexistent/other", &contents, nullptr, error.out()));  // reused slot
  EXPECT_TRUE(error);
  EXPECT_EQ(takeString(g_strdup("abc")), "abc");
  EXPECT_EQ(takeString(nullptr), "");
  GStrvPtr parts(g_strsplit("a,b", ",", -1));
  EXPECT_STREQ(parts.get()[1], "b");
}

TEST(GlibPtr, OwnedListsReleaseTheirItems) {
  GObject* item = G_OBJECT(g_simple_action_group_new());
  {
    GObjectListPtr list(g_list_append(nullptr, g_object_ref(item)));
    list.reset(g_list_prepend(list.release(), g_object_ref(item)));
    EXPECT_EQ(g_list_length(list.get()), 2u);
    EXPECT_EQ(refCount(item), 3);
  }
  EXPECT_EQ(refCount(item), 1);  // each item's reference went with the list
  g_object_unref(item);
  GStringListPtr strings(g_list_append(g_list_append(nullptr, g_strdup("a")), g_strdup("b")));
  EXPECT_STREQ(static_cast<const char*>(g_list_last(strings.get())->data), "b");
  GDirPtr dir(g_dir_open("/", 0, nullptr));
  EXPECT_TRUE(dir);
}

TEST(GlibPtr, AnAttachedSourceLeavesItsContextWhenReleased) {
  GMainContext* context = g_main_context_new();
  int calls = 0;
  GSource* raw = g_idle_source_new();
  g_source_ref(raw);  // the test's own, to look at it afterwards
  {
    GAttachedSource source(raw);
    g_source_set_callback(
        source.get(), [](gpointer data) -> gboolean { ++*static_cast<int*>(data); return G_SOURCE_CONTINUE; },
        &calls, nullptr);
    g_source_attach(source.get(), context);
    g_main_context_iteration(context, FALSE);
    EXPECT_EQ(calls, 1);
  }
  EXPECT_TRUE(g_source_is_destroyed(raw));
  g_main_context_iteration(context, FALSE);
  EXPECT_EQ(calls, 1);
  g_source_unref(raw);
  g_main_context_unref(context);
}

TEST(Lifetime, TokensDieWithTheGuardOrItsInvalidation) {
  int calls = 0;
  auto guard = std::make_unique<LifetimeGuard>();
  auto early = guard->token();
  auto wrapped = guard->wrap([&calls](int n) { calls += n; });
  wrapped(2);
  EXPECT_EQ(calls, 2);
  guard->invalidate();
  EXPECT_FALSE(early.alive());
  wrapped(5);
  EXPECT_EQ(calls, 2);
  auto later = guard->token();
  EXPECT_TRUE(later.alive());
  guard.reset();
  EXPECT_FALSE(later.alive());
}

}  // namespace
}  // namespace velmiro
