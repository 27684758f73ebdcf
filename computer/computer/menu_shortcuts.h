// Which menu items of an app a key combination belongs to, found before the
// combination is sent to that app.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "computer/computer/ax_read.h"

namespace velmiro::computer {

struct MenuShortcut {
  std::vector<std::string> path;
  bool enabled = true;
  bool system = false;
  ax::ElementRef element;
};

// The app's menu items bound to this key with exactly these modifiers, in menu
// order; none when the app has no readable menu bar, or when time ran out
// before an enabled or system match was found.
std::optional<std::vector<MenuShortcut>> menuShortcuts(ax::Element& app, const std::string& key, std::uint16_t code,
                                                       const std::set<std::string>& modifiers, double budget = 0.5);

}  // namespace velmiro::computer
