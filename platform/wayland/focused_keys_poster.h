// What the event posters of the Wayland desktops share. There the compositor
// hands keys to the window with the keyboard focus, whatever window they are
// meant for: so a key is sent only while the window it is meant for has the
// focus, and the caller gives it the focus for a moment first
// (keysNeedActivation). Pointer events would move the person's own pointer
// (the seat has one), so none is sent. Private to this folder.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/input/event_poster.h"
#include "platform/wayland/window_tree.h"

namespace velmiro::platform::input {

class FocusedKeysPoster : public EventPoster {
 public:
  // Every key goes to the window with the focus here, and only while the
  // window it is meant for has it.
  void setKeyDelivery(KeyDelivery) override {}
  bool takesSentEvents(std::uint32_t) override { return false; }
  // Each key is handed on by the compositor before its call returns.
  bool waitForKeys(std::uint32_t, double) override { return true; }

  bool postButton(std::uint32_t, Point, int, bool) override { return false; }
  bool pointerEvents() override { return false; }
  bool keysNeedActivation() override { return true; }

 protected:
  // A keyboard quiet this long, and a window that got the focus a moment ago,
  // lose the first key that comes: the first real key after a quiet waits
  // kSettle.
  static constexpr auto kQuietLimit = std::chrono::milliseconds(250);
  static constexpr auto kSettle = std::chrono::milliseconds(60);

  // Whether the keyboard has been quiet for kQuietLimit (or never sent).
  bool quiet() const { return !lastSent_ || std::chrono::steady_clock::now() - *lastSent_ > kQuietLimit; }
  void markSent() { lastSent_ = std::chrono::steady_clock::now(); }
  void forgetSent() { lastSent_.reset(); }

  // The windows' ids bottom to top; none without the tree.
  static std::vector<std::uint32_t> stackingOf(const std::optional<wayland::WindowTree>& tree) {
    if (!tree) return {};
    std::vector<std::uint32_t> order;
    for (const auto& w : tree->windows) order.push_back(w.id);
    return order;
  }

 private:
  std::optional<std::chrono::steady_clock::time_point> lastSent_;
};

}  // namespace velmiro::platform::input
