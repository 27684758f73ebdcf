// The key combination of a menu item, as the item's toolkit writes it, in the
// form the menu attributes give it: a character or a key code, and a modifier
// mask (bit 0 Shift, bit 1 Alt, bit 2 reserved, bit 3 set when the command
// modifier is not part of it). Linux apps bind their commands to Control
// (GTK's "<Primary>"), so Control is the command modifier here. Free of
// toolkit headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmiro::platform::accessibility {

struct MenuKey {
  // The key when it is one printable character, in upper case for letters.
  std::optional<std::string> character;
  // The key code of a named key (Return, F5, Delete...), by key position.
  std::optional<std::int64_t> virtualKey;
  std::int64_t modifiers = 8;
};

// A mask no key combination has: Super, Meta or Hyper are not keys the
// combinations of this program can hold.
constexpr std::int64_t kUnreachableModifiers = 16;

// Parses "<Primary><Shift>s" (GTK) or "Ctrl+Shift+S" (Qt). None for an empty
// or unreadable text, or a key with neither a character nor a known code.
std::optional<MenuKey> parseAccelerator(const std::string& text);

// The accelerator of an AT-SPI key binding: GTK 3 writes
// "mnemonic;full mnemonic path;accelerator" ("n;<Alt>f:n;<Primary>n"), Qt
// writes the shortcut alone ("Ctrl+N").
std::string acceleratorOfBinding(const std::string& binding);

// The label of an exported menu model item without its mnemonic marks: "_"
// goes, "__" stands for one underscore.
std::string withoutMnemonic(const std::string& label);

}  // namespace velmiro::platform::accessibility
