#include "base/unicode.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/ubrk.h>
#include <unicode/ucasemap.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <climits>
#include <memory>
#include <stdexcept>

namespace velmiro {

namespace {

// ICU takes int32_t lengths.
int32_t checkedLength(std::string_view text) {
  if (text.size() > static_cast<size_t>(INT32_MAX)) throw std::length_error("text too long for ICU");
  return static_cast<int32_t>(text.size());
}

// Byte offset after the first `limit` grapheme clusters (or the end), and the
// number of clusters seen up to there.
std::pair<size_t, size_t> walkGraphemes(std::string_view text, size_t limit) {
  if (text.empty() || limit == 0) return {0, 0};
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), checkedLength(text), &status);
  UBreakIterator* bi = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
  if (U_FAILURE(status)) {
    if (bi) ubrk_close(bi);
    if (ut) utext_close(ut);
    throw std::runtime_error("ICU break iterator unavailable");
  }
  ubrk_setUText(bi, ut, &status);
  size_t count = 0;
  size_t end = 0;
  ubrk_first(bi);
  for (int32_t pos = ubrk_next(bi); pos != UBRK_DONE; pos = ubrk_next(bi)) {
    ++count;
    end = static_cast<size_t>(pos);  // UTF-8 UText indexes are byte offsets
    if (count == limit) break;
  }
  ubrk_close(bi);
  utext_close(ut);
  return {end, count};
}

std::string normalize(std::string_view text, const icu::Normalizer2* (*instance)(UErrorCode&)) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = instance(status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU normalizer unavailable");
  std::string out;
  icu::StringByteSink<std::string> sink(&out, checkedLength(text));
  n->normalizeUTF8(0, icu::StringPiece(text.data(), checkedLength(text)), sink, nullptr, status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU normalization failed");
  return out;
}

}  // namespace

std::size_t graphemeCount(std::string_view text) { return walkGraphemes(text, SIZE_MAX).second; }

std::string truncateGraphemes(std::string_view text, std::size_t maxGraphemes) {
  return std::string(text.substr(0, walkGraphemes(text, maxGraphemes).first));
}

std::size_t utf16Length(std::string_view text) {
  int32_t length = checkedLength(text);
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  std::size_t units = 0;
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, length, c);
    units += U16_LENGTH(c);
  }
  return units;
}

std::string toLower(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open("", 0, &status);  // "" is the root locale
  if (U_FAILURE(status)) throw std::runtime_error("ICU case map unavailable");
  int32_t length = checkedLength(text);
  std::string out(text.size() + 16, '\0');
  int32_t needed = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                        length, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<size_t>(needed), '\0');
    needed = ucasemap_utf8ToLower(map, out.data(), needed, text.data(), length, &status);
  }
  ucasemap_close(map);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING)
    throw std::runtime_error("ICU lower-casing failed");
  out.resize(static_cast<size_t>(needed));
  return out;
}

std::string normalizeNfc(std::string_view text) { return normalize(text, &icu::Normalizer2::getNFCInstance); }
std::string normalizeNfd(std::string_view text) { return normalize(text, &icu::Normalizer2::getNFDInstance); }

}  // namespace velmiro
