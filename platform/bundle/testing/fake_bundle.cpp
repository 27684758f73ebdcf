#include "platform/bundle/testing/fake_bundle.h"

namespace velmiro::platform {

FakeBundle& FakeBundle::set(std::string key, PlistValue value) {
  for (auto& entry : info_) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return *this;
    }
  }
  info_.emplace_back(std::move(key), std::move(value));
  return *this;
}

FakeBundle& FakeBundle::remove(std::string_view key) {
  std::erase_if(info_, [&](const auto& entry) { return entry.first == key; });
  return *this;
}

}  // namespace velmiro::platform
