// Where a Wayland toolkit's window-relative extents start on screen: the
// compositor's frame, moved by what the toolkit's top-level extents say of
// its surface against that frame.
#include "platform/wayland/tree_window_system.h"

#include <gtest/gtest.h>

namespace velmiro::platform::accessibility::atspi {
namespace {

TEST(TreeWindowSystem, TheOriginOfWindowRelativeExtentsFollowsTheToolkitsSurface) {
  auto system = makeTreeWindowSystem([] { return std::optional<wayland::WindowTree>(wayland::WindowTree{}); });
  const Rect frame{40, 40, 1000, 700};
  struct Case {
    const char* what;
    Rect extents;
    bool xwayland;
    Point origin;
    Size overhang;
  };
  const std::vector<Case> cases{
      {"the frame's own size from the surface's corner", {0, 0, 1000, 700}, false, {40, 40}, {0, 0}},
      {"shadows inside the surface before the frame (Firefox)", {26, 23, 1000, 700}, false, {14, 17}, {0, 0}},
      {"shadows around the frame, the extents the larger (GTK 3)", {0, 0, 1052, 746}, false, {40, 40}, {52, 46}},
      {"the toolkit's own title bar and borders inside the frame (Qt on GNOME)",
       {0, 0, 994, 667},
       false,
       {43, 70},
       {0, 0}},
      {"a place farther off than any shadow is no shadow", {500, 300, 1000, 700}, false, {40, 40}, {0, 0}},
      {"a place before the surface is no shadow", {-26, -23, 1000, 700}, false, {40, 40}, {0, 0}},
      {"an X client of Xwayland knows its global place", {66, 63, 1000, 700}, true, {0, 0}, {0, 0}},
  };
  for (const auto& c : cases) {
    ClientWindow client;
    client.id = 7;
    client.client = frame;
    client.xwayland = c.xwayland;
    client.shadowsOutside = !c.xwayland;
    TopLevelObject object;
    object.extents = c.extents;
    WindowMatch match = system->matchOf(client, object, false);
    EXPECT_EQ(match.number, 7u) << c.what;
    ASSERT_TRUE(match.origin) << c.what;
    EXPECT_DOUBLE_EQ(match.origin->x, c.origin.x) << c.what;
    EXPECT_DOUBLE_EQ(match.origin->y, c.origin.y) << c.what;
    EXPECT_DOUBLE_EQ(match.overhang.width, c.overhang.width) << c.what;
    EXPECT_DOUBLE_EQ(match.overhang.height, c.overhang.height) << c.what;
  }
}

}  // namespace
}  // namespace velmiro::platform::accessibility::atspi
