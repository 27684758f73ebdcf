// The role table. AT-SPI's role numbers come from its constants header only.
#include "platform/accessibility/atspi_roles.h"

#include <atspi/atspi-constants.h>

#include <array>

#include "platform/accessibility/ax_names.h"

namespace velmiro::platform::accessibility::atspi {
namespace {

// AT-SPI's role names in UpperCamelCase, by role number.
constexpr std::array<const char*, ATSPI_ROLE_LAST_DEFINED> kRoleNames = {
    "Invalid", "AcceleratorLabel", "Alert", "Animation", "Arrow", "Calendar", "Canvas", "CheckBox",
    "CheckMenuItem", "ColorChooser", "ColumnHeader", "ComboBox", "DateEditor", "DesktopIcon",
    "DesktopFrame", "Dial", "Dialog", "DirectoryPane", "DrawingArea", "FileChooser", "Filler",
    "FocusTraversable", "FontChooser", "Frame", "GlassPane", "HtmlContainer", "Icon", "Image",
    "InternalFrame", "Label", "LayeredPane", "List", "ListItem", "Menu", "MenuBar", "MenuItem",
    "OptionPane", "PageTab", "PageTabList", "Panel", "PasswordText", "PopupMenu", "ProgressBar",
    "PushButton", "RadioButton", "RadioMenuItem", "RootPane", "RowHeader", "ScrollBar",
    "ScrollPane", "Separator", "Slider", "SpinButton", "SplitPane", "StatusBar", "Table",
    "TableCell", "TableColumnHeader", "TableRowHeader", "TearoffMenuItem", "Terminal", "Text",
    "ToggleButton", "ToolBar", "ToolTip", "Tree", "TreeTable", "Unknown", "Viewport", "Window",
    "Extended", "Header", "Footer", "Paragraph", "Ruler", "Application", "Autocomplete", "Editbar",
    "Embedded", "Entry", "Chart", "Caption", "DocumentFrame", "Heading", "Page", "Section",
    "RedundantObject", "Form", "Link", "InputMethodWindow", "TableRow", "TreeItem",
    "DocumentSpreadsheet", "DocumentPresentation", "DocumentText", "DocumentWeb", "DocumentEmail",
    "Comment", "ListBox", "Grouping", "ImageMap", "Notification", "InfoBar", "LevelBar",
    "TitleBar", "BlockQuote", "Audio", "Video", "Definition", "Article", "Landmark", "Log",
    "Marquee", "Math", "Rating", "Timer", "Static", "MathFraction", "MathRoot", "Subscript",
    "Superscript", "DescriptionList", "DescriptionTerm", "DescriptionValue", "Footnote",
    "ContentDeletion", "ContentInsertion", "Mark", "Suggestion", "PushButtonMenu"
};

}  // namespace

std::string axRole(int role, const RoleContext& context) {
  switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON: return kRoleButton;
    case ATSPI_ROLE_PUSH_BUTTON_MENU: return kRoleMenuButton;
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_CHECK_BOX: return kRoleCheckBox;
    case ATSPI_ROLE_RADIO_BUTTON: return kRoleRadioButton;
    case ATSPI_ROLE_ENTRY: return kRoleTextField;
    case ATSPI_ROLE_TEXT: return context.multiLine ? kRoleTextArea : kRoleTextField;
    case ATSPI_ROLE_PASSWORD_TEXT: return kRoleSecureTextField;
    case ATSPI_ROLE_COMBO_BOX: return context.editableTextChild ? kRoleComboBox : kRolePopUpButton;
    case ATSPI_ROLE_SPIN_BUTTON: return kRoleIncrementor;
    case ATSPI_ROLE_SLIDER: return kRoleSlider;
    case ATSPI_ROLE_LINK: return kRoleLink;
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM: return kRoleMenuItem;
    case ATSPI_ROLE_MENU: return context.inMenuBar ? kRoleMenuBarItem : kRoleMenuItem;
    case ATSPI_ROLE_POPUP_MENU: return kRoleMenu;
    case ATSPI_ROLE_MENU_BAR: return kRoleMenuBar;
    case ATSPI_ROLE_TABLE_ROW:
    case ATSPI_ROLE_LIST_ITEM: return kRoleRow;
    case ATSPI_ROLE_TABLE_CELL: return kRoleCell;
    case ATSPI_ROLE_TREE_ITEM: return kRoleOutlineRow;
    case ATSPI_ROLE_PAGE_TAB: return kRoleTab;
    case ATSPI_ROLE_PAGE_TAB_LIST: return kRoleTabGroup;
    case ATSPI_ROLE_SCROLL_PANE: return kRoleScrollArea;
    case ATSPI_ROLE_SCROLL_BAR: return kRoleScrollBar;
    // A document's editable paragraph (LibreOffice's text) is where its text
    // is edited.
    case ATSPI_ROLE_PARAGRAPH:
      if (context.editable) return kRoleTextArea;
      break;
    // Qt gives its frames (a box drawn around widgets) the window's role: one
    // inside a window is a group, or with a name, a display of that text
    // (KCalc's result).
    case ATSPI_ROLE_FRAME:
      if (!context.topLevel) return context.named ? kRoleStaticText : kRoleGroup;
      return kRoleWindow;
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER: return kRoleWindow;
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC: return kRoleStaticText;
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON: return kRoleImage;
    case ATSPI_ROLE_APPLICATION: return kRoleApplication;
    default: break;
  }
  if (role < 0 || role >= static_cast<int>(kRoleNames.size())) return kRoleUnknown;
  return std::string(kNamePrefix) + kRoleNames[static_cast<std::size_t>(role)];
}

