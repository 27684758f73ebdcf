#include "platform/input/virtual_keymap.h"

#include <xkbcommon/xkbcommon.h>

namespace velmiro::platform::input {
namespace {

constexpr std::uint32_t kFirstKeycode = 9;  // X keycodes start at 8; 8 itself is not a key
constexpr std::uint32_t kLastKeycode = 255;

struct Named {
  const char* name;
  const char* symbol;
  std::uint32_t mask;
};

// Linux apps bind their commands to Control (GTK's "<Primary>"), so "CMD" and
// "CTRL" are the same key, as on X11.
constexpr Named kNamed[] = {
    {"SHIFT", "Shift_L", 1},  {"CTRL", "Control_L", 4}, {"ALT", "Alt_L", 8},        {"SUPER", "Super_L", 64},
    {"RETURN", "Return", 0},  {"TAB", "Tab", 0},        {"SPACE", "space", 0},      {"BACKSPACE", "BackSpace", 0},
    {"ESCAPE", "Escape", 0},  {"DELETE", "Delete", 0},  {"HOME", "Home", 0},        {"END", "End", 0},
    {"PAGEUP", "Prior", 0},   {"PAGEDOWN", "Next", 0},  {"LEFT", "Left", 0},        {"RIGHT", "Right", 0},
    {"UP", "Up", 0},          {"DOWN", "Down", 0},
};

std::string keysymName(xkb_keysym_t keysym) {
  char name[64];
  if (xkb_keysym_get_name(keysym, name, sizeof name) <= 0) return "";
  return name;
}

}  // namespace

VirtualKeymap::VirtualKeymap() {
  next_ = kFirstKeycode;
  auto add = [&](const std::string& name, std::vector<std::string> symbols) {
    keys_.push_back(Key{next_, std::move(symbols)});
    named_[name] = next_++;
  };
  for (const auto& n : kNamed) add(n.name, {n.symbol});
  named_["CMD"] = named_["CTRL"];
  for (char c = 'A'; c <= 'Z'; ++c) add(std::string(1, c), {std::string(1, static_cast<char>(c - 'A' + 'a')), std::string(1, c)});
  for (char c = '0'; c <= '9'; ++c) add(std::string(1, c), {std::string(1, c)});
  for (int f = 1; f <= 12; ++f) add("F" + std::to_string(f), {"F" + std::to_string(f)});
  namedCount_ = keys_.size();
}

std::optional<std::uint32_t> VirtualKeymap::keycodeOf(const std::string& name) const {
  auto it = named_.find(name);
  if (it == named_.end()) return std::nullopt;
  return it->second;
}

std::uint32_t VirtualKeymap::modifierMask(const std::string& name) const {
  std::string key = name == "CMD" ? "CTRL" : name;
  for (const auto& n : kNamed) {
    if (key == n.name) return n.mask;
  }
  return 0;
}

bool VirtualKeymap::typable(char32_t character) {
  if (character < 0x20 || character == 0x7f) return false;
  xkb_keysym_t keysym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(character));
  return keysym != XKB_KEY_NoSymbol && !keysymName(keysym).empty();
}

std::optional<std::uint32_t> VirtualKeymap::keycodeFor(char32_t character) {
  if (auto it = characters_.find(character); it != characters_.end()) return it->second;
  if (!typable(character)) return std::nullopt;
  if (next_ > kLastKeycode) return std::nullopt;
  std::string symbol = keysymName(xkb_utf32_to_keysym(static_cast<std::uint32_t>(character)));
  keys_.push_back(Key{next_, {symbol}});
  characters_[character] = next_;
  changed_ = true;
  return next_++;
}

void VirtualKeymap::forgetCharacters() {
  if (characters_.empty()) return;
  keys_.resize(namedCount_);
  characters_.clear();
  next_ = kFirstKeycode + static_cast<std::uint32_t>(namedCount_);
  changed_ = true;
}

std::string VirtualKeymap::text() const {
  std::string out = "xkb_keymap {\n";
  out += "xkb_keycodes \"velmiro\" {\n  minimum = 8;\n  maximum = 255;\n";
  for (const auto& key : keys_) out += "  <K" + std::to_string(key.keycode) + "> = " + std::to_string(key.keycode) + ";\n";
  out += "};\n";
  out += "xkb_types \"velmiro\" { include \"complete\" };\n";
  out += "xkb_compatibility \"velmiro\" { include \"complete\" };\n";
  out += "xkb_symbols \"velmiro\" {\n";
  for (const auto& key : keys_) {
    out += "  key <K" + std::to_string(key.keycode) + "> { [ ";
    for (std::size_t i = 0; i < key.symbols.size(); ++i) out += (i ? ", " : "") + key.symbols[i];
    out += " ] };\n";
  }
  auto mapped = [&](const char* modifier, const char* name) {
    out += "  modifier_map " + std::string(modifier) + " { <K" + std::to_string(named_.at(name)) + "> };\n";
  };
  mapped("Shift", "SHIFT");
  mapped("Control", "CTRL");
  mapped("Mod1", "ALT");
  mapped("Mod4", "SUPER");
  out += "};\n};\n";
  return out;
}

}  // namespace velmiro::platform::input
