// Making an app active for a moment on a wlroots desktop: sway's focus
// (its IPC), which also raises a floating window; the person's window gets the
// focus back the same way. What the person's hands do is not readable here: a
// Wayland client sees input only while it has the focus, and sway 1.7 tells
// idleness only as threshold events, so held buttons, held modifiers and the
// time since the last input are unknown.
#include <unistd.h>

#include "platform/wayland/tree_activation.h"
#include "platform/wayland/window_tree.h"
#include "platform/wlroots/sway_ipc.h"
#include "platform/wlroots/sway_tree.h"

namespace velmiro::platform::input {
namespace {

class WlrActivation final : public TreeActivation {
 public:
  bool available() override { return wayland::sessionSwayPeer().has_value(); }

  void focus(std::uint32_t window) override {
    if (window != 0) wayland::sessionSwayCommand(wayland::windowCriteria(window) + " focus");
  }

  PersonInput person() override { return PersonInput{}; }

 private:
  std::optional<wayland::WindowTree> readTree() override { return wayland::readSessionSwayTree(); }
};

}  // namespace

std::unique_ptr<Activation> makeWlrActivation() { return std::make_unique<WlrActivation>(); }

}  // namespace velmiro::platform::input
