// The version and build of the connection host's bundle, as the host reports
// it in its replies and the app expects it.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/json.h"

#include "platform/bundle/bundle.h"

namespace velmiro {

struct ComputerHostVersion {
  std::string version;  // CFBundleShortVersionString
  std::string build;    // CFBundleVersion

  // The version of a bundle: both values present, strings and not empty.
  static std::optional<ComputerHostVersion> current(const platform::Bundle& bundle);
  // The version of the running program's bundle; none outside a bundle.
  static std::optional<ComputerHostVersion> current();

  // {"version": version, "build": build}
  std::map<std::string, std::string> dictionary() const;

  // The JSON object {"version": ..., "build": ...}.
  Json toJson() const;
  // Both keys required and strings; other keys are ignored. None otherwise.
  static std::optional<ComputerHostVersion> fromJson(const Json& json);

  bool operator==(const ComputerHostVersion&) const = default;
};

}  // namespace velmiro
