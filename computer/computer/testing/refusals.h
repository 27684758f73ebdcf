// Test support: the refusals of input to apps in the background, word for word
// as the request tests (over fakes and on the desktop) expect them.
#pragma once

namespace velmiro::computer::testing {

inline constexpr const char* kKeysRefused =
    "That app ignores keys sent from outside while in the background, so nothing was sent. "
    "Use type or set_text for text, or menu for commands.";
inline constexpr const char* kPointerRefused =
    "That app ignores clicks and keys sent from outside while in the background, so nothing was sent. "
    "Use an element index, set_text, type or menu.";

}  // namespace velmiro::computer::testing
