// The AT-SPI2 backend against real apps on the desktop of scripts/with-desktop.sh.
#include <gtest/gtest.h>
#include <glib.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/executor.h"
#include "computer/orvanes/ax_read.h"
#include "computer/orvanes/elements.h"
#include "computer/orvanes/testing/desktop_apps.h"
#include "computer/orvanes/testing/input_desktop.h"
#include "platform/workspace/workspace.h"

namespace velmiro::computer {
namespace {

using testing::DesktopApp;
using testing::waitFor;
using testing::windowsOnceShown;

std::optional<platform::Rect> clientFrame(std::uint32_t id) {
  auto workspace = platform::workspace::makeX11Workspace();
  for (auto& w : workspace->shareableWindows(true, false)) {
    if (w.windowId == id) return w.frame;
  }
  return std::nullopt;
}

bool inside(const platform::Rect& inner, const platform::Rect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

// The in-tree test app with its windows on the accessibility bus.
class AccessibilityDesktop : public testing::DesktopTest {
 protected:
  // Starts it with `arguments` and `environment`, and waits until its `count`
  // windows are there, each paired with its X window.
  void startShown(std::vector<std::string> arguments, std::map<std::string, std::string> environment,
                  std::size_t count = 1) {
    arguments.insert(arguments.begin(), testing::testAppPath());
    app.emplace(std::move(arguments), std::move(environment));
    accessibility = ax::makeSystemAccessibility();
    windows = windowsOnceShown(*accessibility, app->pid(), count);
    ASSERT_EQ(windows.size(), count);
  }

  std::optional<DesktopApp> app;
  std::unique_ptr<ax::Accessibility> accessibility;
  std::vector<ax::ElementRef> windows;
};

TEST_F(AccessibilityDesktop, WalksTheTestAppWindowWithoutReadingThePassword) {
  ASSERT_NO_FATAL_FAILURE(startShown({}, {{"VELMIRO_TEST_PASSWORD", "hunter2-secret"}}));
  EXPECT_EQ(axText(*windows[0], "AXTitle"), "Velmiro Test App");
  auto id = axWindowID(*accessibility, *windows[0]);
  ASSERT_TRUE(id);
  auto client = clientFrame(*id);
  ASSERT_TRUE(client);

  auto elements = collectElements(windows[0]);
  // status label, entry, password, check box, 120 buttons, text view, 2 menus
  ASSERT_EQ(elements.size(), 127u);
  std::map<std::string, int> roles;
  for (auto& e : elements) {
    auto d = describe(*e);
    roles[d["role"]]++;
    EXPECT_EQ(d.dump().find("hunter2"), std::string::npos) << d.dump();
    auto frame = axFrame(*e);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(inside(*frame, *client)) << d.dump();
  }
  EXPECT_EQ(roles["Button"], 120);
  EXPECT_EQ(roles["TextField"], 1);
  EXPECT_EQ(roles["SecureTextField"], 1);
  EXPECT_EQ(roles["CheckBox"], 1);
  EXPECT_EQ(roles["TextArea"], 1);
  EXPECT_EQ(roles["MenuItem"], 2);
  EXPECT_EQ(roles["StaticText"], 1);
  auto check = std::find_if(elements.begin(), elements.end(),
                            [](auto& e) { return axText(*e, "AXRole") == "AXCheckBox"; });
  EXPECT_EQ(axNumber(**check, "AXValue"), 0);
  EXPECT_EQ(describe(*elements[0]), (Json{{"role", "StaticText"}, {"label", "Ready"}}));
  EXPECT_EQ(describe(*elements[1]), (Json{{"role", "TextField"}, {"label", "Name"}}));
  EXPECT_EQ(axText(*elements[2], "AXValue"), std::nullopt);
}

TEST_F(AccessibilityDesktop, PairsEachOfTwoWindowsWithItsXWindow) {
  ASSERT_NO_FATAL_FAILURE(startShown({"--two-windows"}, {}, 2));
  std::set<std::uint32_t> ids;
  auto workspace = platform::workspace::makeX11Workspace();
  auto listed = workspace->shareableWindows(true, false);
  for (auto& w : windows) {
    auto id = axWindowID(*accessibility, *w);
    ASSERT_TRUE(id);
    ids.insert(*id);
    auto x = std::find_if(listed.begin(), listed.end(), [&](auto& l) { return l.windowId == *id; });
    ASSERT_NE(x, listed.end());
    EXPECT_EQ(x->title, axText(*w, "AXTitle"));
    EXPECT_EQ(x->ownerPid, app->pid());
  }
  EXPECT_EQ(ids.size(), 2u);
}

// With client-side decorations GTK 4 measures from inside its shadow margin: a
// click at the element's global centre must land on that very button.
TEST_F(AccessibilityDesktop, Gtk4FramesAreGlobalUnderClientSideDecorations) {
  ASSERT_NO_FATAL_FAILURE(startShown({}, {{"VELMIRO_TEST_CSD", "1"}}));
  auto elements = collectElements(windows[0]);
  auto target = std::find_if(elements.begin(), elements.end(),
                             [](auto& e) { return axText(*e, "AXTitle") == "Button 57"; });
  ASSERT_NE(target, elements.end());
  auto frame = axFrame(**target);
  ASSERT_TRUE(frame);
  auto client = clientFrame(*axWindowID(*accessibility, *windows[0]));
  ASSERT_TRUE(client);
  EXPECT_TRUE(inside(*frame, *client));
  std::string x = std::to_string(static_cast<int>(frame->x + frame->width / 2));
  std::string y = std::to_string(static_cast<int>(frame->y + frame->height / 2));
  std::string command = "xdotool mousemove " + x + " " + y + " click 1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(waitFor([&] { return app->output().find("clicked Button 57\n") != std::string::npos; },
                      std::chrono::seconds(5)))
      << app->output();
}

// A thread that reads with a main context of its own, while the main thread
// runs the process's default one (as the GNOME tests answer a dialog while the
// request that opened it waits): the answers of its reads ahead stay on that
// thread, so that its walks end with every element.
TEST_F(AccessibilityDesktop, AThreadReadsBesideTheMainLoopOfAnother) {
  ASSERT_NO_FATAL_FAILURE(startShown({}, {}));
  std::atomic<bool> done = false;
  std::vector<std::size_t> counts;
  std::thread reader([&] {
    {
      MainExecutor own(false);
      auto reading = ax::makeSystemAccessibility();
      auto shown = windowsOnceShown(*reading, app->pid());
      for (int i = 0; i < 5 && shown.size() == 1; ++i) counts.push_back(collectElements(shown[0]).size());
    }
    done = true;
  });
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  if (!done) {
    reader.detach();  // stuck: its answers went to this thread's loop
    FAIL() << "the reading thread did not end";
  }
  reader.join();
  EXPECT_EQ(counts, std::vector<std::size_t>(5, 127u));
}

TEST_F(AccessibilityDesktop, AStoppedAppCostsOneTimeOut) {
  ASSERT_NO_FATAL_FAILURE(startShown({}, {}));
  // A connection of its own, which has read nothing of the app yet.
  accessibility = ax::makeSystemAccessibility();
  auto appElement = accessibility->applicationElement(app->pid());
  windows = axWindows(*appElement);
  ASSERT_EQ(windows.size(), 1u);
  ASSERT_EQ(kill(app->pid(), SIGSTOP), 0);
  ASSERT_EQ(appElement->setMessagingTimeout(0.25f), ax::AxError::success);
  auto started = std::chrono::steady_clock::now();
  auto elements = collectElements(windows[0]);
  for (int i = 0; i < 50; ++i) (void)axText(*windows[0], "AXTitle");
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_TRUE(elements.empty());
  // One 0.25 s time-out for the whole walk, not one per read.
  EXPECT_LT(took, 1.0);
  EXPECT_GE(took, 0.2);
  kill(app->pid(), SIGCONT);
}

}  // namespace
}  // namespace velmiro::computer
