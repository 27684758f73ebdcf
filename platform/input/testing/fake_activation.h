#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/input/activation.h"

namespace velmiro::platform::input {

// An activation for tests: every answer is a field, focus requests are
// recorded and may run a hook, and the clock moves only when slept on (and by
// `tick` on each clock read).
class FakeActivation final : public Activation {
 public:
  bool isAvailable = true;
  std::optional<Front> current;
  std::vector<std::uint32_t> onScreenWindows;
  PersonInput hands;
  std::vector<std::uint32_t> focused;
  // Runs after each focus request is recorded.
  std::function<void(std::uint32_t window)> onFocus;
  std::chrono::nanoseconds clock{0};
  std::chrono::nanoseconds tick{0};
  std::vector<std::chrono::microseconds> slept;
  // Runs after each sleep (the desktop changing meanwhile).
  std::function<void(std::chrono::microseconds)> onSleep;

  bool available() override { return isAvailable; }
  std::optional<Front> front() override { return current; }
  void focus(std::uint32_t window) override {
    focused.push_back(window);
    if (onFocus) onFocus(window);
  }
  bool onScreen(std::uint32_t window) override {
    for (auto w : onScreenWindows) {
      if (w == window) return true;
    }
    return false;
  }
  PersonInput person() override { return hands; }
  std::chrono::nanoseconds uptime() override {
    clock += tick;
    return clock;
  }
  void sleep(std::chrono::microseconds duration) override {
    slept.push_back(duration);
    clock += duration;
    if (onSleep) onSleep(duration);
  }
};

}  // namespace velmiro::platform::input
