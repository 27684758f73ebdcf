// Text measures and transforms over ICU, on UTF-8 strings.
//
// Limits that a person sees ("at most 200 characters") count user-perceived
// characters (extended grapheme clusters), so that an emoji with modifiers or
// a letter with combining marks counts once and is never cut in half. Case
// mapping uses the root locale: the result must not depend on the user's
// language (a Turkish locale would map "I" to dotless "ı").
//
// Every function but isValidUtf8 expects valid UTF-8: an ill-formed byte counts
// as one U+FFFD and passes through the transforms unchanged, so the output is
// no more valid than the input. Check text from outside with isValidUtf8 first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmiro {

// Strict: refuses overlong forms, surrogates and code points above U+10FFFF.
bool isValidUtf8(std::string_view text);

std::size_t graphemeCount(std::string_view text);
// The longest prefix of `text` that holds at most `maxGraphemes` clusters.
std::string truncateGraphemes(std::string_view text, std::size_t maxGraphemes);

// Length in UTF-16 code units (a character outside the BMP counts twice).
std::size_t utf16Length(std::string_view text);

std::string toLower(std::string_view text);

std::string normalizeNfc(std::string_view text);
std::string normalizeNfd(std::string_view text);

}  // namespace velmiro
