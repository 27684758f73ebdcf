// Menus of real apps on the desktop of scripts/with-desktop.sh: the GTK 4 test
// app through the menu model it exports, Mousepad (GTK 3) and FeatherPad (Qt)
// through their AT-SPI menu bars. Requests run the real executable; each also
// checks that the person's pointer, active window and stacking order are as
// they were.
#include <gtest/gtest.h>

#include <chrono>

#include "computer/orvanes/menu_shortcuts.h"
#include "computer/orvanes/testing/input_desktop.h"
#include "computer/orvanes/testing/refusals.h"

namespace velmiro::computer {
namespace {

using testing::DesktopApp;
using testing::PersonState;
using testing::request;
using testing::waitFor;

// The app's menu bar, once the app shows one with menus.
ax::ElementRef menuBarOf(ax::Accessibility& accessibility, pid_t pid) {
  ax::ElementRef bar;
  waitFor([&] {
    auto app = accessibility.applicationElement(pid);
    bar = axElement(*app, "AXMenuBar");
    return bar && !axElements(*bar, "AXChildren").value_or(std::vector<ax::ElementRef>{}).empty();
  });
  return bar;
}

// The search as press_key runs it, with the paths and enabled states found.
std::vector<std::pair<std::vector<std::string>, bool>> shortcuts(pid_t pid, const std::string& key,
                                                                 std::uint16_t code,
                                                                 std::set<std::string> modifiers) {
  auto accessibility = ax::makeSystemAccessibility();
  auto app = accessibility->applicationElement(pid);
  auto found = menuShortcuts(*app, key, code, modifiers);
  std::vector<std::pair<std::vector<std::string>, bool>> out;
  for (const auto& s : found.value_or(std::vector<MenuShortcut>{})) out.emplace_back(s.path, s.enabled);
  return out;
}

using Paths = std::vector<std::pair<std::vector<std::string>, bool>>;

// The app's name, once it is the frontmost app; "" when it does not become it.
std::string nameInFront(pid_t pid) {
  auto workspace = platform::workspace::makeX11Workspace();
  if (!waitFor([&] { return workspace->frontmostApplication() == std::optional<pid_t>(pid); })) return "";
  for (const auto& a : workspace->runningApplications()) {
    if (a.pid == pid) return a.localizedName.value_or("");
  }
  return "";
}

// A real app whose window was observed and whose menu bar shows its menus.
class MenuDesktop : public testing::DesktopTest {
 protected:
  void start(std::vector<std::string> argv) {
    app.emplace(std::move(argv));
    expected = testing::observeWindow(app->pid());
    ASSERT_FALSE(expected.is_null());
    auto accessibility = ax::makeSystemAccessibility();
    ASSERT_TRUE(menuBarOf(*accessibility, app->pid()));
  }

  // The answer to a request on the window: the menu item at `path`, or other
  // `fields`.
  Json menu(Json path) { return request({{"operation", "menu"}, {"path", std::move(path)}, {"expected", expected}}); }
  Json ask(Json fields) {
    fields["expected"] = expected;
    return request(fields);
  }

