#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/defaults/user_defaults.h"

namespace velmiro::platform {

// Keeps the values in memory only (tests).
class InMemoryUserDefaults final : public UserDefaults {
 public:
  std::optional<bool> boolForKey(std::string_view key) const override;
  bool setBool(std::string_view key, bool value) override;
  bool removeObject(std::string_view key) override;

  const std::map<std::string, bool, std::less<>>& values() const { return values_; }
  int writes = 0;

 private:
  std::map<std::string, bool, std::less<>> values_;
};

}  // namespace velmiro::platform
