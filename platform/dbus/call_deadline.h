// How long one blocking call may wait: its own time-out, cut to what is left
// of the request's time. Every blocking D-Bus call of the platform goes
// through this (the accessibility client with its element's time-out, the
// others through dbus_call.h's named time-outs).
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

namespace velmiro::platform {

// The end of the time that calls may take; none for no end.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// The call's time-out in milliseconds: `seconds`, cut to what is left before
// the deadline. A cut time-out is rounded up, so that a call it ends ends only
// once the deadline has passed; what is decided after it knows the time is
// up. None when no time is left.
inline std::optional<int> callTimeoutMs(float seconds, const Deadline& deadline) {
  double own = std::max(0.0, static_cast<double>(seconds)) * 1000.0;
  if (!deadline) return static_cast<int>(std::lround(own));
  auto left = std::chrono::duration<double, std::milli>(*deadline - std::chrono::steady_clock::now()).count();
  if (!(left > 0)) return std::nullopt;
  if (own <= left) return static_cast<int>(std::lround(own));
  return static_cast<int>(std::min(std::ceil(left) + 1.0, 2.0e9));
}

}  // namespace velmiro::platform
