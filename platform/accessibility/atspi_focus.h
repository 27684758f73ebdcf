// Which of an app's windows is its focused one, from the window manager's
// active window and stacking order, and restacking a window just above
// another. Free of display-server headers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmiro::platform::accessibility::atspi {

class WindowSystem;

// Of the app's windows (window numbers), the one that is the active window,
// else the topmost of them in the stacking order (bottom to top); none when no
// window of the app is in that order.
std::optional<std::size_t> focusedAmong(const std::vector<std::optional<std::uint32_t>>& windows,
                                        std::optional<std::uint32_t> active,
                                        const std::vector<std::uint32_t>& stacking);

// Asks the window manager to stack `window` just above `sibling` and waits, for
// at most `limit`, until the stacking order shows it; whether it does.
bool restackAbove(WindowSystem& windows, std::uint32_t window, std::uint32_t sibling,
                  std::chrono::milliseconds limit);

}  // namespace velmiro::platform::accessibility::atspi
