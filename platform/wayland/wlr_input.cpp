#include "platform/input/input.h"

namespace velmiro::platform::input {
namespace {

// A Wayland client cannot see another client holding the keyboard (a screen
// locker's own protocol is between it and the compositor): only the
// accessibility check of a focused password field remains (computer/).
class WlrInput final : public Input {
 public:
  bool secureInputEnabled() override { return false; }
};

}  // namespace

std::unique_ptr<Input> makeWlrInput() { return std::make_unique<WlrInput>(); }

}  // namespace velmiro::platform::input
