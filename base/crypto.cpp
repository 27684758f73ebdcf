#include "base/crypto.h"

#include <glib.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace velmiro {

Sha256Digest sha256(std::string_view data) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  // g_checksum_update takes a signed length; feed large inputs in pieces.
  const auto* p = reinterpret_cast<const guchar*>(data.data());
  size_t left = data.size();
  while (left > 0) {
    size_t n = left > (1u << 30) ? (1u << 30) : left;
    g_checksum_update(checksum, p, static_cast<gssize>(n));
    p += n;
    left -= n;
  }
  Sha256Digest digest;
  gsize length = digest.size();
  g_checksum_get_digest(checksum, digest.data(), &length);
  g_checksum_free(checksum);
  return digest;
}

std::string hexEncode(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::string sha256Hex(std::string_view data) {
  Sha256Digest d = sha256(data);
  return hexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view in, const char* alphabet, Base64Padding padding) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(in[k])); };
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  size_t rest = in.size() - i;
  if (rest == 1) {
    std::uint32_t v = byte(i) << 16;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    if (padding == Base64Padding::kWith) out += "==";
  } else if (rest == 2) {
    std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    if (padding == Base64Padding::kWith) out += '=';
  }
  return out;
}

int valueOf(char c, const char* alphabet) {
  for (int k = 0; k < 64; ++k) {
    if (alphabet[k] == c) return k;
  }
  return -1;
}

std::optional<std::string> decode(std::string_view text, const char* alphabet, Base64Padding padding) {
  if (padding == Base64Padding::kWith) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    text.remove_suffix(pad);
  }
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = valueOf(c, alphabet);
    if (v < 0) return std::nullopt;  // "=" inside, a third "=", whitespace, other alphabet
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xFF);
    }
  }
  // The bits left over after the last whole byte must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string base64Encode(std::string_view bytes, Base64Padding padding) {
  return encode(bytes, kStandard, padding);
}
std::string base64UrlEncode(std::string_view bytes, Base64Padding padding) {
  return encode(bytes, kUrl, padding);
}
std::optional<std::string> base64Decode(std::string_view text, Base64Padding padding) {
  return decode(text, kStandard, padding);
}
std::optional<std::string> base64UrlDecode(std::string_view text, Base64Padding padding) {
  return decode(text, kUrl, padding);
}

bool tryFillSecureRandom(void* out, std::size_t length) {
  auto* p = static_cast<unsigned char*>(out);
  while (length > 0) {
    ssize_t n = getrandom(p, length, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

void secureRandomBytes(void* out, std::size_t length) {
  if (!tryFillSecureRandom(out, length)) {
    std::fputs("getrandom failed\n", stderr);
    std::abort();
  }
}

std::string secureRandomBytes(std::size_t length) {
  std::string out(length, '\0');
  secureRandomBytes(out.data(), length);
  return out;
}

}  // namespace velmiro
