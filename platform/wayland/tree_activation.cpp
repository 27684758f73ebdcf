#include "platform/wayland/tree_activation.h"

namespace velmiro::platform::input {

std::optional<Front> TreeActivation::front() {
  auto tree = readTree();
  if (!tree) return std::nullopt;
  const auto* focused = tree->focused();
  if (!focused || !focused->pid) return std::nullopt;
  return Front{focused->id, *focused->pid};
}

bool TreeActivation::onScreen(std::uint32_t window) {
  auto tree = readTree();
  if (!tree) return false;
  const auto* w = tree->find(window);
  return w && w->visible;
}

}  // namespace velmiro::platform::input
