// App lookup, background launch and window resolution over fake platforms.
#include <gtest/gtest.h>
#include <unistd.h>

#include "computer/orvanes/app_window.h"
#include "computer/orvanes/testing/fake_platform.h"
#include "platform/workspace/testing/fake_workspace.h"

namespace velmiro::computer {
namespace {

using namespace testing::vocabulary;

using testing::runningApp;
using testing::windowInfo;

using Fixture = testing::FakePlatform;
using testing::controlCode;

TEST(FindApp, PassesRunIdentifierThenNameThenPrefixInListOrder) {
  FakeWorkspace workspace;
  workspace.apps = {runningApp(1, "Text Editor", "org.example.Notes"), runningApp(2, "Text", "org.example.Text"),
                    runningApp(3, "Notes", "org.other.Notes2"), runningApp(4, "Caf\u00e9", ""),
                    runningApp(5, "Terminal", std::nullopt)};
  auto accessory = runningApp(6, "Menu Helper", "org.example.Helper");
  accessory.activationPolicy = ActivationPolicy::accessory;
  auto ended = runningApp(7, "Ended", "org.example.Ended");
  ended.terminated = true;
  workspace.apps.push_back(accessory);
  workspace.apps.push_back(ended);
  struct Case {
    const char* query;
    std::optional<pid_t> found;
  };
  const Case cases[] = {
      {"ORG.EXAMPLE.NOTES", 1},  // identifier, any case, before the name "Notes"
      {"notes", 3},              // a name equal wins over an earlier prefix
      {"text", 2},
      {"te", 1},                 // a prefix: the earliest in the list
      {"cafe\u0301", 4},          // canonically equivalent text is equal
      {"caf", 4},
      {"Menu Helper", std::nullopt},  // accessory apps are never candidates
      {"Ended", std::nullopt},
      {"Notes.app", std::nullopt},    // nothing is trimmed
      {"zz-no-such-app", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = findApp(c.query, workspace);
    EXPECT_EQ(found ? std::optional<pid_t>(found->pid) : std::nullopt, c.found) << c.query;
  }
  // An empty identifier matches the empty query first.
  EXPECT_EQ(findApp("", workspace)->pid, 4);
}

TEST(LaunchInBackground, UnknownNamesLaunchNothing) {
  Fixture f;
  for (std::string name : {"zz-no-such-app", "../../usr/bin/xterm"}) {
    auto handle = spawn(launchInBackground(name, &f.platform));
    f.executor.runUntilIdle();
    EXPECT_EQ(controlCode([&] { handle.get(); }), "app_not_found") << name;
  }
  EXPECT_TRUE(f.launcher.launched.empty());
}

TEST(LaunchInBackground, WaitsForTheFirstWindowAndGivesTheFocusBack) {
  Fixture f;
  f.launcher.entries["Editor"] = "org.example.Editor.desktop";
  f.launcher.pids["org.example.Editor.desktop"] = 40;
  f.launcher.active = 7;  // the person's window
  f.workspace.apps = {runningApp(40, "Editor", "org.example.Editor")};
  auto appElement = FakeElement::make("AXApplication", 40);
  f.accessibility.apps[40] = appElement;
  auto handle = spawn(launchInBackground("Editor", &f.platform));
  f.executor.runUntilIdle();
  EXPECT_FALSE(handle.done());
  // The window shows up 1 s later and takes the focus.
  f.executor.advance(std::chrono::milliseconds(1000));
  appElement->set("AXWindows", std::vector<platform::accessibility::ElementRef>{FakeElement::make("AXWindow", 40)});
  f.workspace.windows = {windowInfo(90, 40, {0, 0, 400, 300})};
  f.workspace.frontmost = 40;
  f.launcher.active = 90;
  f.executor.advance(std::chrono::milliseconds(200));
  ASSERT_TRUE(handle.done());
  EXPECT_EQ(handle.get().pid, 40);
  EXPECT_EQ(f.launcher.activated, std::vector<std::uint32_t>{7});
}

TEST(LaunchInBackground, AnAppWithoutWindowCostsTwentyFiveChecks) {
  Fixture f;
  f.launcher.entries["Quiet"] = "org.example.Quiet.desktop";
  f.launcher.pids["org.example.Quiet.desktop"] = 41;
  f.workspace.apps = {runningApp(41, "Quiet", "org.example.Quiet")};
  f.accessibility.apps[41] = FakeElement::make("AXApplication", 41);
  auto handle = spawn(launchInBackground("Quiet", &f.platform));
  f.executor.advance(std::chrono::milliseconds(4999));
  EXPECT_FALSE(handle.done());
  f.executor.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(handle.done());
  EXPECT_EQ(handle.get().pid, 41);
}

TEST(LaunchInBackground, ALauncherThatForksLeavesTheAppOfTheEntry) {
  Fixture f;
  f.launcher.entries["Forker"] = "org.example.Forker.desktop";
  f.launcher.pids["org.example.Forker.desktop"] = 50;  // exits after starting 51
  f.workspace.apps = {runningApp(51, "Forker", "org.example.Forker")};
  f.workspace.windows = {windowInfo(91, 51, {0, 0, 400, 300})};
  f.accessibility.apps[51] = FakeElement::make("AXApplication", 51)->set(
      "AXWindows", std::vector<platform::accessibility::ElementRef>{FakeElement::make("AXWindow", 51)});
  auto handle = spawn(launchInBackground("Forker", &f.platform));
  f.executor.runUntilIdle();
  ASSERT_TRUE(handle.done());
  EXPECT_EQ(handle.get().pid, 51);
}

TEST(ResolveWindow, ChoosesTheWindowAndItsAccessibilityWindow) {
  Fixture f;
  f.workspace.apps = {runningApp(10, "App", "org.example.App")};
  f.workspace.windows = {windowInfo(1, 10, {0, 0, 79, 300}),              // too narrow
                         windowInfo(2, 10, {0, 0, 500, 500}, false),      // off screen, larger
                         windowInfo(3, 10, {100, 100, 400, 300}),         // on screen
                         windowInfo(4, 10, {0, 0, 900, 900}, true, 3),    // a floating panel
                         windowInfo(5, 10, {300, 300, 400, 300}),         // same area, later
                         windowInfo(6, 11, {0, 0, 1000, 1000})};          // another app
  auto near = FakeElement::make("AXWindow", 10)->frame({101, 99, 400, 10});
  auto far = FakeElement::make("AXWindow", 10)->frame({0, 0, 400, 300});
  f.accessibility.apps[10] = FakeElement::make("AXApplication", 10)->set(
      "AXWindows", std::vector<platform::accessibility::ElementRef>{far, near});
  auto resolved = resolveWindow(&f.platform, 10, std::nullopt);
  EXPECT_EQ(resolved.windowId, 3u);
  EXPECT_EQ(resolved.frame, (Rect{100, 100, 400, 300}));
  EXPECT_EQ(resolved.window.get(), near.get());  // by frame distance, height left out

  EXPECT_EQ(resolveWindow(&f.platform, 10, 2).windowId, 2u);
  EXPECT_EQ(controlCode([&] { resolveWindow(&f.platform, 10, 1); }), "desktop_changed");
  EXPECT_EQ(controlCode([&] { resolveWindow(&f.platform, 10, 99); }), "desktop_changed");
  EXPECT_EQ(controlCode([&] { resolveWindow(&f.platform, 12, std::nullopt); }), "app_closed");
  f.workspace.apps.push_back(runningApp(11, "Other", "org.example.Other"));
  f.workspace.windows = {windowInfo(1, 11, {0, 0, 400, 59})};
  EXPECT_EQ(controlCode([&] { resolveWindow(&f.platform, 11, std::nullopt); }), "window_unavailable");
  EXPECT_EQ(controlCode([&] { resolveWindow(&f.platform, 11, 1); }), "window_unavailable");
}

// A dialog the app shows is observed before its larger document window; a
// requested number still decides, and a dialog off screen does not count.
TEST(ResolveWindow, AnOpenDialogComesBeforeALargerWindow) {
  Fixture f;
  f.workspace.apps = {runningApp(10, "App", "org.example.App")};
  auto dialog = [](std::uint32_t id, Rect frame, bool onScreen = true) {
    auto w = windowInfo(id, 10, frame, onScreen);
    w.dialog = true;
    return w;
  };
  struct Case {
    const char* what;
    std::vector<platform::workspace::WindowInfo> windows;  // front to back
    std::optional<std::uint32_t> requested;
    std::uint32_t chosen;
  };
  const Case cases[] = {
      {"the dialog over its window", {dialog(2, {300, 300, 640, 420}), windowInfo(1, 10, {0, 0, 1150, 650})}, {}, 2},
      {"the frontmost of two dialogs",
       {windowInfo(1, 10, {0, 0, 1150, 650}), dialog(3, {0, 0, 200, 100}), dialog(2, {0, 0, 640, 420})}, {}, 3},
      {"a minimised dialog", {dialog(2, {0, 0, 640, 420}, false), windowInfo(1, 10, {0, 0, 1150, 650})}, {}, 1},
      {"the window asked for", {dialog(2, {0, 0, 640, 420}), windowInfo(1, 10, {0, 0, 1150, 650})}, 1, 1},
  };
  for (const auto& c : cases) {
    f.workspace.windows = c.windows;
    EXPECT_EQ(resolveWindow(&f.platform, 10, c.requested).windowId, c.chosen) << c.what;
  }
}

TEST(ResolveWindow, TheWindowNumberDecidesBeforeTheFrame) {
  Fixture f;
  f.workspace.apps = {runningApp(10, "App", "org.example.App")};
  f.workspace.windows = {windowInfo(7, 10, {0, 0, 400, 300})};
  auto byFrame = FakeElement::make("AXWindow", 10)->frame({0, 0, 400, 300});
  auto byNumber = FakeElement::make("AXWindow", 10)->frame({900, 900, 10, 10});
  f.accessibility.apps[10] = FakeElement::make("AXApplication", 10)->set(
      "AXWindows", std::vector<platform::accessibility::ElementRef>{byFrame, byNumber});
  f.accessibility.getter = [byNumber](platform::accessibility::Element& w, std::uint32_t* number) {
    *number = &w == byNumber.get() ? 7 : 0;
    return platform::accessibility::AxError::success;
  };
  EXPECT_EQ(resolveWindow(&f.platform, 10, std::nullopt).window.get(), byNumber.get());

  // Without any accessibility window the app element stands in.
  auto bare = FakeElement::make("AXApplication", 10);
  f.accessibility.apps[10] = bare;
  EXPECT_EQ(resolveWindow(&f.platform, 10, std::nullopt).window.get(), bare.get());
}

}  // namespace
}  // namespace velmiro::computer
