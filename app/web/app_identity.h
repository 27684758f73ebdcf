// The application name the main web view appends to its user agent.
#pragma once

#include <optional>
#include <string>

namespace velmiro::AppIdentity {

// "Version/17.0 Safari/605.1.15 OrvanesMacApp/" and the version, when it is
// three dot-separated runs of digits of at most 32 bytes; else "0.0.0".
std::string userAgent(const std::optional<std::string>& version);

}  // namespace velmiro::AppIdentity
