#include "platform/ui/testing/fake_page_window.h"

namespace velmiro::platform::ui {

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
