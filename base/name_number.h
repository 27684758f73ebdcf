// Numbers that stand for names where the platform gives none of its own (a
// KWin window's UUID, a Wayland output's name, an accessible window's bus name
// and path): the 32-bit FNV-1a hash of the name's bytes, never 0, which stands
// for "none" where these numbers are kept.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmiro {

class NameNumber {
 public:
  // Adds the bytes of `text` to the name.
  void add(std::string_view text) {
    for (unsigned char c : text) {
      hash_ ^= c;
      hash_ *= 16777619u;
    }
  }
  std::uint32_t number() const { return hash_ == 0 ? 1 : hash_; }

 private:
  std::uint32_t hash_ = 2166136261u;
};

// The number of a name of one part.
inline std::uint32_t nameNumber(std::string_view name) {
  NameNumber number;
  number.add(name);
  return number.number();
}

}  // namespace velmiro
