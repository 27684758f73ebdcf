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
  bool available() override { return ipc() != nullptr; }

  std::optional<Front> front() override {
    auto* connection = ipc();
    if (!connection) return std::nullopt;
    auto tree = wayland::readSwayTree(*connection);
    if (!tree) return std::nullopt;
    const auto* focused = tree->focused();
    if (!focused || !focused->pid) return std::nullopt;
    return Front{focused->id, *focused->pid};
  }

  void focus(std::uint32_t window) override {
    auto* connection = ipc();
    if (connection && window != 0) connection->command(wayland::windowCriteria(window) + " focus");
  }

  bool onScreen(std::uint32_t window) override {
    auto* connection = ipc();
    if (!connection) return false;
    auto tree = wayland::readSwayTree(*connection);
    if (!tree) return false;
    const auto* w = tree->find(window);
    return w && w->visible;
  }

  PersonInput person() override { return PersonInput{}; }


 private:
  // One connection for the object's life, made again after a failure.
  wayland::SwayIpc* ipc() {
    if (!ipc_ || ipc_->descriptor() < 0) ipc_ = wayland::SwayIpc::connectToSession();
    return ipc_.get();
  }
  std::unique_ptr<wayland::SwayIpc> ipc_;
};

}  // namespace

std::unique_ptr<Activation> makeWlrActivation() { return std::make_unique<WlrActivation>(); }

}  // namespace velmiro::platform::input
