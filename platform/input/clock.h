// The monotonic clock and a blocking wait of the calling thread: what a brief
// activation is measured with and input is paced with. One real clock serves
// every desktop; an activation or a poster takes another where it is made
// (tests give one whose time moves only when slept on).
#pragma once

#include <chrono>

namespace velmiro::platform::input {

class Clock {
 public:
  virtual ~Clock() = default;
  // The time since a fixed moment; it never goes back.
  virtual std::chrono::nanoseconds uptime() = 0;
  // Blocks the calling thread that long (not at all for none or less).
  virtual void sleep(std::chrono::microseconds duration) = 0;
};

// The steady clock, and a plain sleep.
Clock& systemClock();

}  // namespace velmiro::platform::input
