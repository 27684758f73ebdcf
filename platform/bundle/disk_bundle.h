// Bundles on disk, with their Info.plist read once when opened.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/bundle/bundle.h"

namespace velmiro::platform {

class BundleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DiskBundle final : public Bundle {
 public:
  // Reads path/Contents/Info.plist, whose root must be a dictionary. Throws
  // BundleError naming the bundle and the reason when it cannot.
  static DiskBundle open(const std::filesystem::path& path);

  // The bundle whose Contents/MacOS folder holds this executable: the path's
  // grandparent folder when it ends in ".app" or ".xpc". None for an
  // executable that does not exist or lies elsewhere. The path is taken as
  // given; resolve links first (/proc/PID/exe already is).
  static std::optional<std::filesystem::path> bundlePathOfExecutable(
      const std::filesystem::path& executable);

  // The bundle of the running program (from /proc/self/exe); none when the
  // program does not run from a bundle or its Info.plist cannot be read.
  static std::shared_ptr<const DiskBundle> main();

  const std::filesystem::path& path() const override { return path_; }
  const PlistValue* infoValue(std::string_view key) const override { return info_.find(key); }
  const PlistValue& info() const { return info_; }

 private:
  DiskBundle(std::filesystem::path path, PlistValue info)
      : path_(std::move(path)), info_(std::move(info)) {}

  std::filesystem::path path_;
  PlistValue info_;
};

}  // namespace velmiro::platform
