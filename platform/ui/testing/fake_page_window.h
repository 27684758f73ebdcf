// A page window in memory for tests: it keeps the pages it was given, counts
// renders and presents, and lets the test press an action or close it.
#pragma once

#include <optional>
#include <vector>

#include "platform/ui/page_window.h"

namespace velmiro::platform::ui {

class FakePageWindow final : public PageWindow {
 public:
  void render(const PageDescription& page, bool animated) override;
  void setContentHeight(int height) override { contentHeight = height; }
  bool isVisible() const override { return visible; }
  void present() override;
  void hide() override { visible = false; }

  // The user presses the control of `action`.
  void press(int action) {
    if (onAction) onAction(action);
  }
  void requestClose() {
    if (onClose) onClose();
  }

  std::optional<PageDescription> page;
  int renders = 0;
  int presents = 0;
  int centres = 0;  // presents of a hidden window
  bool lastAnimated = false;
  int contentHeight = 620;
  bool visible = false;
};

}  // namespace velmiro::platform::ui
