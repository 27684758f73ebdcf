#include "platform/ui/page_window.h"

namespace velmiro::platform::ui {

PageWindow::~PageWindow() = default;

}  // namespace velmiro::platform::ui
