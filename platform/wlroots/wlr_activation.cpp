// Making an app active for a moment on a wlroots desktop: sway's focus
// (its IPC), which also raises a floating window; the person's window gets the
// focus back the same way. What the person's hands do is not readable here: a
// Wayland client sees input only while it has the focus, and sway 1.7 tells
// idleness only as threshold events, so held buttons, held modifiers and the
// time since the last input are unknown.
#include <unistd.h>

#include "platform/input/activation.h"
#include "platform/wlroots/sway_ipc.h"
#include "platform/wayland/window_tree.h"
#include "platform/wlroots/sway_tree.h"

namespace velmiro::platform::input {
namespace {

class WlrActivation final : public Activation {
 public:
  bool available() override { return wayland::sessionSwayPeer().has_value(); }

  std::optional<Front> front() override {
    auto tree = wayland::readSessionSwayTree();
    if (!tree) return std::nullopt;
    const auto* focused = tree->focused();
    if (!focused || !focused->pid) return std::nullopt;
    return Front{focused->id, *focused->pid};
  }

  void focus(std::uint32_t window) override {
    if (window != 0) wayland::sessionSwayCommand(wayland::windowCriteria(window) + " focus");
  }

  bool onScreen(std::uint32_t window) override {
    auto tree = wayland::readSessionSwayTree();
    if (!tree) return false;
    const auto* w = tree->find(window);
    return w && w->visible;
  }

  PersonInput person() override { return PersonInput{}; }
};

}  // namespace

std::unique_ptr<Activation> makeWlrActivation() { return std::make_unique<WlrActivation>(); }

}  // namespace velmiro::platform::input
