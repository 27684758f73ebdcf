// The files one run of this program leaves for the runs after it, in the
// user's runtime folder.
#pragma once

#include <optional>
#include <string>

#include "platform/paths/paths.h"

namespace velmiro::computer {

// The file `name` in this program's private folder of the user's runtime
// folder (made where it is missing); none when there is no such folder.
inline std::optional<std::string> runtimeFile(const std::string& name) {
  try {
    std::string folder = platform::userRuntimeDirectory() + "/orvanes";
    platform::ensurePrivateDirectory(folder);
    return folder + "/" + name;
  } catch (const platform::PathError&) {
    return std::nullopt;
  }
}

}  // namespace velmiro::computer
