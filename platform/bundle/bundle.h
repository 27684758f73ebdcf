// A bundle: a directory with Contents/Info.plist, as the system lays out its
// programs ("Name.app", "Name.xpc").
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bundle/property_list.h"

namespace velmiro::platform {

class Bundle {
 public:
  virtual ~Bundle() = default;

  // The bundle directory itself.
  virtual const std::filesystem::path& path() const = 0;
  // The top-level Info.plist value under key; null when absent.
  virtual const PlistValue* infoValue(std::string_view key) const = 0;

  // The value under key when it is a string; none otherwise.
  std::optional<std::string> infoString(std::string_view key) const;
  std::optional<std::string> identifier() const { return infoString("CFBundleIdentifier"); }
  std::optional<std::string> shortVersionString() const {
    return infoString("CFBundleShortVersionString");
  }
  std::optional<std::string> version() const { return infoString("CFBundleVersion"); }

  std::filesystem::path contentsPath() const { return path() / "Contents"; }
  std::filesystem::path infoPlistPath() const { return contentsPath() / "Info.plist"; }
  std::filesystem::path executablesPath() const { return contentsPath() / "MacOS"; }
  std::filesystem::path resourcesPath() const { return contentsPath() / "Resources"; }
  // Contents/MacOS/<CFBundleExecutable>; none without that key.
  std::optional<std::filesystem::path> executablePath() const;
};

}  // namespace velmiro::platform
