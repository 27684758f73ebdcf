#pragma once

#include <optional>

#include "platform/session/accessibility_setting.h"

namespace velmiro::platform::session {

// The desktop's accessibility setting in memory: `value` none is a session
// without an accessibility bus; turnOn() sets it when `takes`.
class FakeAccessibilitySetting final : public AccessibilitySetting {
 public:
  explicit FakeAccessibilitySetting(std::optional<bool> value = std::nullopt) : value(value) {}

  std::optional<bool> value;
  bool takes = true;
  int turnedOn = 0;

  std::optional<bool> on() override { return value; }
  Task<bool> turnOn() override {
    ++turnedOn;
    if (takes) value = true;
    co_return takes;
  }
};

}  // namespace velmiro::platform::session
