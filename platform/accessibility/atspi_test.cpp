// The role table and the pairing of accessibility windows with X client windows.
#include <atspi/atspi-constants.h>
#include <gtest/gtest.h>

#include <set>

#include "platform/accessibility/atspi_focus.h"
#include "platform/accessibility/atspi_internal.h"
#include "platform/accessibility/atspi_roles.h"
#include "platform/accessibility/atspi_titles.h"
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
      {ATSPI_ROLE_FRAME, {}, "AXWindow"},
      {ATSPI_ROLE_FRAME, {.topLevel = false}, "AXGroup"},
      {ATSPI_ROLE_FRAME, {.topLevel = false, .named = true}, "AXStaticText"},
      {ATSPI_ROLE_PARAGRAPH, {.editable = true}, "AXTextArea"},
      {ATSPI_ROLE_PARAGRAPH, {}, "AXParagraph"},
      {ATSPI_ROLE_RADIO_BUTTON, {}, "AXRadioButton"},
      {ATSPI_ROLE_LABEL, {}, "AXStaticText"},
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
      "AXIncrementor", "AXSecureTextField", "AXSheet",  "AXStaticText"};
  for (int role = 0; role < ATSPI_ROLE_LAST_DEFINED; ++role) {
    for (RoleContext context : {RoleContext{}, RoleContext{true, true, true, true, false, true},
                                RoleContext{.topLevel = false}}) {
      std::string name = axRole(role, context);
      if (actionable.count(name)) {
        EXPECT_TRUE(mayBeActionable(role)) << role << " " << name;
      }
      EXPECT_NE(name, "AXSearchField");
      EXPECT_NE(name, "AXSheet");
    }
  }
}

// An action is known by the name GetName gives (lower case), whatever the
// toolkit: GTK's "click", Qt's "Press" and "Toggle", LibreOffice's "press",
// Firefox's "check" and "jump".
TEST(AtspiRoles, ActionsAreKnownByTheirVerbs) {
  struct Case {
    const char* name;
    int role;
    ActionVerb verb;
  } cases[] = {
      {"click", ATSPI_ROLE_PUSH_BUTTON, ActionVerb::press},
      {"press", ATSPI_ROLE_TOGGLE_BUTTON, ActionVerb::press},
      {"toggle", ATSPI_ROLE_CHECK_BOX, ActionVerb::press},
      {"check", ATSPI_ROLE_CHECK_BOX, ActionVerb::press},
      {"uncheck", ATSPI_ROLE_CHECK_BOX, ActionVerb::press},
      {"cycle", ATSPI_ROLE_CHECK_BOX, ActionVerb::press},
      {"jump", ATSPI_ROLE_LINK, ActionVerb::press},
      {"switch", ATSPI_ROLE_PAGE_TAB, ActionVerb::press},
      {"select", ATSPI_ROLE_RADIO_BUTTON, ActionVerb::press},
      {"select", ATSPI_ROLE_PAGE_TAB, ActionVerb::press},
      {"select", ATSPI_ROLE_LIST_ITEM, ActionVerb::none},
      {"activate", ATSPI_ROLE_ENTRY, ActionVerb::activate},
      {"showmenu", ATSPI_ROLE_PUSH_BUTTON_MENU, ActionVerb::showMenu},
      {"menu.popup", ATSPI_ROLE_PUSH_BUTTON, ActionVerb::showMenu},
      {"setfocus", ATSPI_ROLE_TEXT, ActionVerb::focus},
      // What opens or closes a list, and what a scroll bar does, are no press.
      {"open", ATSPI_ROLE_COMBO_BOX, ActionVerb::none},
      {"expand or contract", ATSPI_ROLE_TABLE_CELL, ActionVerb::none},
      {"decrementline", ATSPI_ROLE_SCROLL_BAR, ActionVerb::none},
      {"", ATSPI_ROLE_PUSH_BUTTON, ActionVerb::none},
      {";;", ATSPI_ROLE_PUSH_BUTTON, ActionVerb::none},
  };
  for (const auto& c : cases) EXPECT_EQ(actionVerb(c.name, c.role), c.verb) << c.name << " " << c.role;
}

