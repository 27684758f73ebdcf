#include "platform/activity/activity.h"
#include "platform/x11/x11.h"

namespace velmiro::platform {
namespace {

class X11Activity final : public Activity {
 public:
  double secondsSinceLastInput() override {
    Display* display = x11::sharedDisplay();
    if (!display) return 0;
    return x11::idleSeconds(display).value_or(0);
  }
};

}  // namespace

std::unique_ptr<Activity> makeX11Activity() { return std::make_unique<X11Activity>(); }

}  // namespace velmiro::platform
