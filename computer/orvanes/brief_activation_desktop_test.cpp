// The focus of apps and their windows, and brief activation, on the desktop of
// scripts/with-desktop.sh against real apps. Each checks that the person's
// pointer did not move and that nothing of theirs was raised or activated,
// except where the operation is meant to.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "computer/orvanes/brief_activation.h"
#include "computer/orvanes/input_run.h"
#include "computer/orvanes/testing/input_desktop.h"

namespace velmiro::computer {
namespace {

using testing::activeOwner;
using testing::DesktopApp;
using testing::PersonApp;
using testing::PersonState;
using testing::waitFor;
using testing::windowsOnceShown;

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
  // GTK 4.8 drops the focused state when its window goes inactive, as GTK 3
  // does, once it has handled the focus change.
  EXPECT_TRUE(waitFor([&] { return axElement(*app, "AXFocusedUIElement") == nullptr; }));

  // The person's app may still be registering on the bus (its being in front
  // is known before: the window manager tells it), and gives its entry the
  // focused state only after its window became the active one.
  ax::ElementRef front;
  EXPECT_TRUE(waitFor([&] {
    front = platform->applicationElement(person.app.pid());
    return front->toolkit().has_value() && axBool(*front, "AXFrontmost") == true;
  }));
  auto active = static_cast<std::uint32_t>(before.active.value_or(std::vector<unsigned long>{0}).at(0));
  EXPECT_TRUE(waitFor([&] { return focusedWindowNumber(*platform, person.app.pid()) == active; }));
  EXPECT_TRUE(waitFor([&] { return axElement(*front, "AXFocusedUIElement") != nullptr; }));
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

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

ax::ElementRef menuItem(const ax::ElementRef& root, const std::string& title, int depth = 0) {
  if (depth > 12) return nullptr;
  for (auto& child : axElements(*root, "AXChildren").value_or(std::vector<ax::ElementRef>{})) {
    if (axText(*child, "AXRole") == "AXMenuItem" && trimmed(axText(*child, "AXTitle").value_or("")) == title) {
      return child;
    }
    if (auto found = menuItem(child, title, depth + 1)) return found;
  }
  return nullptr;
}

// The selection of Mousepad's text as "start end", read over AT-SPI.
std::string mousepadSelection(pid_t pid) {
  std::string script =
      "import pyatspi\n"
      "for app in pyatspi.Registry.getDesktop(0):\n"
      "  if app is None or app.get_process_id() != " + std::to_string(pid) + ": continue\n"
      "  found = pyatspi.findDescendant(app, lambda n: n.getRoleName() == 'text' and n.getState().contains(pyatspi.STATE_MULTI_LINE))\n"
      "  t = found.queryText()\n"
      "  print(t.getNSelections() and '%d %d' % t.getSelection(0) or 'none', t.characterCount)\n";
  std::string out = testing::pythonOutput(script, false);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Mousepad holding a document, in the background behind the person's app.
struct BackgroundMousepad {
  std::string path;
  std::unique_ptr<DesktopApp> app;
  testing::DesktopPlatform real;
  std::optional<AppWindow> window;
  ax::ElementRef selectAll;

  BackgroundMousepad() {
    char name[] = "/tmp/orvanes-mousepad-XXXXXX";
    int fd = mkstemp(name);
    path = name;
    std::string text = "alpha beta gamma\nsecond line\n";
    if (fd >= 0) {
      (void)!write(fd, text.data(), text.size());
      close(fd);
    }
    app = std::make_unique<DesktopApp>(std::vector<std::string>{"mousepad", "--disable-server", path});
    waitFor([&] {
      try {
        window = resolveWindow(&real.platform, app->pid(), std::nullopt);
      } catch (const ControlError&) {
        return false;
      }
      if (window->window.get() == window->appElement.get()) return false;
      // Named from its desktop entry once its window is listed.
      if (window->app.localizedName != std::optional<std::string>("Mousepad")) return false;
      selectAll = menuItem(window->window, "Select All");
      return selectAll != nullptr;
    });
  }
  ~BackgroundMousepad() { std::remove(path.c_str()); }

  input::InputRun run() {
    input::InputRun r(&real.platform, Json::object());
    r.pid_ = app->pid();
    r.windowId_ = window->windowId;
    r.target_ = *window;
    return r;
  }
};

constexpr const char* kSelectAll = "Edit \u203a Select All";

// Mousepad in the background, behind the person's app in front.
class BriefActivationDesktop : public testing::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped()) return;
    mousepad.emplace();
    ASSERT_TRUE(mousepad->selectAll);
    person.emplace();
    ASSERT_EQ(activeOwner(), person->app.pid());
  }

