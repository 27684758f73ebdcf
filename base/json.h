// JSON over nlohmann::json: strict parsing, strict typed reads, and a writer
// for byte-exact output.
//
// Reads are strict because a value of the wrong type must count as missing,
// not be coerced: a boolean is not a number, a string "1" is not an integer,
// and 1.5 is not an integer. Nothing here throws on bad input.
//
// The writer exists because peers compare or hash the exact bytes, which
// nlohmann's dump() does not promise. Its form: compact, the keys of every
// object in ascending byte order (code point order for UTF-8) at every depth,
// `"` and `\` escaped, optionally `/` written as `\/`, the control characters
// U+0000..U+001F written as \b \f \n \r \t or as \u00xx (lower-case hex), every
// other character as UTF-8; integers as integers; fractional-typed numbers in
// the fewest digits that read back to the same double, as plain decimals
// unless the exponent is below -4 or above 16 ("0.1", "3", "100000",
// "1e-05", "1e+17", "-0"). It refuses NaN, infinities, binary values and strings that are not
// UTF-8, rather than write something a reader would take differently.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmiro {

using Json = nlohmann::json;

// Deepest nesting of arrays and objects that parseJson accepts.
inline constexpr std::size_t kJsonMaxDepth = 512;

// One JSON text (RFC 8259): white space around the value is allowed, any other
// trailing text, a NUL anywhere, a leading byte order mark, comments, invalid
// UTF-8, lone surrogates and nesting deeper than kJsonMaxDepth are not. This is
// the one reader of JSON that comes from outside the process. Any value
// may stand at the top level; callers check the type they need. A number too
// large for a double fails; an integer beyond 64 bits reads as a double.
std::optional<Json> parseJson(std::string_view bytes);

// The members named `keys` of a JSON text that is an object, read without
// building the rest of it: the text passes the same reader and checks as
// parseJson's (it is refused exactly when parseJson refuses it or gives no
// object), and the value is an object that holds those of `keys` the text
// has, with the value parseJson would give for each scalar member and an
// empty array or object (the type alone) for a member that is an array or an
// object. A key given twice counts as parseJson counts it, the last one.
// For checks of a few members of a text that is passed on as it came.
std::optional<Json> parseJsonMembers(std::string_view bytes, std::initializer_list<std::string_view> keys);

// Typed reads of a member of an object; none when `object` is not an object,
// the key is absent, or the member has another type.
std::optional<std::string> stringAt(const Json& object, std::string_view key);
std::optional<bool> boolAt(const Json& object, std::string_view key);
// Only a number written as an integer (no fraction, no exponent) that fits
// int64_t.
std::optional<std::int64_t> integerAt(const Json& object, std::string_view key);
// An integer as above, or a fractional-typed number with a zero fraction
// ("2.0", "2e3") that fits int64_t: the reading where 1.5 is no integer but
// 2.0 is one.
std::optional<std::int64_t> wholeNumberAt(const Json& object, std::string_view key);
// Any number (never a boolean), as a double.
std::optional<double> numberAt(const Json& object, std::string_view key);
// Pointers into `object`; valid while it lives and is not changed.
const Json* objectAt(const Json& object, std::string_view key);
const Json* arrayAt(const Json& object, std::string_view key);
// A member that is an object of strings only ({} included), as a map; none
// when any of its members is not a string.
std::optional<std::map<std::string, std::string>> stringMapAt(const Json& object, std::string_view key);

// The same reads on a value itself (for array elements).
std::optional<std::string> asString(const Json& value);
std::optional<bool> asBool(const Json& value);
std::optional<std::int64_t> asInteger(const Json& value);
std::optional<std::int64_t> asWholeNumber(const Json& value);
std::optional<double> asNumber(const Json& value);
std::optional<std::map<std::string, std::string>> asStringMap(const Json& value);

struct JsonWriteOptions {
  bool escapeSlash = false;  // write "/" as "\/"
};

// The exact form described above; none when the value cannot be written in it.
std::optional<std::string> writeJson(const Json& value, JsonWriteOptions options = {});

}  // namespace velmiro
