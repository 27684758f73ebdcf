// App lookup, background launch and window resolution over fake platforms.
#include <gtest/gtest.h>
#include <unistd.h>

#include "computer/computer/app_window.h"
#include "computer/computer/control_error.h"
#include "platform/accessibility/fake_accessibility.h"
#include "platform/capture/fake_capture.h"

namespace velmiro::computer {
namespace {

using platform::Rect;
using platform::accessibility::FakeAccessibility;
using platform::accessibility::FakeElement;
using platform::launch::FakeLauncher;
using platform::session::FakeSession;
using platform::workspace::ActivationPolicy;
using platform::workspace::FakeWorkspace;
using platform::workspace::RunningApp;
using platform::workspace::WindowInfo;

RunningApp app(pid_t pid, std::optional<std::string> name, std::optional<std::string> bundle) {
  RunningApp a;
  a.pid = pid;
  a.localizedName = std::move(name);
  a.bundleIdentifier = std::move(bundle);
  return a;
}

WindowInfo window(std::uint32_t id, pid_t owner, Rect frame, bool onScreen = true, int layer = 0) {
  WindowInfo w;
  w.windowId = id;
  w.ownerPid = owner;
  w.frame = frame;
  w.onScreen = onScreen;
  w.layer = layer;
  return w;
}

struct Fixture {
  VirtualExecutor executor;
  FakeSession session;
  FakeWorkspace workspace;
  FakeAccessibility accessibility;
  FakeLauncher launcher;
  platform::capture::FakeScreenCapture capture;
  ComputerPlatform platform{session, workspace, accessibility, launcher, capture};

  std::string code(const std::function<void()>& f) {
    try {
      f();
    } catch (const ControlError& e) {
      return e.code();
    }
    return "none";
  }
};

TEST(FindApp, PassesRunIdentifierThenNameThenPrefixInListOrder) {
  FakeWorkspace workspace;
  workspace.apps = {app(1, "Text Editor", "org.example.Notes"), app(2, "Text", "org.example.Text"),
                    app(3, "Notes", "org.other.Notes2"), app(4, "Caf\u00e9", ""),
                    app(5, "Terminal", std::nullopt)};
  auto accessory = app(6, "Menu Helper", "org.example.Helper");
  accessory.activationPolicy = ActivationPolicy::accessory;
  auto ended = app(7, "Ended", "org.example.Ended");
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
    EXPECT_EQ(f.code([&] { handle.get(); }), "app_not_found") << name;
  }
  EXPECT_TRUE(f.launcher.launched.empty());
}

TEST(LaunchInBackground, WaitsForTheFirstWindowAndGivesTheFocusBack) {
  Fixture f;
  f.launcher.entries["Editor"] = "org.example.Editor.desktop";
  f.launcher.pids["org.example.Editor.desktop"] = 40;
  f.launcher.active = 7;  // the person's window
  f.workspace.apps = {app(40, "Editor", "org.example.Editor")};
  auto appElement = FakeElement::make("AXApplication", 40);
  f.accessibility.apps[40] = appElement;
  auto handle = spawn(launchInBackground("Editor", &f.platform));
  f.executor.runUntilIdle();
  EXPECT_FALSE(handle.done());
  // The window shows up 1 s later and takes the focus.
  f.executor.advance(std::chrono::milliseconds(1000));
  appElement->set("AXWindows", std::vector<platform::accessibility::ElementRef>{FakeElement::make("AXWindow", 40)});
  f.workspace.windows = {window(90, 40, {0, 0, 400, 300})};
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
  f.workspace.apps = {app(41, "Quiet", "org.example.Quiet")};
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
  f.workspace.apps = {app(51, "Forker", "org.example.Forker")};
  f.workspace.windows = {window(91, 51, {0, 0, 400, 300})};
  f.accessibility.apps[51] = FakeElement::make("AXApplication", 51)->set(
      "AXWindows", std::vector<platform::accessibility::ElementRef>{FakeElement::make("AXWindow", 51)});
  auto handle = spawn(launchInBackground("Forker", &f.platform));
  f.executor.runUntilIdle();
  ASSERT_TRUE(handle.done());
  EXPECT_EQ(handle.get().pid, 51);
}

TEST(ResolveWindow, ChoosesTheWindowAndItsAccessibilityWindow) {
  Fixture f;
  f.workspace.apps = {app(10, "App", "org.example.App")};
  f.workspace.windows = {window(1, 10, {0, 0, 79, 300}),                 // too narrow
                         window(2, 10, {0, 0, 500, 500}, false),         // off screen, larger
                         window(3, 10, {100, 100, 400, 300}),            // on screen
                         window(4, 10, {0, 0, 900, 900}, true, 3),       // a floating panel
                         window(5, 10, {300, 300, 400, 300}),            // same area, later
                         window(6, 11, {0, 0, 1000, 1000})};             // another app
  auto near = FakeElement::make("AXWindow", 10)->frame({101, 99, 400, 10});
  auto far = FakeElement::make("AXWindow", 10)->frame({0, 0, 400, 300});
  f.accessibility.apps[10] = FakeElement::make("AXApplication", 10)->set(
      "AXWindows", std::vector<platform::accessibility::ElementRef>{far, near});
  auto resolved = resolveWindow(&f.platform, 10, std::nullopt);
  EXPECT_EQ(resolved.windowId, 3u);
  EXPECT_EQ(resolved.frame, (Rect{100, 100, 400, 300}));
  EXPECT_EQ(resolved.window.get(), near.get());  // by frame distance, height left out

  EXPECT_EQ(resolveWindow(&f.platform, 10, 2).windowId, 2u);
  EXPECT_EQ(f.code([&] { resolveWindow(&f.platform, 10, 1); }), "desktop_changed");
  EXPECT_EQ(f.code([&] { resolveWindow(&f.platform, 10, 99); }), "desktop_changed");
  EXPECT_EQ(f.code([&] { resolveWindow(&f.platform, 12, std::nullopt); }), "app_closed");
  f.workspace.apps.push_back(app(11, "Other", "org.example.Other"));
  f.workspace.windows = {window(1, 11, {0, 0, 400, 59})};
  EXPECT_EQ(f.code([&] { resolveWindow(&f.platform, 11, std::nullopt); }), "window_unavailable");
  EXPECT_EQ(f.code([&] { resolveWindow(&f.platform, 11, 1); }), "window_unavailable");
}

TEST(ResolveWindow, TheWindowNumberDecidesBeforeTheFrame) {
  Fixture f;
  f.workspace.apps = {app(10, "App", "org.example.App")};
  f.workspace.windows = {window(7, 10, {0, 0, 400, 300})};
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
