// How AT-SPI2 roles read as the element roles the program works with. Free of
// AT-SPI headers: roles are AT-SPI's numbers.
#pragma once

#include <string>

namespace velmiro::platform::accessibility::atspi {

// What the role of a few AT-SPI roles depends on besides the number.
struct RoleContext {
  bool multiLine = false;          // text: the multi-line state
  bool editableTextChild = false;  // combo box: a child that takes text
  bool inMenuBar = false;          // menu: its parent is a menu bar
  bool editable = false;           // paragraph: the editable state
  bool topLevel = true;            // frame: a child of the application
  bool named = false;              // frame: a name that is not blank
};

// The "AXRole" of an AT-SPI role. Roles without an entry of their own read as
// "AX" and the role name in UpperCamelCase ("panel" gives "AXPanel").
std::string axRole(int role, const RoleContext& context = {});

// Whether the "AXRole" of this AT-SPI role depends on the state, the children
// or the parent (RoleContext).
bool roleNeedsState(int role);
bool roleNeedsChildren(int role);
bool roleNeedsParent(int role);
// Whether it depends on where the element is and its name (a frame inside a
// window).
bool roleNeedsPlace(int role);

// Whether an element of this AT-SPI role can become one of the actionable roles.
bool mayBeActionable(int role);
// Frame, window, dialog, alert and file chooser.
bool isWindowRole(int role);
// AT-SPI roles whose value is their text.
bool isTextValueRole(int role);
bool isPasswordRole(int role);
bool isScrollBarRole(int role);
// Check boxes, toggle buttons and radio buttons: their value is their checked
// state.
bool isCheckRole(int role);
// An entry or text role (a child that makes a combo box editable).
bool takesText(int role);
bool isMenuBarRole(int role);
// A label or a static text.
bool isLabelRole(int role);

// What an app's action does, by its name (lower case, as GetName gives it)
// and the role of the element that offers it.
enum class ActionVerb { none, press, activate, showMenu, focus };
ActionVerb actionVerb(const std::string& name, int role);

}  // namespace velmiro::platform::accessibility::atspi
