#include "platform/input/input.h"

namespace velmiro::platform::input {
namespace {

// A Wayland client cannot see another client holding the keyboard (a screen
// locker's own protocol is between it and the compositor): only the
// accessibility check of a focused password field remains (computer/).
class WaylandInput final : public Input {
 public:
  bool secureInputEnabled() override { return false; }
};

}  // namespace

std::unique_ptr<Input> makeWaylandInput() { return std::make_unique<WaylandInput>(); }

}  // namespace velmiro::platform::input
