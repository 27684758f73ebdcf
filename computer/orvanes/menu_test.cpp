// Menu choice and the menu shortcut search over fake accessibility trees.
#include <gtest/gtest.h>
#include <unistd.h>

#include "computer/orvanes/menu_shortcuts.h"
#include "computer/orvanes/testing/input_fixture.h"
#include "platform/input/testing/fake_activation.h"

namespace velmiro::computer {
namespace {

using namespace testing::vocabulary;
using testing::codeOf;
using testing::InputFixture;
using Clock = std::chrono::steady_clock;

constexpr pid_t kPid = InputFixture::kPid;
constexpr std::uint32_t kWindow = InputFixture::kWindow;
constexpr Rect kFrame = InputFixture::kFrame;

// A menu item with a shortcut: a character or a key code, and modifiers
// (none leaves "AXMenuItemCmdModifiers" unreadable).
FakeElement::Ref item(const char* title, std::optional<std::string> character = {},
                      std::optional<std::int64_t> modifiers = {}, std::optional<std::int64_t> virtualKey = {}) {
  auto e = FakeElement::make("AXMenuItem", kPid)->set("AXTitle", title)->actions({"AXPress"});
  if (character) e->set("AXMenuItemCmdChar", Value(*character));
  if (modifiers) e->set("AXMenuItemCmdModifiers", Value(*modifiers));
  if (virtualKey) e->set("AXMenuItemCmdVirtualKey", Value(*virtualKey));
  return e;
}

// A menu-bar item (or a submenu item) whose menu holds these items, wrapped
// in one "AXMenu" as toolkits that pop a menu up do.
FakeElement::Ref menu(const char* title, std::vector<FakeElement::Ref> items, const char* role = "AXMenuBarItem") {
  auto wrapper = FakeElement::make("AXMenu", kPid);
  for (auto& i : items) wrapper->add(i);
  return FakeElement::make(role, kPid)->set("AXTitle", title)->actions({"AXPress"})->add(wrapper);
}

FakeElement::Ref barOf(std::vector<FakeElement::Ref> menus) {
  auto bar = FakeElement::make("AXMenuBar", kPid);
  for (auto& m : menus) bar->add(m);
  return bar;
}

std::vector<std::vector<std::string>> paths(const std::optional<std::vector<MenuShortcut>>& found) {
  std::vector<std::vector<std::string>> out;
  for (const auto& s : found.value_or(std::vector<MenuShortcut>{})) out.push_back(s.path);
  return out;
}

using Paths = std::vector<std::vector<std::string>>;

TEST(MenuShortcuts, MatchesModifiersExactlyAndTheKeyByCodeOrCharacter) {
  auto app = FakeElement::make("AXApplication", kPid);
  app->set("AXMenuBar", Value(ElementRef(barOf({menu(
                            "File", {
                                        item("Save", "s", 0),
                                        item("Save As", "S", 1),
                                        item("Print", "P"),  // no modifiers: the command key alone
                                        item("Refresh", "R", 8, 96),
                                        item("Blank", "", 0),
                                        item("Play", " ", 0),
                                        item("Tab Over", "\t", 0),
                                        item("Control Command K", "K", 4),
                                        item("Send", {}, 0, 36),
                                        item("Super S", "S", 16),
                                        item("Option Shift O", "O", 3),
                                    })}))));
  struct Case {
    std::set<std::string> modifiers;
    const char* key;
    std::uint16_t code;
    Paths expected;
  };
  const std::vector<Case> cases = {
      {{"CMD"}, "S", 1, {{"File", "Save"}}},
      {{"CMD", "SHIFT"}, "S", 1, {{"File", "Save As"}}},
      // Control is the command key here: CTRL+S presses what CMD+S does.
      {{"CTRL"}, "S", 1, {{"File", "Save"}}},
      {{"CTRL", "CMD"}, "S", 1, {{"File", "Save"}}},
      {{"CTRL", "SHIFT"}, "S", 1, {{"File", "Save As"}}},
      {{"SHIFT"}, "S", 1, {}},
      {{}, "S", 1, {}},
      {{"CMD"}, "P", 35, {{"File", "Print"}}},
      // A key code decides alone: the character "R" does not count.
      {{}, "F5", 96, {{"File", "Refresh"}}},
      {{}, "R", 15, {}},
      {{"CMD"}, "SPACE", 49, {{"File", "Play"}}},
      {{"CMD"}, "TAB", 48, {{"File", "Tab Over"}}},
      {{"CMD"}, "RETURN", 36, {{"File", "Send"}}},
      {{"CTRL"}, "K", 40, {}},
      {{"CMD"}, "F5", 96, {}},
      {{"ALT", "SHIFT"}, "O", 31, {}},
      {{"CMD", "ALT", "SHIFT"}, "O", 31, {{"File", "Option Shift O"}}},
      {{"CMD", "FN"}, "S", 1, {{"File", "Save"}}},
  };
  for (const auto& c : cases) {
    std::string name = c.key;
    for (const auto& m : c.modifiers) name += "+" + m;
    EXPECT_EQ(paths(menuShortcuts(*app, c.key, c.code, c.modifiers)), c.expected) << name;
  }
}

TEST(MenuShortcuts, WalksTwoLevelsInMenuOrderAndNeverMarksASystemItem) {
  auto deep = menu("Deeper", {item("Third Level", "D", 0)}, "AXMenuItem");
  auto recent = menu("Recent", {item("Reopen", "D", 0), deep}, "AXMenuItem");
  recent->set("AXMenuItemCmdChar", "D")->set("AXMenuItemCmdModifiers", Value(std::int64_t{0}));
  // A menu whose items are its children directly, without a wrapper.
  auto direct = FakeElement::make("AXMenuBarItem", kPid)->set("AXTitle", "View");
  direct->add(item("Duplicate View", "D", 0));
  auto app = FakeElement::make("AXApplication", kPid);
  app->set("AXMenuBar", Value(ElementRef(barOf({menu("Editor", {item("Do", "D", 0)}),
                                                  menu("File", {recent, item("Disabled D", "D", 0)->set("AXEnabled", false)}),
                                                  direct}))));
  auto found = menuShortcuts(*app, "D", 2, {"CMD"});
  EXPECT_EQ(paths(found), (Paths{{"Editor", "Do"},
                                 {"File", "Recent"},
                                 {"File", "Recent", "Reopen"},
                                 {"File", "Disabled D"},
                                 {"View", "Duplicate View"}}));
  ASSERT_EQ(found->size(), 5u);
  for (const auto& s : *found) EXPECT_FALSE(s.system) << s.path.back();
  EXPECT_FALSE((*found)[3].enabled);
  EXPECT_TRUE((*found)[0].enabled);
  EXPECT_EQ((*found)[2].element->performAction("AXPress"), AxError::success);
}

TEST(MenuShortcuts, NothingWithoutAMenuBarOrTime) {
  auto noBar = FakeElement::make("AXApplication", kPid);
  EXPECT_FALSE(menuShortcuts(*noBar, "S", 1, {"CMD"}));
  auto barWithoutChildren = FakeElement::make("AXApplication", kPid)
                                ->set("AXMenuBar", Value(ElementRef(FakeElement::make("AXMenuBar", kPid))));
  EXPECT_FALSE(menuShortcuts(*barWithoutChildren, "S", 1, {"CMD"}));

  auto unreadable = FakeElement::make("AXMenuBarItem", kPid)->failing("AXChildren", AxError::cannotComplete);
  auto app = FakeElement::make("AXApplication", kPid);
  app->set("AXMenuBar", Value(ElementRef(barOf({unreadable, menu("File", {item("Save", "S", 0)})}))));
  auto found = menuShortcuts(*app, "S", 1, {"CMD"});
  ASSERT_TRUE(found);
  EXPECT_EQ(paths(found), (Paths{{"File", "Save"}}));
  EXPECT_EQ(paths(menuShortcuts(*app, "Q", 12, {"CMD"})), Paths{});
  ASSERT_TRUE(menuShortcuts(*app, "Q", 12, {"CMD"}));

  EXPECT_FALSE(menuShortcuts(*app, "S", 1, {"CMD"}, 0));
  EXPECT_FALSE(menuShortcuts(*app, "S", 1, {"CMD"}, -1));
}

TEST(MenuShortcuts, AnItemThatDoesNotAnswerIsPassedOverWithItsSubmenu) {
  auto gone = menu("Gone", {item("Inside", "S", 0)}, "AXMenuItem");
  gone->failing("AXTitle", AxError::invalidElement);
  auto app = FakeElement::make("AXApplication", kPid);
  app->set("AXMenuBar", Value(ElementRef(barOf({menu("File", {gone, item("Save", "S", 0)})}))));
  EXPECT_EQ(paths(menuShortcuts(*app, "S", 1, {"CMD"})), (Paths{{"File", "Save"}}));
}

// Time runs in steps of 1 ms, one step per look at the clock: the first look
// takes the deadline, every later one is a check between items.
MenuClock ticking() {
  auto start = Clock::now();
  auto calls = std::make_shared<int>(0);
  return [start, calls] { return start + std::chrono::milliseconds((*calls)++); };
}

TEST(MenuShortcuts, RunningOutOfTimeKeepsWhatWasFoundOnlyWithAnEnabledMatch) {
  auto app = FakeElement::make("AXApplication", kPid);
  app->set("AXMenuBar", Value(ElementRef(barOf({menu("Edit", {item("Off", "S", 0)->set("AXEnabled", false),
                                                               item("On", "S", 0),
                                                               item("Off Again", "S", 0)->set("AXEnabled", false)})}))));
  // Checks at 1 ms (the menu), 2 ms (Off), 3 ms (On), 4 ms (Off Again), 5 ms (next menu).
  EXPECT_EQ(paths(menuShortcuts(*app, "S", 1, {"CMD"}, 0.010, ticking())),
            (Paths{{"Edit", "Off"}, {"Edit", "On"}, {"Edit", "Off Again"}}));
  EXPECT_EQ(paths(menuShortcuts(*app, "S", 1, {"CMD"}, 0.004, ticking())), (Paths{{"Edit", "Off"}, {"Edit", "On"}}));
  EXPECT_FALSE(menuShortcuts(*app, "S", 1, {"CMD"}, 0.003, ticking()));
  EXPECT_FALSE(menuShortcuts(*app, "S", 1, {"CMD"}, 0.001, ticking()));
  // A complete search returns disabled matches too.
  auto off = FakeElement::make("AXApplication", kPid);
  off->set("AXMenuBar", Value(ElementRef(barOf({menu("Edit", {item("Off", "S", 0)->set("AXEnabled", false)})}))));
  EXPECT_EQ(paths(menuShortcuts(*off, "S", 1, {"CMD"}, 0.010, ticking())), (Paths{{"Edit", "Off"}}));
}

TEST(MenuNorm, IgnoresCaseEllipsesAndBlanksAtTheEnds) {
  struct Case {
    const char* title;
    const char* normalised;
  };
  const Case cases[] = {
      {"New Window", "new window"},
      {"Save As…", "save as"},
      {"Save As...", "save as"},
      {"Open…Recent...", "openrecent"},
      {" \tPrint\u00A0 ", "print"},
      {"Two  Spaces", "two  spaces"},
      {"Line\nBreak\n", "line\nbreak\n"},
      {"\u00C9DITION", "\u00E9dition"},
      {"\u0130", "i\u0307"},
      {"....", "."},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(input::norm(c.title), c.normalised) << c.title;
}

// Over a platform that posts no events, with no focused window.
struct Fixture : InputFixture {
  FakeElement::Ref save = item("Save", "S", 0);
  FakeElement::Ref saveAs = item("Save As…", "S", 1);
  FakeElement::Ref off = item("Revert", {})->set("AXEnabled", false);
  FakeElement::Ref file = menu("File", {item("New Window", "N", 0), save, saveAs, off});

  Fixture() : InputFixture(false, false) {
    app->set("AXMenuBar", Value(ElementRef(barOf({file, menu("Edit", {item("Copy", "C", 0)})}))));
  }

  Json run(Json path, Json allowActivation = nullptr) {
    Json request{{"operation", "menu"},
                 {"expected",
                  {{"pid", kPid}, {"window_id", kWindow}, {"bounds", rectangle(kFrame)}, {"width", 800}, {"height", 500}}}};
    if (!path.is_null()) request["path"] = path;
    if (!allowActivation.is_null()) request["allow_activation"] = allowActivation;
    return InputFixture::run(request);
  }
};

TEST(MenuChoice, RefusesAPathThatIsNotOneToSixTitles) {
  Fixture f;
  const std::string message = "Give the menu path, e.g. [\"File\", \"New Window\"].";
  for (const Json& path : {Json(), Json::array(), Json("File"), Json({"File", 1}),
                           Json({"a", "b", "c", "d", "e", "f", "g"})}) {
    Json r = f.run(path);
    EXPECT_EQ(codeOf(r), "invalid_arguments") << path;
    EXPECT_EQ(r.value("error", ""), message) << path;
  }
  EXPECT_EQ(codeOf(f.run({"a", "b", "c", "d", "e", "f"})), "menu_item_not_found");
  EXPECT_TRUE(f.save->performed().empty());
}

TEST(MenuChoice, PressesTheFirstItemMatchingEachTitle) {
  Fixture f;
  Json pressed = f.run({"  file\t", "SAVE AS..."});
  EXPECT_EQ(pressed["method"], "accessibility") << pressed;
  EXPECT_EQ(pressed["dispatched"], true);
  EXPECT_FALSE(pressed.contains("pointer"));
  EXPECT_EQ(f.saveAs->performed(), std::vector<std::string>{"AXPress"});
  EXPECT_TRUE(f.save->performed().empty());

  // Two items with one title: the first in the app's order.
  auto first = item("Twin");
  auto second = item("Twin");
  f.app->set("AXMenuBar", Value(ElementRef(barOf({menu("File", {first, second})}))));
  EXPECT_EQ(codeOf(f.run({"File", "Twin"})), "none");
  EXPECT_EQ(first->performed().size(), 1u);
  EXPECT_TRUE(second->performed().empty());

  // The first menu is an ordinary one here, and a path of one title presses
  // the menu-bar item itself.
  auto top = menu("Velmiro", {item("About")});
  f.app->set("AXMenuBar", Value(ElementRef(barOf({top}))));
  EXPECT_EQ(f.run({"Velmiro"})["method"], "accessibility");
  EXPECT_EQ(top->performed().size(), 1u);
}

// The menus walked are the observed window's: a dialog's own menu bar, or
// none, never the main window's behind it.
TEST(MenuChoice, WalksTheObservedWindowsOwnMenuBarAndRefusesWhereItHasNone) {
  enum class Own { itsBar, none, notTold };
  enum class AppBar { inAnotherWindow, inTheObservedWindow };
  struct Case {
    const char* name;
    Own own;
    AppBar appBar;
    bool pressed;
  };
  const std::vector<Case> cases = {
      {"the window's own bar, the app's in another window", Own::itsBar, AppBar::inAnotherWindow, true},
      {"a window with none, the app's in another window", Own::none, AppBar::inAnotherWindow, false},
      {"a window with none, the app's in it", Own::none, AppBar::inTheObservedWindow, false},
      {"not told, the app's in another window", Own::notTold, AppBar::inAnotherWindow, false},
      {"not told, the app's in the observed window", Own::notTold, AppBar::inTheObservedWindow, true},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto mainSave = item("Save");
    auto appBar = barOf({menu("File", {mainSave})});
    auto other = FakeElement::make("AXWindow", kPid);
    appBar->set("AXParent", Value(ElementRef(c.appBar == AppBar::inAnotherWindow ? other : f.window)));
    f.app->set("AXMenuBar", Value(ElementRef(appBar)));
    auto ownSave = item("Save");
    if (c.own == Own::itsBar) f.window->set("AXMenuBar", Value(ElementRef(barOf({menu("File", {ownSave})}))));
    if (c.own == Own::none) f.window->set("AXMenuBar", Value());
    Json answer = f.run({"File", "Save"});
    if (c.pressed) {
      EXPECT_EQ(answer["method"], "accessibility") << c.name << ": " << answer;
      EXPECT_EQ((c.own == Own::itsBar ? ownSave : mainSave)->performed().size(), 1u) << c.name;
    } else {
      EXPECT_EQ(codeOf(answer), "menu_unavailable") << c.name << ": " << answer;
      EXPECT_EQ(answer["error"], "That app has no menu bar.") << c.name;
    }
    if (c.own == Own::itsBar || !c.pressed) {
      EXPECT_TRUE(mainSave->performed().empty()) << c.name;
    }
  }
}

TEST(MenuChoice, SteppingIntoAMenuOnlyThroughASingleMenuWrapper) {
  Fixture f;
  // Several children, or one that is not a menu: searched among directly.
  auto direct = FakeElement::make("AXMenuBarItem", kPid)->set("AXTitle", "View");
  auto zoom = item("Zoom");
  direct->add(zoom)->add(item("Fit"));
  auto lone = FakeElement::make("AXMenuBarItem", kPid)->set("AXTitle", "Tools");
  auto only = item("Only");
  lone->add(only);
  auto nested = menu("Recent", {item("Clear")}, "AXMenuItem");
  f.app->set("AXMenuBar", Value(ElementRef(barOf({direct, lone, menu("File", {nested})}))));
  EXPECT_EQ(codeOf(f.run({"View", "Zoom"})), "none");
  EXPECT_EQ(zoom->performed().size(), 1u);
  EXPECT_EQ(codeOf(f.run({"Tools", "Only"})), "none");
  EXPECT_EQ(codeOf(f.run({"File", "Recent", "Clear"})), "none");
  // At the menu bar a single "AXMenu" child is not stepped into.
  auto wrapped = FakeElement::make("AXMenuBar", kPid)->add(FakeElement::make("AXMenu", kPid)->add(item("Inner")));
  f.app->set("AXMenuBar", Value(ElementRef(wrapped)));
  EXPECT_EQ(codeOf(f.run({"Inner"})), "menu_item_not_found");
}

TEST(MenuChoice, TheNotFoundMessageListsAtMostFortyTitlesInSixHundredCharacters) {
  Fixture f;
  EXPECT_EQ(f.run({"File", "Open"})["error"],
            "No menu item 'Open'. Available here: New Window, Save, Save As…, Revert");
  std::vector<FakeElement::Ref> many;
  std::vector<std::string> titles;
  many.push_back(FakeElement::make("AXMenuItem", kPid));  // untitled: left out
  many.push_back(item(""));
  for (int i = 0; i < 45; ++i) {
    titles.push_back("Item " + std::to_string(i));
    many.push_back(item(titles.back().c_str()));
  }
  f.app->set("AXMenuBar", Value(ElementRef(barOf({menu("File", many)}))));
  std::string list;
  for (int i = 0; i < 40; ++i) list += (i ? ", " : "") + titles[static_cast<std::size_t>(i)];
  EXPECT_EQ(f.run({"File", "Nope"})["error"], "No menu item 'Nope'. Available here: " + list);

  std::vector<FakeElement::Ref> wide;
  std::string longTitle(30, 'w');
  for (int i = 0; i < 40; ++i) wide.push_back(item(longTitle.c_str()));
  f.app->set("AXMenuBar", Value(ElementRef(barOf({menu("File", wide)}))));
  std::string requested(70, 'r');
  std::string message = f.run({"File", requested})["error"];
  std::string prefix = "No menu item '" + std::string(60, 'r') + "'. Available here: ";
  ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
  EXPECT_EQ(message.size() - prefix.size(), 600u);

  f.app->set("AXMenuBar", Value(ElementRef(barOf({menu("File", {})}))));
  EXPECT_EQ(f.run({"File", "Any"})["error"], "No menu item 'Any'. Available here: ");
  // Sixty user-perceived characters: a letter with its combining accent is one.
  std::string accented = std::string(59, 'a') + "e\u0301zz";
  EXPECT_EQ(f.run({"File", accented})["error"],
            "No menu item '" + std::string(59, 'a') + "e\u0301'. Available here: ");
}

TEST(MenuChoice, ADisabledItemIsNamedAndNotPressed) {
  Fixture f;
  f.workspace.frontmost = kPid;
  Json refused = f.run({"file", "revert…"});
  EXPECT_EQ(codeOf(refused), "menu_unavailable");
  EXPECT_EQ(refused["error"], "file \u203A revert\u2026 in Editor is turned off right now. Nothing was pressed.");
  EXPECT_TRUE(f.off->performed().empty());

  f.workspace.frontmost = 99;
  std::string background = f.run({"File", "Revert"})["error"];
  EXPECT_EQ(background.rfind("File \u203A Revert in Editor is turned off while Editor is in the background", 0), 0u)
      << background;
  EXPECT_TRUE(background.ends_with(". Nothing was pressed.")) << background;

  std::string longTitle(70, 'x');
  f.app->set("AXMenuBar", Value(ElementRef(barOf({menu(longTitle.c_str(), {f.off})}))));
  f.workspace.frontmost = kPid;
  EXPECT_EQ(f.run({longTitle, "Revert"})["error"],
            std::string(60, 'x') + " \u203A Revert in Editor is turned off right now. Nothing was pressed.");
}

TEST(MenuChoice, ADisabledItemIsPressedBrieflyWhenAllowedOnceTheObservedWindowIsFocused) {
  constexpr std::uint32_t kPersonWindow = 300;
  constexpr pid_t kPersonPid = 77;
  Fixture f;
  platform::input::FakeActivation desktop;
  f.platform.activation = &desktop;
  desktop.current = platform::input::Front{kPersonWindow, kPersonPid};
  desktop.onScreenWindows = {kWindow};
  desktop.onFocus = [&](std::uint32_t w) {
    bool target = w == kWindow;
    desktop.current = target ? platform::input::Front{kWindow, kPid} : platform::input::Front{kPersonWindow, kPersonPid};
    f.app->set("AXFrontmost", target);
  };
  f.app->set("AXFrontmost", false);
  auto other = FakeElement::make("AXWindow", kPid)->frame({0, 0, 10, 10});
  f.app->set("AXFocusedWindow", Value(ElementRef(other)));
  f.off->actions({"AXPress"});
  auto allowed = [&](Json path) {
    Json r = f.run(std::move(path), true);
    return r;
  };
  // Another window of the app has the focus and keeps it.
  Json elsewhere = allowed({"File", "Revert"});
  EXPECT_EQ(codeOf(elsewhere), "target_not_focused") << elsewhere;
  EXPECT_EQ(elsewhere["error"],
            "File \u203A Revert would act on another window of this app. Click in the observed window first.");
  EXPECT_TRUE(f.off->performed().empty());

  f.app->set("AXFocusedWindow", Value(ElementRef(f.window)));
  Json pressed = allowed({"File", "Revert"});
  EXPECT_EQ(pressed["method"], "brief_activation") << pressed;
  EXPECT_EQ(pressed["activation"]["restored"], true) << pressed;
  EXPECT_EQ(f.off->performed(), std::vector<std::string>{"AXPress"});
  EXPECT_EQ(desktop.current, (platform::input::Front{kPersonWindow, kPersonPid}));

  // "allow_activation" only as the boolean true.
  Json asText = f.run({"File", "Revert"}, Json("true"));
  EXPECT_EQ(codeOf(asText), "menu_unavailable") << asText;
}

TEST(MenuChoice, UnreadableEnabledStateIsPressedAndARefusedPressIsReported) {
  Fixture f;
  f.save->failing("AXEnabled", AxError::cannotComplete);
  EXPECT_EQ(codeOf(f.run({"File", "Save"})), "none");
  EXPECT_EQ(f.save->performed().size(), 1u);

  auto stuck = FakeElement::make("AXMenuItem", kPid)->set("AXTitle", "Stuck");
  f.app->set("AXMenuBar", Value(ElementRef(barOf({menu("File", {stuck})}))));
  Json refused = f.run({"File", "Stuck"});
  EXPECT_EQ(codeOf(refused), "menu_unavailable");
  EXPECT_EQ(refused["error"], "That menu item could not be pressed. It may be disabled.");

  f.app->set("AXMenuBar", Value());
  Json none = f.run({"File"});
  EXPECT_EQ(codeOf(none), "menu_unavailable");
  EXPECT_EQ(none["error"], "That app has no menu bar.");
}

}  // namespace
}  // namespace velmiro::computer