  // The refusal of a brief press of Select All, which must come with `code`;
  // a failure (`unexpected`) when it was pressed.
  std::optional<ControlError> refusal(input::InputRun& run, const std::string& code, const char* unexpected) {
    try {
      run.runBriefly(mousepad->selectAll, kSelectAll);
    } catch (const ControlError& e) {
      EXPECT_EQ(e.code(), code);
      return e;
    }
    ADD_FAILURE() << unexpected;
    return std::nullopt;
  }

  std::optional<BackgroundMousepad> mousepad;
  std::optional<PersonApp> person;
};

TEST_F(BriefActivationDesktop, SelectsAllInABackgroundMousepadAndGivesThePersonBack) {
  // Mousepad turns Select All off while its window is in the background.
  ASSERT_TRUE(waitFor([&] { return axBool(*mousepad->selectAll, "AXEnabled") == false; }));
  auto run = mousepad->run();
  ASSERT_FALSE(run.targetIsActive());
  ASSERT_TRUE(run.activationAvailable());
  // The person's last key or click must lie a second back.
  ASSERT_TRUE(waitFor([&] { return !input::personBusy(*mousepad->real.activation, mousepad->real.input.get()); }));
  auto before = PersonState::now();

  run.runBriefly(mousepad->selectAll, kSelectAll);
  ASSERT_TRUE(run.activation_);
  EXPECT_EQ((*run.activation_)["restored"], true) << *run.activation_;
  EXPECT_LT((*run.activation_)["ms"].get<std::int64_t>(), 1000) << *run.activation_;
  RecordProperty("activation_ms", std::to_string((*run.activation_)["ms"].get<std::int64_t>()));
  EXPECT_FALSE(run.documentSaved_);
  EXPECT_TRUE(waitFor([&] { return mousepadSelection(mousepad->app->pid()) == "0 29 29"; }))
      << mousepadSelection(mousepad->app->pid());
  EXPECT_EQ(PersonState::now(), before);
}

TEST_F(BriefActivationDesktop, AHeldButtonKeepsTheAppInTheBackground) {
  // The person holds the left button down in a margin of their own window, which
  // is active and on top already, so the window manager's focus and raise on a
  // click change nothing.
  auto active = PersonState::now().activeWindow();
  ASSERT_TRUE(active);
  auto client = platform::x11::TestClient::connect();
  ASSERT_TRUE(client);
  auto place = client->placement(*active);
  ASSERT_GT(place.height, 0);
  platform::x11::personMovesPointer(place.x + 3, place.y + place.height - 3);
  platform::x11::personButton(1, true);
  auto before = PersonState::now();
  auto run = mousepad->run();
  if (auto e = refusal(run, "person_active", "activated while the button was held")) {
    EXPECT_EQ(e->message(),
              "Edit \u203a Select All needs Mousepad active for a split second, and the person is holding a mouse "
              "button right now, so nothing was sent. Try again in a few seconds.");
  }
  auto after = PersonState::now();
  platform::x11::personButton(1, false);
  EXPECT_EQ(after, before);
  EXPECT_FALSE(run.activation_);
  EXPECT_EQ(mousepadSelection(mousepad->app->pid()), "none 29");
}

