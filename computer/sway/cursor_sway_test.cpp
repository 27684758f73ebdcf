// The agent's pointer on sway: a layer-shell surface above every window that
// clicks pass through, and that this program's own screen frames leave out.
#include <gtest/gtest.h>

#include "computer/sway/testing/sway_desktop.h"

namespace velmiro::computer::sway {
namespace {

TEST(SwayCursor, ThePointerIsOnTopLetsClicksThroughAndStaysOutOfFrames) {
  App below({"mousepad"});
  Desk desk = behindThePerson(below, {100, 100, 640, 480});
  ASSERT_TRUE(desk.ready());

  // The tip over Mousepad's text area.
  const int x = 400, y = 400;
  CursorRun cursor(staged("orvanes"));
  cursor.send(R"({"op":"move","x":400,"y":400,"label":"agent"})");
  std::optional<Screen> screen;
  ASSERT_TRUE(waitFor([&] { return (screen = grimScreen()) && arrowAt(*screen, x, y); }));
  // It took no focus.
  EXPECT_EQ(tree().focused()->id, desk.personWindow->id);

  // The person clicks on the pointer: the click reaches Mousepad below, which
  // takes the focus; the pointer stays above it.
  pointerClick(x + 3, y + 9);
  EXPECT_TRUE(waitFor([&] { return tree().focused() && tree().focused()->id == desk.appWindow->id; }));
  ASSERT_TRUE((screen = grimScreen()));
  EXPECT_TRUE(arrowAt(*screen, x, y));

  // This program's frames leave it out, and it shows again after them.
  expectDisplayFrameLeavesOutThePointer(x, y);
  if (HasFatalFailure()) return;
  Json window = orvanes({{"operation", "observe"}, {"app", "Mousepad"}}).json;
  ASSERT_EQ(window["success"], true) << window.dump();
  auto windowFrame = decodeImage(window["result"]);
  ASSERT_TRUE(windowFrame);
  auto origin = tree().find(desk.appWindow->id)->frame;
  std::uint32_t under = windowFrame->at(x + 3 - static_cast<int>(origin.x), y + 9 - static_cast<int>(origin.y));
  EXPECT_TRUE(near(under, 0xffffff, 40)) << std::hex << under;
  EXPECT_TRUE(waitFor([&] { return (screen = grimScreen()) && arrowAt(*screen, x, y); }));
}

}  // namespace
}  // namespace velmiro::computer::sway
