// The names of the element model: attributes, parameterized attributes,
// actions and roles, as the program and the requests spell them. Each line says
// what the name means on Linux, where AT-SPI2 (or a GTK app's exported menu
// model) answers it. A name no backend here serves is listed too, so that
// callers ask for it by constant; it reads as unsupported or is never seen.
#pragma once

namespace velmiro::platform::accessibility {

// Every name starts with this; descriptions show a role without it.
inline constexpr const char* kNamePrefix = "AX";

// ---- Attributes ----
// The element's role, from its AT-SPI role (atspi_roles.h).
inline constexpr const char* kAttrRole = "AXRole";
// The title the person sees: the AT-SPI Name without what GTK adds (a doubled
// text, mnemonic underscores, GTK 3 menu items' trailing blanks), or where the
// Name is empty or a stand-in (a GTK 4 type name, an icon name) the text of the
// element's label (atspi_titles.h); a menu model item's label without its
// mnemonic.
inline constexpr const char* kAttrTitle = "AXTitle";
// The AT-SPI Description.
inline constexpr const char* kAttrDescription = "AXDescription";
// No AT-SPI counterpart: unsupported.
inline constexpr const char* kAttrHelp = "AXHelp";
// A text's whole text, a check box's, toggle's or radio button's 1 or 0 (2
// mixed), a scroll bar's share of its range,
// else the Value interface's current value; never a password's text.
inline constexpr const char* kAttrValue = "AXValue";
// The sensitive state; a menu model item: whether its action is enabled.
inline constexpr const char* kAttrEnabled = "AXEnabled";
// Component extents in screen coordinates (GTK 4: from its window's origin);
// no position for an element the toolkit does not show.
inline constexpr const char* kAttrPosition = "AXPosition";
inline constexpr const char* kAttrSize = "AXSize";
// The children on the element's own bus; the Parent property.
inline constexpr const char* kAttrChildren = "AXChildren";
inline constexpr const char* kAttrParent = "AXParent";
// An app's children of the window roles, and its other top-level objects that
// are paired with a client window.
inline constexpr const char* kAttrWindows = "AXWindows";
// The selected state of what can be selected; written: the parent's
// Selection.SelectChild.
inline constexpr const char* kAttrSelected = "AXSelected";
// A button's pressed state, read afresh on every read: a toolkit that runs a
// press a moment after answering it (Qt) shows the button pressed until then.
inline constexpr const char* kAttrPressed = "AXPressed";
// Whether a button is its window's default one (a dialog's Save or OK, which
// Return presses): the is-default state.
inline constexpr const char* kAttrDefaultButton = "AXIsDefaultButton";
// The element's focused state, read afresh each time; written, true:
// Component.GrabFocus (GTK 4, Firefox; GTK 3 in the active window) or the
// app's "setfocus" action.
inline constexpr const char* kAttrFocused = "AXFocused";
// A check box's, toggle or radio button's state as "AXValue" gives it (0 off,
// 1 on, 2 mixed), read afresh each time: the state an action changes a moment
// after the app answered it, where "AXValue" answers as first read in the
// request.
inline constexpr const char* kAttrCheckedNow = "AXCheckedNow";
// A window: whether it is its app's focused window; written: stacked just above
// that one.
inline constexpr const char* kAttrMain = "AXMain";
// An app: whether it owns the window manager's active window (also for an app
// off the accessibility bus).
inline constexpr const char* kAttrFrontmost = "AXFrontmost";
// An app: its window that is the active one, else its topmost.
inline constexpr const char* kAttrFocusedWindow = "AXFocusedWindow";
// An app: the first element with the focused state in its focused window.
inline constexpr const char* kAttrFocusedUIElement = "AXFocusedUIElement";
// An app: the menu bar of its focused, active or first window that has one
// (AT-SPI's, or the menu model the window exports).
inline constexpr const char* kAttrMenuBar = "AXMenuBar";
// A menu item's shortcut, from its press action's key binding or the model's
// accelerator: the character, the key's code and the modifier bits.
inline constexpr const char* kAttrMenuItemCmdChar = "AXMenuItemCmdChar";
inline constexpr const char* kAttrMenuItemCmdVirtualKey = "AXMenuItemCmdVirtualKey";
inline constexpr const char* kAttrMenuItemCmdModifiers = "AXMenuItemCmdModifiers";
// A scroll area's child scroll bar with the vertical state and a value.
inline constexpr const char* kAttrVerticalScrollBar = "AXVerticalScrollBar";
// The Text selection as (start, length), else the caret as (caret, 0); written:
// the caret or the selection.
inline constexpr const char* kAttrSelectedTextRange = "AXSelectedTextRange";
// The Text interface's character count.
inline constexpr const char* kAttrNumberOfCharacters = "AXNumberOfCharacters";
// Written only: the selection is deleted and the text inserted where it began,
// else at the caret (EditableText).
inline constexpr const char* kAttrSelectedText = "AXSelectedText";
// A window's document URL: no AT-SPI counterpart, unsupported.
inline constexpr const char* kAttrDocument = "AXDocument";
// Asks an app for its whole tree: Linux toolkits expose it already; refused.
inline constexpr const char* kAttrManualAccessibility = "AXManualAccessibility";

// ---- Parameterized attributes (the Text interface) ----
// A screen point: the character there as (offset, 1).
inline constexpr const char* kParamRangeForPosition = "AXRangeForPosition";
// A range: its text.
inline constexpr const char* kParamStringForRange = "AXStringForRange";
// A range: the screen rectangle of its first character.
inline constexpr const char* kParamBoundsForRange = "AXBoundsForRange";

// ---- Actions ----
// The app's first action that presses (by the name GetName gives: "click",
// "press", "toggle", "check", "uncheck", "cycle", "jump", "switch", "select"
// on radio buttons and tabs; "activate" for buttons and menu items); a menu
// model item: its action activated.
inline constexpr const char* kActionPress = "AXPress";
// The first "showmenu", "menu" or "menu.popup" action.
inline constexpr const char* kActionShowMenu = "AXShowMenu";
// A text's "activate" action.
inline constexpr const char* kActionConfirm = "AXConfirm";
// A window: raised by the window manager (offered when it can restack).
inline constexpr const char* kActionRaise = "AXRaise";

// ---- Roles (the AT-SPI roles behind each: atspi_roles.cpp) ----
inline constexpr const char* kRoleApplication = "AXApplication";  // application
inline constexpr const char* kRoleWindow = "AXWindow";            // frame, window, dialog, alert, file chooser
inline constexpr const char* kRoleButton = "AXButton";            // push button
inline constexpr const char* kRoleMenuButton = "AXMenuButton";    // push button menu
inline constexpr const char* kRoleCheckBox = "AXCheckBox";        // check box, toggle button
inline constexpr const char* kRoleRadioButton = "AXRadioButton";  // radio button
inline constexpr const char* kRoleTextField = "AXTextField";      // entry, single-line text
inline constexpr const char* kRoleTextArea = "AXTextArea";        // multi-line text, editable paragraph
inline constexpr const char* kRoleSecureTextField = "AXSecureTextField";  // password text
inline constexpr const char* kRoleComboBox = "AXComboBox";        // combo box with a text child
inline constexpr const char* kRolePopUpButton = "AXPopUpButton";  // combo box without one
inline constexpr const char* kRoleIncrementor = "AXIncrementor";  // spin button
inline constexpr const char* kRoleSlider = "AXSlider";            // slider
inline constexpr const char* kRoleLink = "AXLink";                // link
inline constexpr const char* kRoleMenuBar = "AXMenuBar";          // menu bar; a menu model's top
inline constexpr const char* kRoleMenuBarItem = "AXMenuBarItem";  // a menu in a menu bar; a model's top item
inline constexpr const char* kRoleMenu = "AXMenu";                // popup menu; a model's submenu
inline constexpr const char* kRoleMenuItem = "AXMenuItem";        // menu items, a menu elsewhere
inline constexpr const char* kRoleRow = "AXRow";                  // table row, list item
inline constexpr const char* kRoleCell = "AXCell";                // table cell
inline constexpr const char* kRoleOutlineRow = "AXOutlineRow";    // tree item
inline constexpr const char* kRoleTab = "AXTab";                  // page tab
inline constexpr const char* kRoleTabGroup = "AXTabGroup";        // page tab list
inline constexpr const char* kRoleScrollArea = "AXScrollArea";    // scroll pane
inline constexpr const char* kRoleScrollBar = "AXScrollBar";      // scroll bar
inline constexpr const char* kRoleStaticText = "AXStaticText";    // label, static; a named frame in a window
inline constexpr const char* kRoleGroup = "AXGroup";              // a frame in a window without a name
inline constexpr const char* kRoleImage = "AXImage";              // image, icon
inline constexpr const char* kRoleUnknown = "AXUnknown";          // a role number AT-SPI does not define
// No AT-SPI role gives these; callers that look for them find none here.
inline constexpr const char* kRoleSearchField = "AXSearchField";
inline constexpr const char* kRoleDisclosureTriangle = "AXDisclosureTriangle";
inline constexpr const char* kRoleSegment = "AXSegment";
inline constexpr const char* kRoleSheet = "AXSheet";  // Linux dialogs are windows of their own

}  // namespace velmiro::platform::accessibility
