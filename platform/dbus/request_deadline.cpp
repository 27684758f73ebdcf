// The request's deadline for D-Bus calls (dbus_call.h), in a file of its own:
// a run that sets it and makes no call (the lean modules' runs) takes none of
// GIO's D-Bus code with it.
#include <atomic>

#include "platform/dbus/dbus_call.h"

namespace velmiro::platform::dbus {
namespace {

// The deadline's time since the clock's epoch; the largest value for none.
std::atomic<std::chrono::steady_clock::rep> deadlineTicks{std::chrono::steady_clock::duration::max().count()};

}  // namespace

void setRequestDeadline(Deadline deadline) {
  deadlineTicks = deadline ? deadline->time_since_epoch().count() : std::chrono::steady_clock::duration::max().count();
}

Deadline requestDeadline() {
  auto ticks = deadlineTicks.load();
  if (ticks == std::chrono::steady_clock::duration::max().count()) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks));
}

}  // namespace velmiro::platform::dbus
