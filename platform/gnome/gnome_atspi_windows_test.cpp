#include "platform/gnome/gnome_atspi_windows.h"

#include <gtest/gtest.h>

namespace velmiro::platform::wayland::gnome {
namespace {

TEST(GnomeAccessibleWindows, EachTopLevelIsAWindowOfItsSizeWithoutAPlace) {
  std::vector<AccessibleTopLevel> objects = {
      {100, ":1.5", "/org/a11y/atspi/accessible/1", "Untitled - Mousepad", Rect{0, 0, 640, 480}, true, true, false},
      {100, ":1.5", "/org/a11y/atspi/accessible/2", std::nullopt, Rect{0, 0, 300, 200}, false, true, true},
      {200, ":1.9", "/org/a11y/atspi/accessible/1", "Hidden", Rect{0, 0, 300, 200}, false, false, false},
      // Without a size or a process nothing can be done with it.
      {200, ":1.9", "/org/a11y/atspi/accessible/7", "No size", std::nullopt, false, true, false},
      {0, ":1.11", "/org/a11y/atspi/accessible/1", "No process", Rect{0, 0, 300, 200}, false, true, false},
  };
  WindowTree tree = accessibleWindowTree(objects);
  EXPECT_FALSE(tree.placesKnown);
  ASSERT_EQ(tree.windows.size(), 3u);
  struct Expected {
    pid_t pid;
    std::optional<std::string> title;
    bool focused;
    bool visible;
    bool hidden;
  };
  const Expected expected[] = {
      {100, "Untitled - Mousepad", true, true, false},
      {100, std::nullopt, false, false, true},  // iconified
      {200, "Hidden", false, false, false},     // not showing
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const TreeWindow& w = tree.windows[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(w.id, accessibleWindowId(objects[i].busName, objects[i].path));
    EXPECT_EQ(w.pid, std::optional<pid_t>(expected[i].pid));
    EXPECT_EQ(w.title, expected[i].title);
    EXPECT_EQ(w.frame, *objects[i].extents);
    EXPECT_EQ(w.focused, expected[i].focused);
    EXPECT_EQ(w.visible, expected[i].visible);
    EXPECT_EQ(w.scratchpad, expected[i].hidden);
  }
  EXPECT_EQ(tree.focused(), &tree.windows[0]);
  // Nothing covers anything: every window is at (0, 0), but nobody knows where.
  auto inFront = tree.inFront(tree.windows[0].id);
  ASSERT_TRUE(inFront);
  for (const Rect& r : *inFront) EXPECT_EQ(r.width * r.height, 0);
}

TEST(GnomeAccessibleWindows, NumbersAreStableDistinctAndNeverZero) {
  EXPECT_EQ(accessibleWindowId(":1.5", "/a/1"), accessibleWindowId(":1.5", "/a/1"));
  EXPECT_NE(accessibleWindowId(":1.5", "/a/1"), accessibleWindowId(":1.5", "/a/2"));
  EXPECT_NE(accessibleWindowId(":1.5", "/a/1"), accessibleWindowId(":1.6", "/a/1"));
  // The bus name and the path do not run into each other.
  EXPECT_NE(accessibleWindowId(":1.5/", "a/1"), accessibleWindowId(":1.5", "/a/1"));
  for (const char* path : {"", "/", "/org/a11y/atspi/accessible/root"}) EXPECT_NE(accessibleWindowId("", path), 0u);
}

}  // namespace
}  // namespace velmiro::platform::wayland::gnome
