#include "platform/accessibility/menu_accelerators.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

namespace velmiro::platform::accessibility {
namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Named keys by their GTK and Qt spellings, to the key code of that key's
// position.
const std::map<std::string, std::int64_t>& namedKeys() {
  static const std::map<std::string, std::int64_t> keys = {
      {"return", 36},   {"enter", 36},     {"kp_enter", 36}, {"iso_enter", 36}, {"tab", 48},
      {"iso_left_tab", 48}, {"space", 49}, {"backspace", 51}, {"escape", 53},   {"esc", 53},
      {"home", 115},    {"prior", 116},    {"page_up", 116}, {"pgup", 116},     {"pageup", 116},
      {"delete", 117},  {"del", 117},      {"end", 119},     {"next", 121},     {"page_down", 121},
      {"pgdown", 121},  {"pagedown", 121}, {"left", 123},    {"right", 124},    {"down", 125},
      {"up", 126},      {"f1", 122},       {"f2", 120},      {"f3", 99},        {"f4", 118},
      {"f5", 96},       {"f6", 97},        {"f7", 98},       {"f8", 100},       {"f9", 101},
      {"f10", 109},     {"f11", 103},      {"f12", 111},
  };
  return keys;
}

// Applies one modifier name; false for a name that is no modifier.
bool applyModifier(const std::string& name, std::int64_t& mask) {
  std::string n = lower(name);
  if (n == "primary" || n == "control" || n == "ctrl" || n == "ctl") {
    mask &= ~std::int64_t{8};
  } else if (n == "shift" || n == "shft") {
    mask |= 1;
  } else if (n == "alt" || n == "mod1") {
    mask |= 2;
  } else if (n == "super" || n == "meta" || n == "hyper" || n == "mod2" || n == "mod3" || n == "mod4" ||
             n == "mod5") {
    mask |= kUnreachableModifiers;
  } else if (n == "release") {
    // A binding on the key's release is still that key.
  } else {
    return false;
  }
  return true;
}

// The number of code points of a UTF-8 text.
std::size_t codePoints(const std::string& s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::optional<MenuKey> keyOf(const std::string& key, std::int64_t mask) {
  if (key.empty()) return std::nullopt;
  MenuKey result;
  result.modifiers = mask;
  if (auto it = namedKeys().find(lower(key)); it != namedKeys().end()) {
    result.virtualKey = it->second;
    return result;
  }
  if (codePoints(key) != 1) return std::nullopt;
  auto first = static_cast<unsigned char>(key[0]);
  if (first < 0x80 && !std::isgraph(first)) return std::nullopt;
  result.character = key.size() == 1 ? std::string(1, static_cast<char>(std::toupper(first))) : key;
  return result;
}

}  // namespace

std::optional<MenuKey> parseAccelerator(const std::string& text) {
  std::int64_t mask = 8;
  if (!text.empty() && text[0] == '<') {
    std::size_t at = 0;
    while (at < text.size() && text[at] == '<') {
      auto close = text.find('>', at);
      if (close == std::string::npos) return std::nullopt;
      if (!applyModifier(text.substr(at + 1, close - at - 1), mask)) return std::nullopt;
      at = close + 1;
    }
    return keyOf(text.substr(at), mask);
  }
  // Qt: names joined by "+"; a last "+" after a "+" is the plus key itself.
  std::vector<std::string> parts;
  std::string rest = text;
  std::string key;
  if (rest.size() >= 2 && rest.ends_with("++")) {
    key = "+";
    rest.resize(rest.size() - 2);
  } else if (rest == "+") {
    return keyOf("+", mask);
  } else {
    auto plus = rest.rfind('+');
    key = plus == std::string::npos ? rest : rest.substr(plus + 1);
    rest = plus == std::string::npos ? std::string() : rest.substr(0, plus);
  }
  std::size_t start = 0;
  while (!rest.empty() && start <= rest.size()) {
    auto plus = rest.find('+', start);
    std::string name = rest.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (!applyModifier(name, mask)) return std::nullopt;
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return keyOf(key, mask);
}

std::string acceleratorOfBinding(const std::string& binding) {
  if (std::count(binding.begin(), binding.end(), ';') != 2) return binding;
  return binding.substr(binding.rfind(';') + 1);
}

std::string withoutMnemonic(const std::string& label) {
  std::string out;
  out.reserve(label.size());
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '_') {
      if (i + 1 < label.size() && label[i + 1] == '_') {
        out += '_';
        ++i;
      }
      continue;
    }
    out += label[i];
  }
  return out;
}

}  // namespace velmiro::platform::accessibility
