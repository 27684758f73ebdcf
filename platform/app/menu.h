// The application's menu bar, as data: the app describes it once and the
// platform shows it (GTK: an application menu bar over GMenu models, shown in
// the application's windows).
//
// Items name application actions (registered with Application::addAction);
// an item whose action does not exist shows insensitive. Sections are
// separated by a line. Keys are GTK accelerator strings ("<Primary>q").
#pragma once

#include <string>
#include <vector>

namespace velmiro::platform {

struct MenuItem {
  std::string title;
  std::string action;  // an application action's name; empty: none
  std::string key;     // an accelerator; empty: none
  // A hidden item is left out of the menu until it is shown again
  // (Application::setMenuItemHidden).
  bool hidden = false;
  bool operator==(const MenuItem&) const = default;
};

struct MenuSection {
  std::vector<MenuItem> items;
  // The platform fills this section with the app's open windows by title;
  // choosing one brings it to the front.
  bool windowList = false;
  bool operator==(const MenuSection&) const = default;
};

struct Menu {
  std::string title;
  std::vector<MenuSection> sections;
  // Runs each time this menu opens (an action registered with
  // Application::addMenuOpenAction); empty: none.
  std::string openAction;
  bool operator==(const Menu&) const = default;
};

struct MenuBar {
  std::vector<Menu> menus;
  bool operator==(const MenuBar&) const = default;
};

// What the standard window and editing items do. The platform decides how:
// the editing commands go to the focused widget of the active window.
enum class StandardCommand {
  about,
  closeWindow,
  minimize,
  zoom,
  hide,
  undo,
  redo,
  cut,
  copy,
  paste,
  selectAll,
};

}  // namespace velmiro::platform
