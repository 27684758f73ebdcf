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
// Keys the app takes only while its window is the active one.
inline constexpr const char* kNeedsActivation =
    "That app takes these keys only while it is the active app, so nothing was sent. Send the request again "
    "with \"allow_activation\": true to make it active for a split second.";
// Text for a window whose app tells no focused element, where a password field shows.
inline constexpr const char* kReceiverUnknown =
    "That app does not tell which field of this window has the keyboard focus, and the window has a password "
    "field, so nothing was sent. Click the field to type into first, or use set_text.";

}  // namespace velmiro::computer::testing
