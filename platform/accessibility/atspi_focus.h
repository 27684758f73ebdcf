// Which of an app's windows is its focused one, and whether the app is in
// front, from the window manager's active window and stacking order. Free of X
// headers.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmiro::platform::accessibility::atspi {

// Of the app's windows (X window numbers), the one that is the active window,
// else the topmost of them in the stacking order (bottom to top); none when no
// window of the app is in that order.
std::optional<std::size_t> focusedAmong(const std::vector<std::optional<std::uint32_t>>& windows,
                                        std::optional<std::uint32_t> active,
                                        const std::vector<std::uint32_t>& stacking);

// _NET_ACTIVE_WINDOW; none without a display, a window manager or an active window.
std::optional<std::uint32_t> activeWindow();
// _NET_CLIENT_LIST_STACKING, bottom to top; empty without one.
std::vector<std::uint32_t> stackingOrder();
// The process that owns the window (_NET_WM_PID).
std::optional<pid_t> windowOwner(std::uint32_t window);

// Asks the window manager to stack `window` just above `sibling` and waits, for
// at most `limit`, until the stacking order shows it; whether it does.
bool restackAbove(std::uint32_t window, std::uint32_t sibling, std::chrono::milliseconds limit);

}  // namespace velmiro::platform::accessibility::atspi
