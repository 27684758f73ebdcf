#include "platform/ui/ui.h"

namespace velmiro::platform::ui {

Label::~Label() = default;
Button::~Button() = default;
Window::~Window() = default;
Ui::~Ui() = default;

}  // namespace velmiro::platform::ui
