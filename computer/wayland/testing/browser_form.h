// Test support shared by the Wayland desktops' browser tests: a browser's
// form (computer/orvanes/testing/web) listed, filled in and submitted by
// element index behind the person's window, checked at the form's server.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "computer/orvanes/testing/web/web_pages.h"

namespace velmiro::computer::wayland_desktop {

// What goes into the form's text field: `typed`, which the desktop's keyboard
// types; `untypable`, where given, a text it has no keys for, refused before
// any key.
struct FormText {
  std::string typed;
  std::optional<std::string> untypable;
};

// Observes the browser (by `app`, its process `pid`) until the form of
// `server` is listed, the same in two observations in a row (within 40 s: a
// browser under load takes its time to load a page and build its tree);
// expects its text field and Submit button where the image shows them, the
// field's text refused without "allow_activation" and typed with it
// (verified), the check box checked, the Submit pressed and the server given
// the typed text and "agree=yes"; `personAsBefore` (the person's focus and
// stacking, and the pointer where the desktop tells it) holds after each
// step.
void expectFormFilledAndSubmitted(const std::string& app, pid_t pid, const testing::FormServer& server,
                                  const FormText& text, const std::function<bool()>& personAsBefore);

}  // namespace velmiro::computer::wayland_desktop
