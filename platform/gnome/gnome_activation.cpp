// Making an app active for a moment on GNOME Shell: the companion extension
// gives a window the keyboard focus without raising it, and gives it back the
// same way. The person's hands: held buttons and modifiers from the shell's
// pointer state (the companion), the time since the last input from mutter's
// idle monitor.
#include <unistd.h>

#include "platform/gnome/gnome_companion.h"
#include "platform/gnome/gnome_mutter.h"
#include "platform/wayland/tree_activation.h"

namespace velmiro::platform::input {
namespace {

namespace gnome = wayland::gnome;

class GnomeActivation final : public TreeActivation {
 public:
  bool available() override { return gnome::companionState() == gnome::CompanionState::answers; }

  void focus(std::uint32_t window) override {
    if (window != 0) gnome::companionFocus(window);
  }

  PersonInput person() override {
    PersonInput hands;
    if (auto pointer = gnome::companionPointer()) {
      hands.buttonHeld = pointer->buttonHeld();
      hands.modifierHeld = pointer->modifierHeld();
    }
    if (auto idle = gnome::idleTimeMs()) hands.idleSeconds = static_cast<double>(*idle) / 1000.0;
    return hands;
  }

 private:
  std::optional<wayland::WindowTree> readTree() override { return gnome::readCompanionWindows(); }
};

}  // namespace

std::unique_ptr<Activation> makeGnomeActivation() { return std::make_unique<GnomeActivation>(); }

}  // namespace velmiro::platform::input
