// Giving the person's focus back after an input, over a fake desktop.
#include "computer/orvanes/focus_watch.h"
#include "platform/input/testing/fake_event_poster.h"
#include "platform/workspace/testing/fake_workspace.h"

#include <gtest/gtest.h>

namespace velmiro::computer {
namespace {

constexpr pid_t kApp = 40;
constexpr std::uint32_t kMain = 90;
constexpr std::uint32_t kDialog = 95;
constexpr std::uint32_t kPerson = 7;
constexpr std::uint32_t kOther = 3;

platform::workspace::WindowInfo window(std::uint32_t id, pid_t owner) {
  platform::workspace::WindowInfo w;
  w.windowId = id;
  w.ownerPid = owner;
  w.onScreen = true;
  return w;
}

TEST(FocusWatch, TheAppsWindowThatTookTheFocusGivesItBackAndGoesBelowThePersons) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> activeAfter;
    std::vector<std::uint32_t> stackAfter;  // bottom to top
    bool acted;
    std::optional<std::uint32_t> activeThen;
    std::vector<std::uint32_t> stackThen;
  };
  const Case cases[] = {
      {"nothing moved", kPerson, {kOther, kMain, kPerson}, false, kPerson, {kOther, kMain, kPerson}},
      {"its window raised and active", kMain, {kOther, kPerson, kMain}, true, kPerson, {kOther, kMain, kPerson}},
      {"a new dialog, active", kDialog, {kOther, kMain, kPerson, kDialog}, true, kPerson,
       {kOther, kMain, kDialog, kPerson}},
      {"another app's window took it", kOther, {kMain, kPerson, kOther}, false, kOther, {kMain, kPerson, kOther}},
      {"no active window", std::nullopt, {kOther, kMain, kPerson}, false, std::nullopt, {kOther, kMain, kPerson}},
  };
  for (const auto& c : cases) {
    platform::input::FakeEventPoster poster;
    platform::workspace::FakeWorkspace workspace;
    workspace.windows = {window(kMain, kApp), window(kDialog, kApp), window(kPerson, 50), window(kOther, 60)};
    poster.active = kPerson;
    poster.stack = {kOther, kMain, kPerson};
    auto guard = guardFocus(kApp, poster, workspace);
    ASSERT_TRUE(guard) << c.what;
    EXPECT_EQ(*guard, (FocusGuard{kApp, kPerson, {kOther, kMain, kPerson}})) << c.what;
    poster.active = c.activeAfter;
    poster.stack = c.stackAfter;
    EXPECT_EQ(giveFocusBackOnce(*guard, poster, workspace), c.acted) << c.what;
    EXPECT_EQ(poster.active, c.activeThen) << c.what;
    EXPECT_EQ(poster.stack, c.stackThen) << c.what;
  }
  // No guard while the person's focus is in the app itself, or nowhere.
  platform::input::FakeEventPoster poster;
  platform::workspace::FakeWorkspace workspace;
  workspace.windows = {window(kMain, kApp)};
  poster.active = kMain;
  EXPECT_EQ(guardFocus(kApp, poster, workspace), std::nullopt);
  poster.active.reset();
  EXPECT_EQ(guardFocus(kApp, poster, workspace), std::nullopt);
}

TEST(FocusWatch, TheGuardTravelsAsTextToTheWatchProcess) {
  FocusGuard guard{kApp, kPerson, {kOther, kMain, 4294967295u}};
  EXPECT_EQ(guardFromText(guardText(guard)), guard);
  for (const char* bad : {"", "[]", "{}", R"({"target":40,"person":7})", R"({"target":"40","person":7,"stack":[]})",
                          R"({"target":40,"person":-7,"stack":[]})", R"({"target":40,"person":7,"stack":[1.5]})",
                          R"({"target":0,"person":7,"stack":[]})", R"({"target":40,"person":0,"stack":[]})"}) {
    EXPECT_EQ(guardFromText(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace velmiro::computer
