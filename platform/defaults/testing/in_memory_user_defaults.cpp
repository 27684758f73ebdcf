#include "platform/defaults/testing/in_memory_user_defaults.h"

namespace velmiro::platform {

std::optional<bool> InMemoryUserDefaults::boolForKey(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool InMemoryUserDefaults::setBool(std::string_view key, bool value) {
  ++writes;
  values_[std::string(key)] = value;
  return true;
}

bool InMemoryUserDefaults::removeObject(std::string_view key) {
  ++writes;
  auto it = values_.find(key);
  if (it != values_.end()) values_.erase(it);
  return true;
}

}  // namespace velmiro::platform