TEST(AtspiWindows, PairsTopLevelObjectsWithClientsByGeometryThenTitleThenActiveState) {
  using Pairs = std::vector<std::optional<std::size_t>>;
  // Mousepad under openbox: GTK 3 reports the manager's frame around its client.
  ClientWindow mousepad{1, "Untitled", {640, 503, 640, 480}, Insets{1, 1, 20, 5}, {}};
  ClientWindow other{2, "Untitled", {0, 0, 300, 200}, Insets{1, 1, 20, 5}, {}};
  auto object = [](std::string name, Rect extents, bool active = false, bool shown = true) {
    return TopLevelObject{std::move(name), extents, active, shown};
  };
  struct Case {
    const char* what;
    std::vector<TopLevelObject> objects;
    std::vector<ClientWindow> clients;
    bool gtk4;
    Pairs expected;
  };
  ClientWindow twin = mousepad;
  twin.id = 3;
  ClientWindow activeTwin = twin;
  activeTwin.active = true;
  ClientWindow retitled = mousepad;
  retitled.title = "gtk3-widget-factory";
  // GTK 4 knows only its size: the client exceeds it by the decoration margin.
  ClientWindow editor{4, "Draft - Text Editor", {610, 280, 700, 520}, {}, {}};
  ClientWindow saveAs{5, "Save As", {553, 338, 815, 419}, {}, {}};
  ClientWindow secondEditor{6, "Notes - Text Editor", {0, 0, 700, 520}, {}, {}};
  ClientWindow shadowed{7, "Widget Factory", {0, 202, 1676, 878}, {}, Insets{4, 6, 3, 7}};
  // Two windows of one Wayland app as sway frames them; GTK 3's extents
  // include its client-side shadows.
  ClientWindow swayMain{8, "Widget Factory", {50, 80, 1180, 700}, {}, {}, false, false, true};
  ClientWindow swayDialog{9, "About", {300, 200, 400, 300}, {}, {}, false, false, true};
  // KWrite and its Save dialog on GNOME: Qt draws its own title bar and
  // borders inside mutter's frame.
  ClientWindow kwriteMain{10, "Untitled  \u2014 KWrite", {380, 154, 1158, 681}, {}, {}, false, false, true};
  ClientWindow kwriteSave{11, "Save File \u2014 KWrite", {0, 32, 638, 445}, {}, {}, false, false, true};
  ClientWindow kwriteMainSmall = kwriteMain;
  kwriteMainSmall.client = {380, 154, 638, 445};
  const Case cases[] = {
      {"Wayland: extents larger by the shadows pair with the frame",
       {object("Widget Factory", {0, 0, 1232, 746}), object("About", {0, 0, 452, 346})}, {swayMain, swayDialog},
       true, {0u, 1u}},
      {"Wayland: wider but lower than the frame agrees with none", {object("Widget Factory", {0, 0, 1200, 600})},
       {swayMain, swayDialog}, true, {std::nullopt}},
      {"GNOME: Qt's windows inside their own title bars, titled with the app's name by the compositor",
       {object("Untitled ", {0, 0, 1152, 648}), object("Save File", {0, 0, 632, 412}, true)},
       {kwriteMain, kwriteSave}, true, {0u, 1u}},
      {"GNOME: Qt's windows of one size, told apart by the start of their titles",
       {object("Save File", {0, 0, 632, 412}), object("Untitled ", {0, 0, 632, 412})},
       {kwriteMainSmall, kwriteSave}, true, {1u, 0u}},
      {"the manager's frame", {object("Untitled", {639, 483, 642, 505})}, {other, mousepad}, false, {1u}},
      {"the client rectangle within 2 points", {object("Untitled", {641, 504, 641, 479})}, {other, mousepad}, false,
       {1u}},
      {"2 points off agrees with no client", {object("Untitled", {642, 503, 640, 480})}, {other, mousepad}, false,
       {std::nullopt}},
      {"an empty name still pairs by geometry", {object("", {640, 503, 640, 480})}, {retitled, other}, false, {0u}},
      {"geometry first: a same title elsewhere does not pair", {object("Untitled", {5, 5, 50, 50})}, {other, mousepad},
       false, {std::nullopt}},
      {"twins: neither is known to be it", {object("Untitled", {640, 503, 640, 480})}, {mousepad, twin}, false,
       {std::nullopt}},
      {"twins told apart by the active state", {object("Untitled", {640, 503, 640, 480}, true)},
       {mousepad, activeTwin}, false, {1u}},
      {"two objects, one client: the title decides",
       {object("Untitled", {640, 503, 640, 480}), object("Other", {640, 503, 640, 480})}, {mousepad}, false,
       {0u, std::nullopt}},
      {"two objects that only one client can be, alike: none",
       {object("Untitled", {640, 503, 640, 480}), object("Untitled", {640, 503, 640, 480})}, {mousepad, other},
       false, {std::nullopt, std::nullopt}},
      {"a client only one object can be is its, and the other takes what is left",
       {object("A", {0, 0, 690, 510}), object("Notes - Text Editor", {0, 0, 690, 510})},
       {editor, saveAs, secondEditor}, true, {0u, 2u}},
      {"alike objects of alike clients: none",
       {object("A", {0, 0, 690, 510}), object("B", {0, 0, 690, 510})}, {editor, saveAs, secondEditor}, true,
       {std::nullopt, std::nullopt}},
      {"GTK 4: a filler dialog and its main window, told apart by size",
       {object("Draft - Text Editor", {0, 0, 690, 510}), object("Save As", {0, 0, 815, 419}, true)},
       {editor, saveAs}, true, {0u, 1u}},
      {"GTK 4: windows of one size, told apart by title",
       {object("Notes - Text Editor", {0, 0, 690, 510}), object("Draft - Text Editor", {0, 0, 690, 510})},
       {editor, secondEditor}, true, {1u, 0u}},
      {"GTK 4: 4 points too wide for the shadow", {object("Widget Factory", {0, 0, 1670, 868})}, {shadowed, editor},
       true, {std::nullopt}},
      {"GTK 4: within the shadow", {object("Widget Factory", {0, 0, 1666, 868})}, {shadowed, editor}, true, {0u}},
      {"one shown window and one client pair whatever the geometry", {object("", {0, 0, 10, 10})}, {mousepad}, false,
       {0u}},
      {"not with two clients", {object("", {0, 0, 10, 10})}, {mousepad, other}, false, {std::nullopt}},
      {"a hidden object does not count as a window",
       {object("", {0, 0, 10, 10}), object("popup", {0, 0, 10, 10}, false, false)}, {mousepad}, false,
       {0u, std::nullopt}},
      {"the shown one of two that agree", {object("Untitled", {640, 503, 640, 480}, false, false),
                                           object("Untitled", {640, 503, 640, 480})},
       {mousepad}, false, {std::nullopt, 0u}},
      {"no extents, no clients", {TopLevelObject{"x", std::nullopt, false, true}}, {}, false, {std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(pairWindows(c.objects, c.clients, c.gtk4), c.expected) << c.what;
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

TEST(AtspiTitles, GtkNamesReadAsTheTextShown) {
  struct Case {
    const char* name;
    TitleToolkit toolkit;
    const char* cleaned;
    bool standIn;
  };
  const Case cases[] = {
      {"4 4", TitleToolkit::gtk4, "4", false},
      {"_Retry Retry", TitleToolkit::gtk4, "Retry", false},
      {"Sa_ve Save", TitleToolkit::gtk4, "Save", false},
      {"Save As Save As", TitleToolkit::gtk4, "Save As", false},
      {"Page _1", TitleToolkit::gtk4, "Page 1", false},
      {"_Open", TitleToolkit::gtk3, "Open", false},
      {"file_name.txt", TitleToolkit::gtk3, "file_name.txt", false},
      {"a__b", TitleToolkit::gtk3, "a_b", false},
      {"4 5", TitleToolkit::gtk4, "4 5", false},
      {"4 4", TitleToolkit::other, "4 4", false},
      {"Page _1", TitleToolkit::other, "Page _1", false},
      {"GtkMenuButton", TitleToolkit::gtk4, "GtkMenuButton", true},
      {"EditorSourceView", TitleToolkit::gtk4, "EditorSourceView", true},
      {"GtkMenuButton", TitleToolkit::gtk3, "GtkMenuButton", false},
      {"emblem-default-symbolic", TitleToolkit::gtk3, "emblem-default-symbolic", true},
      {"document-open", TitleToolkit::gtk4, "document-open", true},
      {"emblem-default-symbolic", TitleToolkit::other, "emblem-default-symbolic", false},
      {"OK", TitleToolkit::gtk4, "OK", false},
      {"Save", TitleToolkit::gtk4, "Save", false},
      {"New tab (Ctrl+T)", TitleToolkit::gtk4, "New tab (Ctrl+T)", false},
      {"x-", TitleToolkit::gtk3, "x-", false},
      {"a--b", TitleToolkit::gtk3, "a--b", false},
      {"Basic", TitleToolkit::gtk4, "Basic", false},
  };
  for (const auto& c : cases) {
    std::string cleaned = cleanedTitle(c.name, c.toolkit);
    EXPECT_EQ(cleaned, c.cleaned) << c.name;
    EXPECT_EQ(isPlaceholderTitle(cleaned, c.toolkit), c.standIn) << c.name;
  }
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

// What is kept of an app's answer: a text property cut after 4096 bytes at
// a character's start, a child list after 6000 references; anything else,
// and anything within the bounds, as it came.
TEST(AtspiAnswers, AreKeptWithinBounds) {
  auto property = [](const std::string& text) {
    return GVariantRef::adopt(g_variant_new("(v)", g_variant_new_string(text.c_str())));
  };
  auto textOf = [](const GVariantRef& v) {
    GVariant* inner = nullptr;
    g_variant_get(v.get(), "(v)", &inner);
    std::string text = g_variant_get_string(inner, nullptr);
    g_variant_unref(inner);
    return text;
  };
  EXPECT_EQ(textOf(bounded(property(std::string(10 * 1000 * 1000, 'a')))), std::string(kLongestProperty, 'a'));
  EXPECT_EQ(textOf(bounded(property(std::string(4096, 'b')))), std::string(4096, 'b'));
  // "é" is two bytes: the cut never splits one.
  std::string accents;
  while (accents.size() < 9000) accents += "\u00e9";
  std::string kept = textOf(bounded(property("x" + accents)));
  EXPECT_EQ(kept.size(), 4095u);
  EXPECT_TRUE(g_utf8_validate(kept.c_str(), -1, nullptr));

  auto children = [](int n) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(so)"));
    for (int i = 0; i < n; ++i) {
      g_variant_builder_add(&list, "(so)", ":1.5", ("/h/b/" + std::to_string(i)).c_str());
    }
    return GVariantRef::adopt(g_variant_new("(a(so))", &list));
  };
  auto count = [](const GVariantRef& v) {
    GVariant* list = g_variant_get_child_value(v.get(), 0);
    gsize n = g_variant_n_children(list);
    g_variant_unref(list);
    return n;
  };
  auto cut = bounded(children(200000));
  EXPECT_EQ(count(cut), kMostChildren);
  const char* last = nullptr;
  GVariant* list = g_variant_get_child_value(cut.get(), 0);
  g_variant_get_child(list, kMostChildren - 1, "(&s&o)", nullptr, &last);
  EXPECT_STREQ(last, "/h/b/5999");
  g_variant_unref(list);
  EXPECT_EQ(count(bounded(children(6000))), 6000u);
  // A long answer of another form is not touched.
  auto text = GVariantRef::adopt(g_variant_new("(s)", std::string(100000, 'c').c_str()));
  EXPECT_EQ(bounded(text).get(), text.get());
}

}  // namespace
}  // namespace velmiro::platform::accessibility::atspi
