#include "platform/ui/fake_page_window.h"

namespace velmiro::platform::ui {

PageWindow::~PageWindow() = default;

void FakePageWindow::render(const PageDescription& p, bool animated) {
  page = p;
  ++renders;
  lastAnimated = animated;
}

void FakePageWindow::present() {
  if (!visible) ++centres;
  ++presents;
  visible = true;
}

}  // namespace velmiro::platform::ui
