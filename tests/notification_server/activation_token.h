// An activation token of the session's Wayland compositor (xdg-activation),
// asked for as a launcher or a notification server asks for the one it hands
// to the app it brings forward. The compositor keeps it usable for a while
// (wlroots: 30 s) after this connection is gone.
#pragma once

#include <optional>
#include <string>

namespace velmiro::testing {

// None off Wayland, or when the compositor has no xdg-activation.
std::optional<std::string> compositorActivationToken();

}  // namespace velmiro::testing
