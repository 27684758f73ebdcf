// Actions invoked without waiting on the app's own loop, the connection they
// went over kept by a hold, and grabs of the person's input they took ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "computer/orvanes/action_hold.h"
#include "computer/orvanes/testing/input_fixture.h"

namespace velmiro::computer {
namespace {

using testing::codeOf;
using testing::InputFixture;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct RecordingHold final : ActionHold {
  struct Held {
    pid_t app;
    std::vector<std::uint32_t> before;
  };
  std::vector<Held> held;
  bool hold(int connection, pid_t app, const std::vector<std::uint32_t>& windowsBefore) override {
    close(connection);
    held.push_back({app, windowsBefore});
    return true;
  }
};

// A window with a button, and a menu bar with File › Save As…
struct Fixture : InputFixture {
  Ref button = add(make("AXButton")->frame({200, 100, 80, 24})->set("AXTitle", "Save As")->actions({"AXPress"}));
  Ref item = make("AXMenuItem")->set("AXTitle", "Save As…")->actions({"AXPress"});
  RecordingHold hold;
  Fixture() {
    auto menu = make("AXMenu")->add(item);
    auto file = make("AXMenuBarItem")->set("AXTitle", "File")->actions({"AXPress"})->add(menu);
    app->set("AXMenuBar", ref(make("AXMenuBar")->add(file)));
    platform.actionHold = &hold;
  }
};

TEST(ActionInvoke, AnActionTheAppHasNotAnsweredIsInvokedNeverRefusedNorPressedAgainByEvents) {
  struct Case {
    const char* what;
    bool answers;
    Json request;
  };
  const std::vector<Case> cases = {
      {"menu item, answered", true, {{"operation", "menu"}, {"path", {"File", "Save As"}}}},
      {"menu item, a modal loop before the answer", false, {{"operation", "menu"}, {"path", {"File", "Save As"}}}},
      {"button, answered", true, {{"operation", "click"}, {"element", 0}}},
      {"button, a modal loop before the answer", false, {{"operation", "click"}, {"element", 0}}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.button->answersActions = c.answers;
    f.item->answersActions = c.answers;
    Json result = f.run(c.request);
    ASSERT_EQ(codeOf(result), "none") << c.what << ": " << result;
    EXPECT_EQ(result["method"], "accessibility") << c.what;
    EXPECT_EQ(result.contains("action"), !c.answers) << c.what << ": " << result;
    if (!c.answers) {
      EXPECT_EQ(result["action"], "invoked") << c.what;
    }
    // One press, by the accessibility action alone: no second one by events.
    EXPECT_EQ(f.button->performed().size() + f.item->performed().size(), 1u) << c.what;
    EXPECT_TRUE(f.poster.posted().empty()) << c.what;
  }
}

TEST(ActionInvoke, AConnectionTheAppMayStillActOnGoesToTheHoldWithTheWindowsBeforeTheAction) {
  Fixture f;
  f.button->heldConnection = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(f.button->heldConnection, 0);
  Json result = f.run({{"operation", "click"}, {"element", 0}});
  ASSERT_EQ(codeOf(result), "none") << result;
  ASSERT_EQ(f.hold.held.size(), 1u);
  EXPECT_EQ(f.hold.held[0].app, InputFixture::kPid);
  EXPECT_EQ(f.hold.held[0].before, std::vector<std::uint32_t>{InputFixture::kWindow});

  Fixture answeredAlone;
  answeredAlone.run({{"operation", "click"}, {"element", 0}});
  EXPECT_TRUE(answeredAlone.hold.held.empty()) << "no connection left to hold";
}

TEST(ActionInvoke, AGrabTheActionTookIsEndedAndTheAnswerSaysSo) {
  // A drop-down closes its list on its own action again; another element's
  // list or menu on Escape. Where keys reach only the focused window (the
  // person's), no Escape is sent: a toggle the action turned on (a GTK 4
  // drop-down's own button) is turned off again, and nothing else is tried.
  struct Case {
    const char* role;
    bool focusOnly;
    bool pressedWhileOpen;
    bool closes;
    bool escape;
    std::size_t presses;
  };
  for (const auto& c : std::vector<Case>{{"AXPopUpButton", false, false, true, false, 2},
                                         {"AXButton", false, false, true, true, 1},
                                         {"AXButton", false, false, false, true, 1},
                                         {"AXButton", true, true, true, false, 2},
                                         {"AXButton", true, false, false, false, 1}}) {
    std::string what = std::string(c.role) + (c.focusOnly ? " (keys to the focused window only)" : "") +
                       (c.pressedWhileOpen ? ", pressed while open" : "");
    Fixture f;
    f.poster.focusOnly = c.focusOnly;
    auto control = f.add(InputFixture::make(c.role)->frame({300, 100, 80, 24})->actions({"AXPress"}));
    control->toolkitOfApp = platform::accessibility::Toolkit{"Qt", "5.15"};
    f.input.grabbed = [&] {
      auto escapes = std::count(f.poster.log.begin(), f.poster.log.end(), "ESCAPE down");
      bool ended = c.closes && (control->performed().size() >= 2 || escapes > 0);
      bool open = !control->performed().empty() && !ended;
      control->set("AXPressed", c.pressedWhileOpen && open);
      return open;
    };
    Json result = f.run({{"operation", "click"}, {"element", f.indexOf(control)}});
    ASSERT_EQ(codeOf(result), "none") << what << ": " << result;
    EXPECT_EQ(result["popup_closed"], c.closes) << what << ": " << result;
    bool escaped = std::find(f.poster.log.begin(), f.poster.log.end(), "ESCAPE down") != f.poster.log.end();
    EXPECT_EQ(escaped, c.escape) << what << ": " << ::testing::PrintToString(f.poster.log);
    EXPECT_EQ(control->performed().size(), c.presses) << what;
  }

  // An action the app has not answered gets nothing after it, Escape
  // included.
  Fixture unanswered;
  unanswered.button->answersActions = false;
  unanswered.input.grabbed = [&] { return !unanswered.button->performed().empty(); };
  Json stillOpen = unanswered.run({{"operation", "click"}, {"element", 0}});
  EXPECT_EQ(stillOpen["popup_closed"], false) << stillOpen;
  EXPECT_TRUE(unanswered.poster.posted().empty());

  Fixture held;
  held.input.grabbed = [] { return true; };  // held before the action: not the action's
  Json result = held.run({{"operation", "click"}, {"element", 0}});
  EXPECT_FALSE(result.contains("popup_closed")) << result;
}

TEST(ActionInvoke, AGtk3DropDownIsNotOpenedAndNamesItsItems) {
  Fixture f;
  auto list = InputFixture::make("AXMenu");
  for (const char* name : {"Unix/Linux", "Windows"}) list->add(InputFixture::make("AXMenuItem")->set("AXTitle", name));
  auto dropDown = f.add(InputFixture::make("AXPopUpButton")->frame({300, 100, 80, 24})->actions({"AXPress"})->add(list));
  dropDown->toolkitOfApp = platform::accessibility::Toolkit{"gtk", "3.24.38"};
  Json result = f.run({{"operation", "click"}, {"element", f.indexOf(dropDown)}});
  EXPECT_EQ(codeOf(result), "invalid_arguments");
  EXPECT_NE(result["error"].get<std::string>().find("set_text and the item's name: Unix/Linux, Windows."),
            std::string::npos)
      << result;
  EXPECT_TRUE(dropDown->performed().empty());
  EXPECT_TRUE(f.poster.posted().empty());
}

TEST(ActionHold, LastsWhileTheWindowsTheActionOpenedAreOpen) {
  auto start = Clock::now();
  struct Step {
    std::chrono::milliseconds at;
    bool newWindow;
    bool running;
    bool over;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"no window opened", {{100ms, false, true, false}, {2900ms, false, true, false}, {3000ms, false, true, true}}},
      {"a dialog open for a minute",
       {{200ms, true, true, false}, {60000ms, true, true, false}, {60900ms, false, true, false},
        {61000ms, false, true, true}}},
      {"the app ended", {{200ms, true, true, false}, {300ms, false, false, true}}},
  };
  for (const auto& c : cases) {
    HoldLook look{start, std::nullopt};
    for (const auto& s : c.steps) {
      EXPECT_EQ(holdOver(look, start + s.at, s.newWindow, s.running), s.over) << c.what << " at " << s.at.count();
    }
  }
}

TEST(ActionHold, TheWindowsTravelAsText) {
  EXPECT_EQ(windowsFromText(windowsText({4194311, 7})), (std::set<std::uint32_t>{7, 4194311}));
  for (const char* bad : {"", "{}", "[-1]", "[1.5]", "[\"7\"]", "[4294967296]"}) {
    EXPECT_FALSE(windowsFromText(bad)) << bad;
  }
}

}  // namespace
}  // namespace velmiro::computer