  std::optional<DesktopApp> app;
  Json expected;
};

TEST_F(MenuDesktop, ChoosesAnExportedActionOfTheGtk4TestAppAndRefusesItsDisabledItem) {
  ASSERT_NO_FATAL_FAILURE(start({testing::testAppPath()}));

  auto before = PersonState::now();
  Json answer = menu({"file", "Save…"});
  ASSERT_TRUE(answer["success"]) << answer;
  EXPECT_EQ(answer["result"]["method"], "accessibility");
  EXPECT_FALSE(answer["result"].contains("pointer"));
  EXPECT_TRUE(waitFor([&] { return app->output().find("action save") != std::string::npos; })) << app->output();

  // The window manager gave the new window the focus: the item is turned off
  // with the app in front.
  std::string name = nameInFront(app->pid());
  ASSERT_FALSE(name.empty());
  Json refused = menu({"File", "Unavailable"});
  EXPECT_EQ(refused["error_type"], "menu_unavailable") << refused;
  EXPECT_EQ(refused["error"], "File \u203A Unavailable in " + name + " is turned off right now. Nothing was pressed.");
  EXPECT_EQ(refused["dispatched"], false);
  EXPECT_EQ(app->output().find("action unavailable"), std::string::npos);

  Json missing = menu({"Edit", "Nothing"});
  EXPECT_EQ(missing["error"], "No menu item 'Nothing'. Available here: Copy, Paste") << missing;
  EXPECT_EQ(PersonState::now(), before);

  // The model's accelerator: Control+S is Save, asked for as CMD or as CTRL.
  EXPECT_EQ(shortcuts(app->pid(), "S", 1, {"CMD"}), (Paths{{{"File", "Save"}, true}}));
  EXPECT_EQ(shortcuts(app->pid(), "S", 1, {"CTRL"}), (Paths{{{"File", "Save"}, true}}));
  EXPECT_EQ(shortcuts(app->pid(), "S", 1, {"CMD", "SHIFT"}), Paths{});
}

TEST_F(MenuDesktop, ReadsAndPressesMousepadMenus) {
  ASSERT_NO_FATAL_FAILURE(start({"mousepad", "--disable-server"}));
  auto before = PersonState::now();

  Json top = menu({"Nope"});
  EXPECT_EQ(top["error_type"], "menu_item_not_found") << top;
  EXPECT_EQ(top["error"], "No menu item 'Nope'. Available here: File, Edit, Search, View, Document, Help");
  Json inner = menu({"Edit", "Nope"});
  std::string list = inner.value("error", "");
  EXPECT_EQ(list.rfind("No menu item 'Nope'. Available here: Undo, Redo, Cut, Copy, Paste, Paste Special, ", 0), 0u)
      << list;

  // An item that opens no window and changes no setting, pressed through its
  // action (Mousepad turns it on while its window is active, as it is now).
  Json all = menu({"Edit", "Select All"});
  ASSERT_TRUE(all["success"]) << all;
  EXPECT_EQ(all["result"]["method"], "accessibility");
  EXPECT_EQ(PersonState::now(), before);

  auto started = std::chrono::steady_clock::now();
  auto save = shortcuts(app->pid(), "S", 1, {"CMD"});
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(save.empty());
  EXPECT_EQ(save[0], (std::pair<std::vector<std::string>, bool>{{"File", "Save"}, true}));
  EXPECT_LT(took, std::chrono::milliseconds(500)) << "the search ran out of time";
  // Named keys by their codes, a submenu's item, modifiers that must all agree.
  EXPECT_EQ(shortcuts(app->pid(), "S", 1, {"CTRL", "SHIFT"}), (Paths{{{"File", "Save As..."}, true}}));
  EXPECT_EQ(shortcuts(app->pid(), "UP", 126, {"ALT"}), (Paths{{{"Edit", "Move", "Line Up"}, true}}));
  EXPECT_EQ(shortcuts(app->pid(), "F11", 103, {}), (Paths{{{"View", "Fullscreen"}, true}}));
  EXPECT_EQ(shortcuts(app->pid(), "UP", 126, {"CMD"}), Paths{});
}

TEST_F(MenuDesktop, ReadsFeatherPadMenus) {
  ASSERT_NO_FATAL_FAILURE(start({"featherpad", "--standalone"}));
  auto before = PersonState::now();

  Json top = menu({"Nope"});
  EXPECT_EQ(top["error_type"], "menu_item_not_found") << top;
  EXPECT_EQ(top["error"].get<std::string>().rfind("No menu item 'Nope'. Available here: File, Edit, Options, ", 0), 0u)
      << top;
  // Copy is turned off with nothing selected.
  std::string name = nameInFront(app->pid());
  ASSERT_FALSE(name.empty());
  Json copy = menu({"Edit", "Copy"});
  EXPECT_EQ(copy["error_type"], "menu_unavailable") << copy;
  EXPECT_EQ(copy["error"], "Edit \u203A Copy in " + name + " is turned off right now. Nothing was pressed.");
  Json all = menu({"Edit", "Select All"});
  ASSERT_TRUE(all["success"]) << all;
  EXPECT_EQ(all["result"]["method"], "accessibility");
  EXPECT_EQ(PersonState::now(), before);

  EXPECT_EQ(shortcuts(app->pid(), "A", 0, {"CMD"}), (Paths{{{"Edit", "Select All"}, true}}));
  EXPECT_EQ(shortcuts(app->pid(), "C", 8, {"CMD"}), (Paths{{{"Edit", "Copy"}, false}}));
  EXPECT_EQ(shortcuts(app->pid(), "N", 45, {"CTRL"}), (Paths{{{"File", "New"}, true}}));
}

TEST_F(MenuDesktop, PressKeyNamesFeatherPadsMenuItemOrRefusesATurnedOffOne) {
  ASSERT_NO_FATAL_FAILURE(start({"featherpad", "--standalone"}));
  std::string name = nameInFront(app->pid());
  ASSERT_FALSE(name.empty());
  // The person's own app comes in front; FeatherPad stays behind it.
  DesktopApp person({testing::testAppPath()});
  ASSERT_FALSE(nameInFront(person.pid()).empty());
  auto before = PersonState::now();

  // Nothing is selected, so Copy is turned off: refused, no key sent.
  Json copy = ask({{"operation", "press_key"}, {"keys", {"CMD", "C"}}});
  EXPECT_EQ(copy["error_type"], "shortcut_unavailable") << copy;
  EXPECT_EQ(copy["dispatched"], false);
  EXPECT_EQ(copy["error"], "CMD+C is " + name + "'s Edit \u203A Copy, which is turned off while " + name +
                               " is in the background. Ask the person to bring " + name +
                               " to the front first, or to do this themselves. Nothing was sent.");

  // Qt keeps Select All on in the background, but fires the shortcuts of its
  // menus only in its active window: the keys are typed while FeatherPad is
  // the active app for a split second, when the request allows it, and
  // refused before anything is sent when it does not.
  Json refused = ask({{"operation", "press_key"}, {"keys", {"CMD", "A"}}});
  EXPECT_EQ(refused["error_type"], "native_control_failed") << refused;
  EXPECT_EQ(refused["error"], testing::kNeedsActivation);
  Json all = ask({{"operation", "press_key"}, {"keys", {"CMD", "A"}}, {"allow_activation", true}});
  ASSERT_TRUE(all["success"]) << all;
  EXPECT_EQ(all["result"]["shortcut"], Json({"Edit", "Select All"}));
  EXPECT_EQ(all["result"]["method"], "brief_activation");
  EXPECT_EQ(all["result"]["activation"]["restored"], true);
  EXPECT_EQ(PersonState::now(), before);
}

}  // namespace
}  // namespace velmiro::computer
