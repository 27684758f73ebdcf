// Small text rules shared by the link decisions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"

namespace velmiro::link_text {

// The standard 8-4-4-4-12 hexadecimal UUID form, either case.
bool isUuid(std::string_view text);

// The decoded path with one trailing slash removed (the root path stays "/");
// none when the path does not decode.
std::optional<std::string> trimmedPath(const Url& url);

bool startsWith(std::string_view text, std::string_view prefix);

}  // namespace velmiro::link_text
