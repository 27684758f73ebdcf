// A small fixed-size window that shows one page described as data: a picture,
// a heading, a paragraph, symbol bullets, permission cards, a status line with
// a spinner, a big default button, a row of links and a browser menu, a red
// footer link and progress dots.
//
// The owner describes the page; every control carries an action number the
// owner chose, and the window hands that number back through onAction. Close
// requests (the close button and Escape) go to onClose; the window never closes
// or hides itself. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmiro::platform::ui {

struct PageImage {
  enum class Kind {
    none,         // an empty image
    appIcon,      // the app's own icon
    symbol,       // a symbol name of the page vocabulary (see symbolIconName)
    application,  // the icon of the application at `name` (a desktop entry's path or id)
    file,         // the icon of the file or folder at `name`
  };
  Kind kind = Kind::none;
  std::string name;
  bool operator==(const PageImage&) const = default;
};

struct PageLink {
  std::string title;
  int action = 0;
  bool enabled = true;
  std::string tooltip;
  bool operator==(const PageLink&) const = default;
};

struct PagePermissionRow {
  enum class Control { allowed, unavailable, button };
  std::string title;
  std::string detail;
  std::string symbol;
  bool optional = false;
  bool granted = false;  // the badge in green rather than the accent colour
  Control control = Control::button;
  std::string buttonTitle;
  bool buttonAccent = false;
  bool buttonEnabled = false;
  int action = 0;
  bool operator==(const PagePermissionRow&) const = default;
};

struct PagePermissions {
  std::vector<PagePermissionRow> rows;
  std::optional<std::string> help;  // recovery help, with its links below
  std::vector<PageLink> helpLinks;
  bool operator==(const PagePermissions&) const = default;
};

struct PageBrowserMenu {
  struct Item {
    std::string name;
    std::string application;
    int action = 0;
    bool operator==(const Item&) const = default;
  };
  std::string title;  // the pull-down's own title
  std::vector<Item> items;
  std::string lastTitle;  // after a separator
  int lastAction = 0;
  bool operator==(const PageBrowserMenu&) const = default;
};

struct PageDescription {
  enum class Hero { pair, symbol, app, success };
  Hero hero = Hero::app;
  PageImage heroA;        // pair: the two images
  PageImage heroB;
  std::string heroSymbol;  // symbol
  std::string title;
  std::string subtitle;
  struct Bullet {
    std::string symbol;
    std::string text;
    bool operator==(const Bullet&) const = default;
  };
  std::vector<Bullet> bullets;
  std::optional<PagePermissions> permissions;
  std::optional<std::string> status;
  bool statusIsError = false;
  bool busy = false;
  struct Primary {
    std::string title;
    std::optional<int> action;  // none: shown insensitive
    bool operator==(const Primary&) const = default;
  };
  std::optional<Primary> primary;
  std::optional<PageBrowserMenu> browserMenu;  // first in the link row
  std::vector<PageLink> links;                 // the rest of the link row
  std::optional<PageLink> footer;
  std::optional<int> progress;                 // 0 to 3: four dots
  bool operator==(const PageDescription&) const = default;
};

class PageWindow {
 public:
  virtual ~PageWindow();
  // Replaces the page; `animated` fades the new one in.
  virtual void render(const PageDescription& page, bool animated) = 0;
  virtual void setContentHeight(int height) = 0;
  virtual bool isVisible() const = 0;
  // Centres a hidden window, shows it, raises it and gives it the focus.
  virtual void present() = 0;
  virtual void hide() = 0;

  std::function<void(int action)> onAction;
  std::function<void()> onClose;
};

struct PageWindowSpec {
  std::string title;
  int width = 520;
  int height = 620;
  std::optional<std::string> appIconPath;
};

// A GTK 4 window; the toolkit must be initialised (an Application runs).
std::unique_ptr<PageWindow> makeGtkPageWindow(const PageWindowSpec& spec);

// The freedesktop icon name for a symbol of the page vocabulary; empty when the
// vocabulary has no such symbol.
std::string symbolIconName(const std::string& symbol);

}  // namespace velmiro::platform::ui
