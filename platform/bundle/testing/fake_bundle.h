// A bundle held in memory, for tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/bundle/bundle.h"

namespace velmiro::platform {

class FakeBundle final : public Bundle {
 public:
  explicit FakeBundle(std::filesystem::path path = "/Applications/Fake.app")
      : path_(std::move(path)) {}

  // Sets (or replaces) a top-level Info.plist value.
  FakeBundle& set(std::string key, PlistValue value);
  FakeBundle& remove(std::string_view key);

  const std::filesystem::path& path() const override { return path_; }
  const PlistValue* infoValue(std::string_view key) const override { return findKey(info_, key); }

 private:
  std::filesystem::path path_;
  PlistDict info_;
};

}  // namespace velmiro::platform
