#include "platform/input/clock.h"

#include <unistd.h>

namespace velmiro::platform::input {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::nanoseconds uptime() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  }
  void sleep(std::chrono::microseconds duration) override {
    if (duration.count() > 0) usleep(static_cast<useconds_t>(duration.count()));
  }
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace velmiro::platform::input
