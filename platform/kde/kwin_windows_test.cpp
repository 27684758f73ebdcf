// KWin's window list as its script reports it, read into the backend's windows.
#include "platform/kde/kwin_windows.h"

#include <gtest/gtest.h>

#include "platform/kde/kwin_script.h"

namespace velmiro::platform::kde {
namespace {

Json window(const std::string& uuid, int pid, int stacking, Json frame, Json buffer) {
  return Json{{"uuid", uuid},  {"pid", pid},     {"title", uuid + " title"}, {"resourceClass", "app"},
              {"frame", frame}, {"buffer", buffer}, {"stacking", stacking},     {"active", false},
              {"minimized", false}, {"normal", true}, {"dialog", false},        {"current", true}};
}

TEST(KWinWindows, ReadBottomToTopWithoutOwnAndNonAppWindows) {
  Json answer{{"cursor", {300, 700}}, {"windows", Json::array()}};
  auto& list = answer["windows"];
  list.push_back(window("{top}", 10, 3, {0, 0, 100, 100}, {0, 0, 100, 100}));
  list.push_back(window("{bottom}", 11, 0, {0, 0, 100, 100}, {0, 0, 100, 100}));
  list.push_back(window("{middle}", 12, 1, {0, 0, 100, 100}, {0, 0, 100, 100}));
  // This program's own pointer panel: a normal window with an empty title.
  list.push_back(window("{panel}", 99, 4, {0, 0, 40, 40}, {0, 0, 40, 40}));
  Json dock = window("{dock}", 13, 2, {0, 0, 10, 10}, {0, 0, 10, 10});
  dock["normal"] = false;
  list.push_back(dock);
  Json dialog = window("{dialog}", 12, 2, {0, 0, 10, 10}, {0, 0, 10, 10});
  dialog["normal"] = false;
  dialog["dialog"] = true;
  list.push_back(dialog);
  // Entries a script of another KWin version could give: skipped, not fatal.
  list.push_back(Json{{"uuid", "{no frame}"}, {"normal", true}});
  list.push_back(Json{{"uuid", ""}, {"frame", {0, 0, 1, 1}}, {"normal", true}});
  list.push_back(7);
  Json xclient = window("{x}", 0, 5, {0, 0, 10, 10}, {0, 0, 10, 10});
  list.push_back(xclient);

  auto windows = parseKWinWindows(answer, [](pid_t pid) { return pid == 99; });
  ASSERT_TRUE(windows);
  std::vector<std::string> order;
  for (const auto& w : windows->windows) order.push_back(w.uuid);
  EXPECT_EQ(order, (std::vector<std::string>{"{bottom}", "{middle}", "{dialog}", "{top}", "{x}"}));
  EXPECT_EQ(windows->windows.back().pid, std::nullopt);  // KWin tells pid 0 for an X client
  EXPECT_EQ(windows->windows.front().pid, 11);
  EXPECT_EQ(windows->cursor.x, 300);
  EXPECT_EQ(windows->cursor.y, 700);
  for (const auto& w : windows->windows) EXPECT_EQ(w.id, windowNumber(w.uuid));

  EXPECT_FALSE(parseKWinWindows(Json{{"cursor", {0, 0}}}, nullptr));
  EXPECT_FALSE(parseKWinWindows(Json::array(), nullptr));
}

TEST(KWinWindows, InFrontAreTheVisibleWindowsAboveOnly) {
  Json answer{{"windows", Json::array()}};
  answer["windows"].push_back(window("{a}", 1, 0, {0, 0, 100, 100}, {0, 0, 100, 100}));
  answer["windows"].push_back(window("{b}", 2, 1, {10, 10, 50, 50}, {10, 10, 50, 50}));
  Json minimized = window("{c}", 3, 2, {20, 20, 50, 50}, {20, 20, 50, 50});
  minimized["minimized"] = true;
  answer["windows"].push_back(minimized);
  auto windows = parseKWinWindows(answer, nullptr);
  ASSERT_TRUE(windows);
  auto above = windows->inFront(windowNumber("{a}"));
  ASSERT_TRUE(above);
  ASSERT_EQ(above->size(), 1u);
  EXPECT_EQ((*above)[0].x, 10);
  EXPECT_TRUE(windows->inFront(windowNumber("{c}"))->empty());
  EXPECT_FALSE(windows->inFront(windowNumber("{gone}")));
}

TEST(KWinWindows, TheOwnAreaLeavesOutDecorationAndShadows) {
  struct Case {
    const char* name;
    Rect frame, buffer, content;
  };
  const Case cases[] = {
      // KWin's title bar above the client's surface.
      {"server-side decoration", {640, 281, 640, 517}, {640, 318, 640, 480}, {640, 318, 640, 480}},
      // The client's shadows around its window.
      {"client-side shadows", {252, 174, 1415, 732}, {226, 151, 1467, 784}, {252, 174, 1415, 732}},
      {"neither", {10, 20, 30, 40}, {10, 20, 30, 40}, {10, 20, 30, 40}},
      {"no buffer", {10, 20, 30, 40}, {0, 0, 0, 0}, {10, 20, 30, 40}},
  };
  for (const auto& c : cases) {
    KWinWindow w;
    w.frame = c.frame;
    w.buffer = c.buffer;
    Rect r = w.content();
    EXPECT_EQ(r.x, c.content.x) << c.name;
    EXPECT_EQ(r.y, c.content.y) << c.name;
    EXPECT_EQ(r.width, c.content.width) << c.name;
    EXPECT_EQ(r.height, c.content.height) << c.name;
  }
}

TEST(KWinScript, StringsReachTheScriptAsWritten) {
  EXPECT_EQ(javascriptString("plain"), "\"plain\"");
  EXPECT_EQ(javascriptString("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\x01\"");
  // A title cannot end the literal and run as code.
  EXPECT_EQ(javascriptString("\"); evil(); (\""), "\"\\\"); evil(); (\\\"\"");
}

}  // namespace
}  // namespace velmiro::platform::kde
