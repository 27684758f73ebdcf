// A logger that keeps its entries in memory, for tests.
#pragma once

#include <string>
#include <vector>

#include "platform/log/log.h"

namespace velmiro::platform {

// Collects entries in memory, for tests.
class FakeLogger final : public Logger {
 public:
  struct Entry {
    LogLevel level;
    std::string message;
  };
  bool enabled(LogLevel level) const override { return level >= minimum; }
  void write(LogLevel level, const std::string& message) override {
    entries.push_back({level, message});
  }
  LogLevel minimum = LogLevel::Debug;
  std::vector<Entry> entries;
};

}  // namespace velmiro::platform
