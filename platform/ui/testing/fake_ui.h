// An in-memory Ui for tests: windows keep their items in order, buttons can be
// pressed and windows closed by the test, and opened URLs are recorded.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

namespace velmiro::platform::ui {

class FakeLabel final : public Label {
 public:
  FakeLabel(std::string text, LabelStyle style) : text_(std::move(text)), style(style) {}
  void setText(std::string_view text) override { text_ = text; }
  std::string text() const override { return text_; }

 private:
  std::string text_;

 public:
  const LabelStyle style;
};

class FakeButton final : public Button {
 public:
  explicit FakeButton(std::string title) : title_(std::move(title)) {}
  void setTitle(std::string_view title) override { title_ = title; }
  std::string title() const override { return title_; }
  void setEnabled(bool enabled) override { enabled_ = enabled; }
  bool enabled() const override { return enabled_; }
  void setHidden(bool hidden) override { hidden_ = hidden; }
  bool hidden() const override { return hidden_; }
  void setAction(std::function<void()> action) override { action_ = std::move(action); }
  // Presses the button as a user would: nothing happens when it is disabled or hidden.
  void press();

 private:
  std::string title_;
  bool enabled_ = true;
  bool hidden_ = false;
  std::function<void()> action_;
};

class FakeWindow final : public Window {
 public:
  explicit FakeWindow(WindowSpec spec) : spec(std::move(spec)) {}
  Label& addLabel(std::string_view text, const LabelStyle& style) override;
  Button& addButton(std::string_view title) override;
  std::vector<Button*> addButtonRow(const std::vector<std::string>& titles) override;
  void setCloseHandler(std::function<void()> handler) override { close_ = std::move(handler); }
  void present() override;
  bool visible() const override { return visible_; }

  // The user closes the window.
  void close();

  const WindowSpec spec;
  // The column's items in order; a button row is one item.
  struct Item {
    std::vector<FakeLabel*> labels;    // one for a label item
    std::vector<FakeButton*> buttons;  // one for a button, several for a row
  };
  const std::vector<Item>& items() const { return items_; }
  FakeLabel* label(std::size_t index) const;  // the index-th label of the window
  FakeButton* button(std::string_view title) const;  // by current title
  int presentCount() const { return presented_; }

 private:
  std::vector<std::unique_ptr<FakeLabel>> labels_;
  std::vector<std::unique_ptr<FakeButton>> buttons_;
  std::vector<Item> items_;
  std::function<void()> close_;
  bool visible_ = false;
  int presented_ = 0;
};

class FakeUi final : public Ui {
 public:
  std::unique_ptr<Window> createWindow(const WindowSpec& spec) override;
  bool openUrl(const std::string& url) override;

  // Windows created so far (owned by their creators; null once destroyed is not tracked).
  const std::vector<FakeWindow*>& windows() const { return windows_; }
  const std::vector<std::string>& openedUrls() const { return opened_; }
  bool openSucceeds = true;

 private:
  std::vector<FakeWindow*> windows_;
  std::vector<std::string> opened_;
};

}  // namespace velmiro::platform::ui
