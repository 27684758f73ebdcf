// Which menu items of an app a key combination belongs to, found before the
// combination is sent to that app.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "computer/orvanes/ax_read.h"

namespace velmiro::computer {

struct MenuShortcut {
  std::vector<std::string> path;
  bool enabled = true;
  // Never set on Linux: no menu holds the desktop's own commands.
  bool system = false;
  ax::ElementRef element;
};

// The clock the search's deadline runs on; the monotonic clock unless a test
// passes its own.
using MenuClock = std::function<std::chrono::steady_clock::time_point()>;

// The app's menu items bound to this key with exactly these modifiers, in menu
// order; none when the app has no readable menu bar, or when time ran out
// before an enabled match was found. "CTRL" counts as "CMD": both are the
// Control key here.
std::optional<std::vector<MenuShortcut>> menuShortcuts(ax::Element& app, const std::string& key, std::uint16_t code,
                                                       const std::set<std::string>& modifiers, double budget = 0.5,
                                                       const MenuClock& clock = {});

}  // namespace velmiro::computer
