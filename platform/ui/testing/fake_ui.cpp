#include "platform/ui/testing/fake_ui.h"

namespace velmiro::platform::ui {

void FakeButton::press() {
  if (enabled_ && !hidden_ && action_) action_();
}

Label& FakeWindow::addLabel(std::string_view text, const LabelStyle& style) {
  labels_.push_back(std::make_unique<FakeLabel>(std::string(text), style));
  items_.push_back({{labels_.back().get()}, {}});
  return *labels_.back();
}

Button& FakeWindow::addButton(std::string_view title) {
  buttons_.push_back(std::make_unique<FakeButton>(std::string(title)));
  items_.push_back({{}, {buttons_.back().get()}});
  return *buttons_.back();
}

std::vector<Button*> FakeWindow::addButtonRow(const std::vector<std::string>& titles) {
  Item item;
  std::vector<Button*> row;
  for (const auto& title : titles) {
    buttons_.push_back(std::make_unique<FakeButton>(title));
    item.buttons.push_back(buttons_.back().get());
    row.push_back(buttons_.back().get());
  }
  items_.push_back(std::move(item));
  return row;
}

void FakeWindow::present() {
  visible_ = true;
  ++presented_;
}

void FakeWindow::close() {
  if (!visible_) return;
  visible_ = false;
  if (close_) close_();
}

FakeLabel* FakeWindow::label(std::size_t index) const {
  return index < labels_.size() ? labels_[index].get() : nullptr;
}

FakeButton* FakeWindow::button(std::string_view title) const {
  for (const auto& b : buttons_) {
    if (b->title() == title) return b.get();
  }
  return nullptr;
}

std::unique_ptr<Window> FakeUi::createWindow(const WindowSpec& spec) {
  auto window = std::make_unique<FakeWindow>(spec);
  windows_.push_back(window.get());
  return window;
}

bool FakeUi::openUrl(const std::string& url) {
  opened_.push_back(url);
  return openSucceeds;
}

}  // namespace velmiro::platform::ui
