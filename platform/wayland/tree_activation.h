// What the activations of the Wayland desktops whose windows come as a window
// tree (sway's, GNOME's companion list) read from it alike.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/input/activation.h"
#include "platform/wayland/window_tree.h"

namespace velmiro::platform::input {

class TreeActivation : public Activation {
 public:
  // The focused window and its process.
  std::optional<Front> front() override;
  // Whether the tree holds the window and shows it.
  bool onScreen(std::uint32_t window) override;

 protected:
  // The compositor's windows now; none when it does not answer.
  virtual std::optional<wayland::WindowTree> readTree() = 0;
};

}  // namespace velmiro::platform::input
