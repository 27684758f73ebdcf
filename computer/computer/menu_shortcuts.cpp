#include "computer/computer/menu_shortcuts.h"

namespace velmiro::computer {

std::optional<std::vector<MenuShortcut>> menuShortcuts(ax::Element& app, const std::string& key, std::uint16_t code,
                                                       const std::set<std::string>& modifiers, double budget) {
  (void)app;
  (void)key;
  (void)code;
  (void)modifiers;
  (void)budget;
  return std::nullopt;
}

}  // namespace velmiro::computer
