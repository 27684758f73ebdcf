// The exact form in which the program writes JSON: compact, the keys of every
// object in ascending character-code order, the quotation mark, the backslash
// and the slash escaped with a backslash, control characters escaped, every
// other character as UTF-8 (an invalid byte sequence becomes U+FFFD).
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace velmiro::computer {

// Thrown for a value the form cannot hold (a number that is not finite).
class UnwritableJson : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string writeJson(const nlohmann::json& value);

}  // namespace velmiro::computer
