// The focus of apps and their windows, and brief activation, on the desktop of
// scripts/with-desktop.sh against real apps. Each checks that the person's
// pointer did not move and that nothing of theirs was raised or activated,
// except where the operation is meant to.
#include <gtest/gtest.h>

#include <algorithm>

#include "computer/computer/ax_read.h"
#include "computer/computer/desktop_apps.h"
#include "platform/x11/x11.h"

namespace velmiro::computer {
namespace {

using testing::DesktopApp;
using testing::waitFor;

struct PersonState {
  int x = 0, y = 0;
  std::optional<std::vector<unsigned long>> active;
  std::optional<std::vector<unsigned long>> stacking;
  bool operator==(const PersonState&) const = default;

  static PersonState now() {
    Display* d = platform::x11::sharedDisplay();
    PersonState s;
    Window root = DefaultRootWindow(d), rootReturn = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(d, root, &rootReturn, &child, &s.x, &s.y, &wx, &wy, &mask);
    s.active = platform::x11::longProperty(d, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    s.stacking = platform::x11::longProperty(d, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    return s;
  }
};

std::optional<pid_t> activeOwner() {
  Display* d = platform::x11::sharedDisplay();
  auto active = platform::x11::longProperty(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!active || active->empty() || (*active)[0] == 0) return std::nullopt;
  auto owner = platform::x11::longProperty(d, static_cast<Window>((*active)[0]), "_NET_WM_PID", XA_CARDINAL);
  if (!owner || owner->empty()) return std::nullopt;
  return static_cast<pid_t>((*owner)[0]);
}

// The app's windows once each is paired with its X window.
std::vector<ax::ElementRef> windowsOnceShown(ax::Accessibility& platform, pid_t pid, std::size_t count = 1) {
  std::vector<ax::ElementRef> windows;
  waitFor([&] {
    windows = axWindows(*platform.applicationElement(pid));
    if (windows.size() < count) return false;
    for (auto& w : windows) {
      if (!axWindowID(platform, *w)) return false;
    }
    return true;
  });
  return windows;
}

// An app started last, so that it is the person's active app in front: a
// second test app (gtk3-widget-factory's accessible window has no name to pair
// it with its X window).
struct PersonApp {
  DesktopApp app{{testing::testAppPath()}};
  PersonApp() { waitFor([&] { return activeOwner() == app.pid(); }); }
};

std::optional<std::uint32_t> focusedWindowNumber(ax::Accessibility& platform, pid_t pid) {
  auto window = axElement(*platform.applicationElement(pid), "AXFocusedWindow");
  if (!window) return std::nullopt;
  return axWindowID(platform, *window);
}

TEST(FocusDesktop, AppsInFrontAndBehindTellTheirFocusedWindowAndElement) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no desktop";
  auto platform = ax::makeSystemAccessibility();
  DesktopApp behind({testing::testAppPath()});
  auto windows = windowsOnceShown(*platform, behind.pid());
  ASSERT_EQ(windows.size(), 1u);
  auto app = platform->applicationElement(behind.pid());
  ASSERT_TRUE(waitFor([&] { return axBool(*app, "AXFrontmost") == true; }));
  // In front, the entry GTK 4 gave the focus to.
  ax::ElementRef focused;
  ASSERT_TRUE(waitFor([&] { return (focused = axElement(*app, "AXFocusedUIElement")) != nullptr; }));
  EXPECT_EQ(axText(*focused, "AXRole"), "AXTextField");
  EXPECT_EQ(axText(*focused, "AXTitle"), "Name");

  PersonApp person;
  ASSERT_EQ(activeOwner(), person.app.pid());
  auto before = PersonState::now();
  EXPECT_EQ(axBool(*app, "AXFrontmost"), false);
  EXPECT_EQ(focusedWindowNumber(*platform, behind.pid()), axWindowID(*platform, *windows[0]));
  // GTK 4.8 drops the focused state when its window goes inactive, as GTK 3 does.
  EXPECT_EQ(axElement(*app, "AXFocusedUIElement"), nullptr);

  auto front = platform->applicationElement(person.app.pid());
  EXPECT_EQ(axBool(*front, "AXFrontmost"), true);
  auto active = static_cast<std::uint32_t>(before.active.value_or(std::vector<unsigned long>{0}).at(0));
  // The app may still be registering its window on the bus.
  EXPECT_TRUE(waitFor([&] { return focusedWindowNumber(*platform, person.app.pid()) == active; }));
  EXPECT_TRUE(axElement(*front, "AXFocusedUIElement"));
  // Windows and other elements are not apps.
  EXPECT_EQ(axBool(*windows[0], "AXFrontmost"), std::nullopt);
  EXPECT_EQ(PersonState::now(), before);
}

TEST(FocusDesktop, MainStacksAWindowAboveItsAppsOtherWindowButBelowOtherApps) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no desktop";
  auto platform = ax::makeSystemAccessibility();
  DesktopApp behind({testing::testAppPath(), "--two-windows"});
  auto windows = windowsOnceShown(*platform, behind.pid(), 2);
  ASSERT_EQ(windows.size(), 2u);
  PersonApp person;
  ASSERT_EQ(activeOwner(), person.app.pid());
  auto before = PersonState::now();

  auto focused = focusedWindowNumber(*platform, behind.pid());
  ASSERT_TRUE(focused);
  auto& other = *axWindowID(*platform, *windows[0]) == *focused ? windows[1] : windows[0];
  auto otherNumber = *axWindowID(*platform, *other);
  EXPECT_EQ(axBool(*other, "AXMain"), false);
  ASSERT_EQ(other->setAttributeValue("AXMain", true), ax::AxError::success);
  EXPECT_EQ(focusedWindowNumber(*platform, behind.pid()), otherNumber);
  EXPECT_EQ(axBool(*other, "AXMain"), true);

  auto after = PersonState::now();
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.y, before.y);
  EXPECT_EQ(after.active, before.active);
  ASSERT_TRUE(after.stacking && before.stacking);
  // The window moved to just above the app's other one, and no further: the
  // person's app stays on top.
  std::vector<unsigned long> expected = *before.stacking;
  expected.erase(std::remove(expected.begin(), expected.end(), otherNumber), expected.end());
  auto b = std::find(expected.begin(), expected.end(), *focused);
  ASSERT_NE(b, expected.end());
  expected.insert(b + 1, otherNumber);
  EXPECT_EQ(*after.stacking, expected);
  EXPECT_EQ(after.stacking->back(), before.stacking->back());
  // Asked again, the window already is the focused one: nothing moves.
  ASSERT_EQ(other->setAttributeValue("AXMain", true), ax::AxError::success);
  EXPECT_EQ(PersonState::now().stacking, after.stacking);
}

}  // namespace
}  // namespace velmiro::computer
