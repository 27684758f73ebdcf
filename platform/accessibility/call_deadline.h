// How long one call to an app may wait, under the element's time-out and the
// deadline of the whole request.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "platform/accessibility/accessibility.h"

namespace velmiro::platform::accessibility {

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

}  // namespace velmiro::platform::accessibility
