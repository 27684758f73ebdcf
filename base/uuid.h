// A UUID as a 16-byte value.
//
// Identifiers arrive in links and messages from outside, so parsing is strict:
// only the 36-character 8-4-4-4-12 hexadecimal form (either case) is accepted,
// with no braces, "urn:uuid:" prefix, spaces or missing dashes. The text form
// is upper case, the form identifiers are written in everywhere else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmiro {

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  // The nil UUID (all zero).
  Uuid() = default;
  explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  static std::optional<Uuid> parse(std::string_view text);
  // A random version 4 UUID from the system's secure random source.
  static Uuid random();

  // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
  std::string str() const;
  const Bytes& bytes() const { return bytes_; }

  bool operator==(const Uuid&) const = default;
  auto operator<=>(const Uuid&) const = default;

 private:
  Bytes bytes_{};
};

}  // namespace velmiro

template <>
struct std::hash<velmiro::Uuid> {
  std::size_t operator()(const velmiro::Uuid& u) const noexcept;
};
