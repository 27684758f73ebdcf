// escapeInvisible (ax_read.h) in a file of its own: the app list of the lean
// module escapes titles without ICU's data and code (the macro that reads a
// code point is all it takes from ICU's headers).
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>

#include "computer/orvanes/ax_read.h"

namespace velmiro::computer {

std::string escapeInvisible(const std::string& text) {
  auto hidden = [](UChar32 c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
  };
  std::string out;
  out.reserve(text.size());
  std::int32_t at = 0;
  auto length = static_cast<std::int32_t>(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  while (at < length) {
    std::int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";  // an ill-formed byte: U+FFFD
      continue;
    }
    if (hidden(c)) {
      char escaped[16];
      std::snprintf(escaped, sizeof escaped, "\\u{%04X}", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(at - start));
    }
  }
  return out;
}

}  // namespace velmiro::computer
