// Windows of small utility apps: one window with a column of labels and push
// buttons, and opening a URL with the user's default handler.
//
// Everything here runs on the main thread; button actions and the close handler
// are called from the main context.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmiro::platform::ui {

struct LabelStyle {
  double pointSize = 0;   // 0: the system's text size
  bool semibold = false;
  bool wraps = false;     // takes the column's width and wraps onto any number of lines
};

class Label {
 public:
  virtual ~Label();
  virtual void setText(std::string_view text) = 0;
  virtual std::string text() const = 0;
};

class Button {
 public:
  virtual ~Button();
  virtual void setTitle(std::string_view title) = 0;
  virtual std::string title() const = 0;
  virtual void setEnabled(bool enabled) = 0;
  virtual bool enabled() const = 0;
  virtual void setHidden(bool hidden) = 0;
  virtual bool hidden() const = 0;
  // Called when the user presses the button.
  virtual void setAction(std::function<void()> action) = 0;
};

struct WindowSpec {
  std::string title;
  int width = 0;          // content size in points (pixels at scale 1)
  int height = 0;
  bool resizable = false;
  int margin = 0;         // between the content's edges and the column (leading, trailing, top)
  int spacing = 0;        // between the items of the column
};

// A window whose content is one column of items, top to bottom, aligned to the
// leading edge.
class Window {
 public:
  virtual ~Window();
  virtual Label& addLabel(std::string_view text, const LabelStyle& style) = 0;
  virtual Button& addButton(std::string_view title) = 0;
  // One item of the column holding buttons side by side.
  virtual std::vector<Button*> addButtonRow(const std::vector<std::string>& titles) = 0;
  // Called when the user closes the window (the window is then hidden, not destroyed).
  virtual void setCloseHandler(std::function<void()> handler) = 0;
  // Centers the window on first show, shows it, brings it to the front and focuses it.
  virtual void present() = 0;
  virtual bool visible() const = 0;
};

class Ui {
 public:
  virtual ~Ui();
  virtual std::unique_ptr<Window> createWindow(const WindowSpec& spec) = 0;
  // Opens the URL with the user's default handler for its scheme; false when
  // none could be started.
  virtual bool openUrl(const std::string& url) = 0;
};

// The desktop's toolkit (GTK 4). Initialises the toolkit on first use; null when
// no display can be opened.
Ui* desktopUi();

}  // namespace velmiro::platform::ui