TEST_F(BriefActivationDesktop, MenuChoiceActivatesMousepadOnlyWhenAllowed) {
  ASSERT_TRUE(waitFor([&] { return axBool(*mousepad->selectAll, "AXEnabled") == false; }));
  ASSERT_TRUE(waitFor([&] { return !input::personBusy(*mousepad->real.activation, mousepad->real.input.get()); }));
  Json expected = testing::windowEcho(mousepad->app->pid(), *mousepad->window);
  auto menu = [&](Json fields) {
    fields["operation"] = "menu";
    fields["path"] = {"Edit", "Select All"};
    fields["expected"] = expected;
    return Json::parse(testing::runOrvanes(fields.dump()).out);
  };
  auto before = PersonState::now();

  for (Json allow : {Json(nullptr), Json(false), Json("true")}) {
    Json fields = Json::object();
    if (!allow.is_null()) fields["allow_activation"] = allow;
    auto refused = menu(fields);
    EXPECT_EQ(refused["error_type"], "menu_unavailable") << refused;
    EXPECT_EQ(refused["error"],
              "Edit \u203a Select All in Mousepad is turned off while Mousepad is in the background. Ask the person "
              "to bring Mousepad to the front first, or to do this themselves. Nothing was pressed.");
    EXPECT_EQ(refused["dispatched"], false);
  }
  EXPECT_EQ(mousepadSelection(mousepad->app->pid()), "none 29");
  EXPECT_EQ(PersonState::now(), before);

  auto answer = menu({{"allow_activation", true}});
  ASSERT_TRUE(answer["success"]) << answer;
  auto& result = answer["result"];
  EXPECT_EQ(result["method"], "brief_activation");
  EXPECT_EQ(result["activation"]["restored"], true) << result;
  EXPECT_TRUE(result["activation"]["ms"].is_number_integer()) << result;
  EXPECT_FALSE(result.contains("document_saved"));
  EXPECT_TRUE(waitFor([&] { return mousepadSelection(mousepad->app->pid()) == "0 29 29"; }))
      << mousepadSelection(mousepad->app->pid());
  EXPECT_EQ(PersonState::now(), before);
}

TEST_F(BriefActivationDesktop, AMinimisedWindowIsNotOnTheDesktop) {
  auto& activation = *mousepad->real.activation;
  std::uint32_t window = mousepad->window->windowId;
  EXPECT_TRUE(activation.onScreen(window));
  platform::x11::iconifyWindow(window);
  ASSERT_TRUE(waitFor([&] { return !activation.onScreen(window); }));
  auto before = PersonState::now();
  auto run = mousepad->run();
  if (auto e = refusal(run, "activation_failed", "activated a minimised window")) {
    EXPECT_EQ(e->message(),
              "Edit \u203a Select All needs Mousepad active for a split second, but its window isn't on the "
              "person's current desktop, so nothing was sent. Ask the person to do it, or try again when they're "
              "back on that desktop.");
  }
  EXPECT_EQ(PersonState::now(), before);
}

TEST(FocusDesktop, AGtk3AppShowsItsFocusedTextOnlyWhileInFront) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no desktop";
  BackgroundMousepad mousepad;
  ASSERT_TRUE(mousepad.selectAll);
  auto app = mousepad.real.accessibility->applicationElement(mousepad.app->pid());
  ASSERT_TRUE(waitFor([&] { return axBool(*app, "AXFrontmost") == true; }));
  ax::ElementRef focused;
  ASSERT_TRUE(waitFor([&] { return (focused = axElement(*app, "AXFocusedUIElement")) != nullptr; }));
  EXPECT_EQ(axText(*focused, "AXRole"), "AXTextArea");
  PersonApp person;
  ASSERT_EQ(activeOwner(), person.app.pid());
  EXPECT_EQ(axBool(*app, "AXFrontmost"), false);
  EXPECT_EQ(focusedWindowNumber(*mousepad.real.accessibility, mousepad.app->pid()), mousepad.window->windowId);
  EXPECT_TRUE(waitFor([&] { return axElement(*app, "AXFocusedUIElement") == nullptr; }));
}

TEST_F(BriefActivationDesktop, APasswordFieldFocusedInThePersonsAppHoldsItBack) {
  auto& real = mousepad->real;
  ax::ElementRef app;
  ASSERT_TRUE(waitFor([&] {
    app = real.accessibility->applicationElement(person->app.pid());
    return axElement(*app, "AXFocusedUIElement") != nullptr;
  }));
  // The person tabs from the name entry to the password field.
  platform::x11::personTapsKey("Tab");
  ASSERT_TRUE(waitFor([&] {
    auto focused = axElement(*app, "AXFocusedUIElement");
    return focused && axText(*focused, "AXRole") == "AXSecureTextField";
  }));
  ASSERT_TRUE(waitFor([&] {
    return input::personBusy(*real.activation, real.input.get(), real.accessibility.get()) ==
           std::optional<std::string>("entering a password");
  }));
  auto before = PersonState::now();
  auto run = mousepad->run();
  if (auto e = refusal(run, "person_active", "activated while a password was being entered")) {
    EXPECT_NE(e->message().find("the person is entering a password right now"), std::string::npos) << e->message();
  }
  EXPECT_EQ(PersonState::now(), before);
}

}  // namespace
}  // namespace velmiro::computer