bool roleNeedsState(int role) { return role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_PARAGRAPH; }
bool roleNeedsPlace(int role) { return role == ATSPI_ROLE_FRAME; }
bool roleNeedsChildren(int role) { return role == ATSPI_ROLE_COMBO_BOX; }
bool roleNeedsParent(int role) { return role == ATSPI_ROLE_MENU; }

bool mayBeActionable(int role) {
  switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON: case ATSPI_ROLE_PUSH_BUTTON_MENU: case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_CHECK_BOX: case ATSPI_ROLE_RADIO_BUTTON: case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_TEXT: case ATSPI_ROLE_PASSWORD_TEXT: case ATSPI_ROLE_COMBO_BOX:
    case ATSPI_ROLE_SPIN_BUTTON: case ATSPI_ROLE_SLIDER: case ATSPI_ROLE_LINK:
    case ATSPI_ROLE_MENU_ITEM: case ATSPI_ROLE_CHECK_MENU_ITEM: case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_MENU: case ATSPI_ROLE_TABLE_ROW: case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_TABLE_CELL: case ATSPI_ROLE_TREE_ITEM: case ATSPI_ROLE_PAGE_TAB:
    case ATSPI_ROLE_PAGE_TAB_LIST: case ATSPI_ROLE_PARAGRAPH: case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC: case ATSPI_ROLE_FRAME:
      return true;
    default:
      return false;
  }
}

bool isWindowRole(int role) {
  return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG ||
         role == ATSPI_ROLE_ALERT || role == ATSPI_ROLE_FILE_CHOOSER;
}

bool isTextValueRole(int role) {
  return role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_COMBO_BOX ||
         role == ATSPI_ROLE_LABEL || role == ATSPI_ROLE_STATIC || role == ATSPI_ROLE_PARAGRAPH;
}

bool isPasswordRole(int role) { return role == ATSPI_ROLE_PASSWORD_TEXT; }
bool isScrollBarRole(int role) { return role == ATSPI_ROLE_SCROLL_BAR; }
bool isCheckRole(int role) {
  return role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_TOGGLE_BUTTON || role == ATSPI_ROLE_RADIO_BUTTON;
}
bool takesText(int role) { return role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT; }
bool isMenuBarRole(int role) { return role == ATSPI_ROLE_MENU_BAR; }
bool isLabelRole(int role) { return role == ATSPI_ROLE_LABEL || role == ATSPI_ROLE_STATIC; }

// The toolkits' action names (docs/computer.md has the table):
//   GTK 3    "click" (buttons, check boxes, menu items), "press" (combo boxes),
//            "activate" (entries, cells), "expand or contract", "edit"
//   GTK 4    "click", "activate"
//   Qt       "Press", "Toggle", "ShowMenu", "SetFocus", "Increase", "Decrease"
//   LibreOffice  "press" (buttons, toggles), "click" (menu items),
//            "decrementLine" and the like (scroll bars)
//   Firefox  "press", "click", "check", "uncheck", "cycle" (a mixed check
//            box), "select" (radio buttons, tabs), "switch" (tabs), "jump"
//            (links), "activate", "open", "close", "expand", "collapse"
// A press does what a click on the element would: press, toggle, check or
// uncheck, follow a link, switch to a tab. What opens or closes a list is
// not a press: a drop-down is chosen through its items.
ActionVerb actionVerb(const std::string& name, int role) {
  if (name == "click" || name == "press" || name == "toggle" || name == "check" || name == "uncheck" ||
      name == "cycle" || name == "jump" || name == "switch") {
    return ActionVerb::press;
  }
  if (name == "select" && (role == ATSPI_ROLE_RADIO_BUTTON || role == ATSPI_ROLE_RADIO_MENU_ITEM ||
                           role == ATSPI_ROLE_PAGE_TAB)) {
    return ActionVerb::press;
  }
  if (name == "activate") return ActionVerb::activate;
  if (name == "showmenu" || name == "menu" || name == "menu.popup") return ActionVerb::showMenu;
  if (name == "setfocus") return ActionVerb::focus;
  return ActionVerb::none;
}

}  // namespace velmiro::platform::accessibility::atspi
