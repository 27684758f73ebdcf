#include "platform/wayland/window_tree.h"

#include <algorithm>

namespace velmiro::platform::wayland {

const TreeWindow* WindowTree::find(std::uint32_t id) const {
  for (const auto& w : windows) {
    if (w.id == id) return &w;
  }
  return nullptr;
}

const TreeWindow* WindowTree::focused() const {
  for (const auto& w : windows) {
    if (w.focused) return &w;
  }
  return nullptr;
}

std::optional<std::vector<Rect>> WindowTree::inFront(std::uint32_t id) const {
  auto at = std::find_if(windows.begin(), windows.end(), [id](const TreeWindow& w) { return w.id == id; });
  if (at == windows.end()) return std::nullopt;
  std::vector<Rect> covering;
  for (auto it = at + 1; it != windows.end(); ++it) {
    if (it->visible && it->output == at->output) covering.push_back(it->outer);
  }
  return covering;
}

}  // namespace velmiro::platform::wayland
