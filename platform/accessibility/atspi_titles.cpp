#include "platform/accessibility/atspi_titles.h"

namespace velmiro::platform::accessibility::atspi {
namespace {

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Every mnemonic underscore removed, wherever it stands ("Sa_ve" is "Save").
std::string withoutAnyMnemonic(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_' && i + 1 < text.size()) ++i;  // "__" is one "_"
    out += text[i];
  }
  return out;
}

// Mnemonic underscores at the start of a word ("Page _1", "_Open").
std::string withoutWordMnemonics(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool wordStart = i == 0 || isBlank(text[i - 1]);
    if (text[i] == '_' && i + 1 < text.size()) {
      if (text[i + 1] == '_') {
        out += '_';
        ++i;
        continue;
      }
      if (wordStart && !isBlank(text[i + 1])) continue;
    }
    out += text[i];
  }
  return out;
}

bool isTypeName(const std::string& name) {
  if (name.size() < 4 || !isUpper(name[0])) return false;
  int humps = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (!isUpper(c) && !isLower(c) && !isDigit(c)) return false;
    // A word is a capital followed by at least one small letter or digit.
    if (isUpper(c) && i + 1 < name.size() && (isLower(name[i + 1]) || isDigit(name[i + 1]))) ++humps;
  }
  return humps >= 2;
}

bool isIconName(const std::string& name) {
  if (name.empty() || !isLower(name[0]) || name.back() == '-') return false;
  bool dash = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '-') {
      if (name[i - 1] == '-') return false;
      dash = true;
    } else if (!isLower(c) && !isDigit(c)) {
      return false;
    }
  }
  return dash;
}

}  // namespace

std::string cleanedTitle(const std::string& name, TitleToolkit toolkit) {
  if (toolkit == TitleToolkit::other) return name;
  // A doubled text: the button's own label, then its label child's text.
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != ' ') continue;
    std::string first = name.substr(0, i);
    std::string second = name.substr(i + 1);
    if (!second.empty() && withoutAnyMnemonic(first) == second) return second;
  }
  return withoutWordMnemonics(name);
}

bool isPlaceholderTitle(const std::string& name, TitleToolkit toolkit) {
  if (toolkit == TitleToolkit::other) return false;
  return (toolkit == TitleToolkit::gtk4 && isTypeName(name)) || isIconName(name);
}

}  // namespace velmiro::platform::accessibility::atspi
