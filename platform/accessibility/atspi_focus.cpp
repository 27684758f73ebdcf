#include "platform/accessibility/atspi_focus.h"

#include <algorithm>
#include <functional>
#include <thread>

#include "platform/accessibility/atspi_windows.h"
#include "platform/x11/x11.h"

namespace velmiro::platform::accessibility::atspi {

std::optional<std::size_t> focusedAmong(const std::vector<std::optional<std::uint32_t>>& windows,
                                        std::optional<std::uint32_t> active,
                                        const std::vector<std::uint32_t>& stacking) {
  auto indexOf = [&](std::uint32_t number) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < windows.size(); ++i) {
      if (windows[i] == number) return i;
    }
    return std::nullopt;
  };
  if (active && *active != 0) {
    if (auto i = indexOf(*active)) return i;
  }
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    if (auto i = indexOf(*it)) return i;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> activeWindow() {
  Display* display = x11::sharedDisplay();
  if (!display) return std::nullopt;
  auto active = x11::longProperty(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!active || active->empty() || (*active)[0] == 0) return std::nullopt;
  return static_cast<std::uint32_t>((*active)[0]);
}

std::vector<std::uint32_t> stackingOrder() {
  Display* display = x11::sharedDisplay();
  if (!display) return {};
  auto list = x11::longProperty(display, DefaultRootWindow(display), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  if (!list) return {};
  return std::vector<std::uint32_t>(list->begin(), list->end());
}

std::optional<pid_t> windowOwner(std::uint32_t window) {
  Display* display = x11::sharedDisplay();
  if (!display || window == 0) return std::nullopt;
  x11::ErrorTrap trap(display);
  auto owner = x11::longProperty(display, static_cast<Window>(window), "_NET_WM_PID", XA_CARDINAL);
  if (trap.failed() || !owner || owner->empty()) return std::nullopt;
  return static_cast<pid_t>((*owner)[0]);
}

namespace {

std::ptrdiff_t positionOf(const std::vector<std::uint32_t>& order, std::uint32_t window) {
  auto it = std::find(order.begin(), order.end(), window);
  return it == order.end() ? -1 : it - order.begin();
}

// Polls the stacking order until the test holds or the time is up.
bool stackedWithin(std::chrono::milliseconds limit, const std::function<bool(const std::vector<std::uint32_t>&)>& test) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (test(stackingOrder())) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

bool restackAbove(std::uint32_t window, std::uint32_t sibling, std::chrono::milliseconds limit) {
  auto above = [&](const std::vector<std::uint32_t>& order) {
    auto w = positionOf(order, window);
    auto s = positionOf(order, sibling);
    return w >= 0 && s >= 0 && w > s;
  };
  auto before = stackingOrder();
  if (above(before)) return true;
  auto s = positionOf(before, sibling);
  if (s < 0 || positionOf(before, window) < 0) return false;
  // What lies above the sibling now, bottom to top, stays above the window.
  std::vector<std::uint32_t> over;
  for (auto i = static_cast<std::size_t>(s) + 1; i < before.size(); ++i) {
    if (before[i] != window) over.push_back(before[i]);
  }
  if (!restackWindow(window, sibling)) return false;
  // The manager restacks when it reads the request; what asks next (is the
  // window now the app's focused one?) must see the outcome.
  if (!stackedWithin(limit, above)) return false;
  auto overStaysOver = [&](const std::vector<std::uint32_t>& order) {
    auto w = positionOf(order, window);
    std::ptrdiff_t last = w;
    for (auto o : over) {
      auto p = positionOf(order, o);
      if (p < 0) continue;  // gone meanwhile
      if (p < last) return false;
      last = p;
    }
    return true;
  };
  if (overStaysOver(stackingOrder())) return true;
  // Some managers (openbox) raise the window to the top whatever the sibling:
  // the windows that were above the sibling are raised again in their order,
  // which gives the order the request asked for. None of them gets the focus.
  for (auto o : over) restackWindow(o);
  return stackedWithin(limit, overStaysOver);
}

}  // namespace velmiro::platform::accessibility::atspi
