// What input requests leave for later ones, kept in memory, for tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "computer/orvanes/input_memory.h"

namespace velmiro::computer {

class FakeInputMemory final : public InputMemory {
 public:
  std::map<std::pair<pid_t, std::uint32_t>, RememberedTarget> targets;
  std::optional<RememberedTarget> recall(pid_t pid, std::uint32_t window) override {
    auto it = targets.find({pid, window});
    if (it == targets.end()) return std::nullopt;
    return it->second;
  }
  void remember(pid_t pid, std::uint32_t window, const RememberedTarget& target) override {
    targets[{pid, window}] = target;
  }
  std::optional<std::chrono::nanoseconds> typed;
  std::optional<std::chrono::nanoseconds> lastTyped() override { return typed; }
  void rememberTyped(std::chrono::nanoseconds when) override { typed = when; }
};

}  // namespace velmiro::computer
