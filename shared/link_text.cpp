#include "shared/link_text.h"

#include <glib.h>

namespace velmiro::link_text {

bool isUuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphenPlace ? text[i] != '-' : !g_ascii_isxdigit(text[i])) return false;
  }
  return true;
}

std::optional<std::string> trimmedPath(const Url& url) {
  std::optional<std::string> path = url.path();
  if (path && path->size() > 1 && path->back() == '/') path->pop_back();
  return path;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace velmiro::link_text
