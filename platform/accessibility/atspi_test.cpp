// The role table and the pairing of accessibility windows with X client windows.
#include <atspi/atspi-constants.h>
#include <gtest/gtest.h>

#include <set>

#include "platform/accessibility/atspi_focus.h"
#include "platform/accessibility/atspi_roles.h"
#include "platform/accessibility/atspi_windows.h"

namespace velmiro::platform::accessibility::atspi {
namespace {

TEST(AtspiRoles, MapsTheTableAndNamesTheRest) {
  struct Case {
    int role;
    RoleContext context;
    const char* expected;
  };
  const Case cases[] = {
      {ATSPI_ROLE_PUSH_BUTTON, {}, "AXButton"},
      {ATSPI_ROLE_PUSH_BUTTON_MENU, {}, "AXMenuButton"},
      {ATSPI_ROLE_TOGGLE_BUTTON, {}, "AXCheckBox"},
      {ATSPI_ROLE_CHECK_BOX, {}, "AXCheckBox"},
      {ATSPI_ROLE_ENTRY, {}, "AXTextField"},
      {ATSPI_ROLE_TEXT, {}, "AXTextField"},
      {ATSPI_ROLE_TEXT, {.multiLine = true}, "AXTextArea"},
      {ATSPI_ROLE_PASSWORD_TEXT, {}, "AXSecureTextField"},
      {ATSPI_ROLE_COMBO_BOX, {.editableTextChild = true}, "AXComboBox"},
      {ATSPI_ROLE_COMBO_BOX, {}, "AXPopUpButton"},
      {ATSPI_ROLE_SPIN_BUTTON, {}, "AXIncrementor"},
      {ATSPI_ROLE_MENU, {.inMenuBar = true}, "AXMenuBarItem"},
      {ATSPI_ROLE_MENU, {}, "AXMenuItem"},
      {ATSPI_ROLE_RADIO_MENU_ITEM, {}, "AXMenuItem"},
      {ATSPI_ROLE_POPUP_MENU, {}, "AXMenu"},
      {ATSPI_ROLE_LIST_ITEM, {}, "AXRow"},
      {ATSPI_ROLE_TREE_ITEM, {}, "AXOutlineRow"},
      {ATSPI_ROLE_PAGE_TAB_LIST, {}, "AXTabGroup"},
      {ATSPI_ROLE_SCROLL_BAR, {}, "AXScrollBar"},
      {ATSPI_ROLE_FILE_CHOOSER, {}, "AXWindow"},
      {ATSPI_ROLE_STATIC, {}, "AXStaticText"},
      {ATSPI_ROLE_ICON, {}, "AXImage"},
      {ATSPI_ROLE_APPLICATION, {}, "AXApplication"},
      {ATSPI_ROLE_PANEL, {}, "AXPanel"},
      {ATSPI_ROLE_TABLE_COLUMN_HEADER, {}, "AXTableColumnHeader"},
      {9999, {}, "AXUnknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(axRole(c.role, c.context), c.expected) << c.role;
}

TEST(AtspiRoles, OnlyRolesThatMayBeActedOnGiveActionableNames) {
  const std::set<std::string> actionable = {
      "AXButton",      "AXTextField",   "AXTextArea",   "AXLink",        "AXCheckBox",
      "AXRadioButton", "AXMenuItem",    "AXMenuButton", "AXPopUpButton", "AXComboBox",
      "AXRow",         "AXCell",        "AXTab",        "AXTabGroup",    "AXSearchField",
      "AXSlider",      "AXDisclosureTriangle",          "AXOutlineRow",  "AXSegment",
      "AXIncrementor", "AXSecureTextField", "AXSheet"};
  for (int role = 0; role < ATSPI_ROLE_LAST_DEFINED; ++role) {
    for (RoleContext context : {RoleContext{}, RoleContext{true, true, true}}) {
      std::string name = axRole(role, context);
      if (actionable.count(name)) {
        EXPECT_TRUE(mayBeActionable(role)) << role << " " << name;
      }
      EXPECT_NE(name, "AXSearchField");
      EXPECT_NE(name, "AXSheet");
    }
  }
}

TEST(AtspiWindows, MatchesByTitleAndGeometry) {
  // Mousepad under openbox: GTK 3 reports the manager's frame around its client.
  ClientWindow mousepad{1, "Untitled", {640, 503, 640, 480}, Insets{1, 1, 20, 5}, {}};
  ClientWindow other{2, "Untitled", {0, 0, 300, 200}, Insets{1, 1, 20, 5}, {}};
  EXPECT_EQ(matchClientWindow({other, mousepad}, "Untitled", {639, 483, 642, 505}, false), 1u);
  // Qt reports the client rectangle, within 2 points.
  EXPECT_EQ(matchClientWindow({other, mousepad}, "Untitled", {641, 504, 641, 479}, false), 1u);
  EXPECT_EQ(matchClientWindow({other, mousepad}, "Untitled", {642, 503, 640, 480}, false), std::nullopt);
  EXPECT_EQ(matchClientWindow({other, mousepad}, "Other title", {640, 503, 640, 480}, false), std::nullopt);
  // Two windows that agree: neither is known to be the one.
  ClientWindow twin = mousepad;
  twin.id = 3;
  EXPECT_EQ(matchClientWindow({mousepad, twin}, "Untitled", {640, 503, 640, 480}, false), std::nullopt);

  // GTK 4 knows only its size: the client exceeds it by the decoration margin.
  ClientWindow factory{4, "Widget Factory", {0, 202, 1676, 878}, {}, {}};
  EXPECT_EQ(matchClientWindow({factory}, "Widget Factory", {0, 0, 1666, 868}, true), 0u);
  EXPECT_EQ(matchClientWindow({factory}, "Widget Factory", {0, 0, 1700, 868}, true), std::nullopt);
  ClientWindow shadowed{5, "Widget Factory", {0, 202, 1676, 878}, {}, Insets{4, 6, 3, 7}};
  EXPECT_EQ(matchClientWindow({shadowed}, "Widget Factory", {0, 0, 1666, 868}, true), 0u);
  EXPECT_EQ(matchClientWindow({shadowed}, "Widget Factory", {0, 0, 1670, 868}, true), std::nullopt);
}

TEST(AtspiWindows, Gtk4OriginIsTheClientOriginPlusTheMargin) {
  // Checked on the widget factory: a combo box at (10, 56) of its window drew at
  // (15, 263) of the root.
  ClientWindow factory{4, "Widget Factory", {0, 202, 1676, 878}, {}, {}};
  Point origin = gtk4Origin(factory, {1666, 868});
  EXPECT_EQ((Point{origin.x + 10, origin.y + 56}), (Point{15, 263}));
  ClientWindow shadowed{5, "Widget Factory", {100, 50, 1676, 878}, {}, Insets{4, 6, 3, 7}};
  EXPECT_EQ(gtk4Origin(shadowed, {1666, 868}), (Point{104, 53}));
}

TEST(AtspiFocus, TheActiveWindowElseTheAppsTopmostIsFocused) {
  struct Case {
    const char* what;
    std::vector<std::optional<std::uint32_t>> windows;
    std::optional<std::uint32_t> active;
    std::vector<std::uint32_t> stacking;  // bottom to top
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {"the active window wins over a higher one of the app", {10, 11}, 10, {10, 99, 11}, 0u},
      {"another app active: the app's topmost", {10, 11, 12}, 99, {11, 12, 10, 99}, 0u},
      {"no active window", {10, 11}, std::nullopt, {10, 11}, 1u},
      {"a window without a number is skipped", {std::nullopt, 11}, 99, {11, 99}, 1u},
      {"no window of the app is stacked", {10}, 99, {98, 99}, std::nullopt},
      {"no windows", {}, 99, {99}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(focusedAmong(c.windows, c.active, c.stacking), c.expected) << c.what;
}

}  // namespace
}  // namespace velmiro::platform::accessibility::atspi
