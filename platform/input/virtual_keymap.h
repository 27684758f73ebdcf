// The keymap of a virtual keyboard (Wayland's virtual-keyboard protocol): the
// named keys requests use, the four modifiers, and a key of its own for each
// character typed so far, so that any character with a keysym is one press
// without modifiers. Private to this folder and its tests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmiro::platform::input {

class VirtualKeymap {
 public:
  VirtualKeymap();

  // The X keycode of a named key ("A", "RETURN", "CTRL"...); none for a name
  // outside the list.
  std::optional<std::uint32_t> keycodeOf(const std::string& name) const;
  // The modifier mask a named modifier sets (Shift 1, Control 4, Alt 8,
  // Super 64); 0 for other keys.
  std::uint32_t modifierMask(const std::string& name) const;
  // The keycode that types the character, adding a key for it when it has
  // none yet (the keymap then changes, see `changed`); none for a character
  // without a keysym or when every keycode is taken.
  std::optional<std::uint32_t> keycodeFor(char32_t character);
  // Whether the character has a keysym at all.
  static bool typable(char32_t character);

  // The keymap in xkb's text form.
  std::string text() const;
  // Whether keys were added since the last `text()` was sent (set by
  // keycodeFor, cleared by markSent).
  bool changed() const { return changed_; }
  void markSent() { changed_ = false; }
  // Drops the characters' keys (the named ones stay).
  void forgetCharacters();

 private:
  struct Key {
    std::uint32_t keycode;
    std::vector<std::string> symbols;  // xkb keysym names, level by level
  };
  std::vector<Key> keys_;
  std::map<std::string, std::uint32_t> named_;
  std::map<char32_t, std::uint32_t> characters_;
  std::size_t namedCount_ = 0;
  std::uint32_t next_ = 0;
  bool changed_ = true;
};

}  // namespace velmiro::platform::input
