// Idle time on GNOME: mutter's idle monitor tells any client the time since
// the last input on demand (input sent through its remote desktop counts too).
#include "platform/activity/activity.h"
#include "platform/gnome/gnome_mutter.h"

namespace velmiro::platform {
namespace {

class GnomeActivity final : public Activity {
 public:
  double secondsSinceLastInput() override {
    auto idle = wayland::gnome::idleTimeMs();
    return idle ? static_cast<double>(*idle) / 1000.0 : 0;
  }
};

}  // namespace

std::unique_ptr<Activity> makeGnomeActivity() { return std::make_unique<GnomeActivity>(); }

}  // namespace velmiro::platform
