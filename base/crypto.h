// Digests, base64 and secure random bytes.
//
// Decoding is strict because encoded values arrive from outside (tokens, keys,
// message payloads): a decoder accepts only the canonical alphabet of its
// variant, refuses whitespace and stray characters, and refuses non-zero bits
// after the last full byte, so one value has exactly one accepted encoding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmiro {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view data);
// Lower-case hexadecimal, 64 characters.
std::string sha256Hex(std::string_view data);

// Lower-case hexadecimal of any bytes.
std::string hexEncode(std::string_view bytes);

enum class Base64Padding { kWith, kWithout };

// Standard alphabet ("+/"), padded by default.
std::string base64Encode(std::string_view bytes, Base64Padding padding = Base64Padding::kWith);
// URL-safe alphabet ("-_"), unpadded by default as in JWTs and PKCE.
std::string base64UrlEncode(std::string_view bytes, Base64Padding padding = Base64Padding::kWithout);

// `padding` says what the input must look like: kWith needs the "=" padding to
// a multiple of four, kWithout refuses any "=". None for anything else.
std::optional<std::string> base64Decode(std::string_view text, Base64Padding padding = Base64Padding::kWith);
std::optional<std::string> base64UrlDecode(std::string_view text,
                                           Base64Padding padding = Base64Padding::kWithout);

// Fills `out` from getrandom(2); false when the generator fails, and then the
// bytes must not be used. For callers that report the failure themselves.
bool tryFillSecureRandom(void* out, std::size_t length);
// Fills `out` from getrandom(2). The kernel's pool cannot run dry once it is
// initialised, so a failure here is a broken system: it aborts rather than
// hand back predictable bytes.
void secureRandomBytes(void* out, std::size_t length);
std::string secureRandomBytes(std::size_t length);

}  // namespace velmiro
