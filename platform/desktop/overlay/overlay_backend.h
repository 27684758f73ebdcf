// The pointer panel for the session's display server, built apart from the
// rest of the desktop (desktop_backend.h) so that only the pointer run loads
// the drawing libraries it needs.
#pragma once

#include <memory>

#include "platform/overlay/overlay.h"
#include "platform/session/display_server.h"

namespace velmiro::platform::desktop {

// None when the server offers no display to show the panel on.
std::unique_ptr<overlay::OverlayPanel> openOverlayPanel(session::DisplayServer server, Executor& executor);

}  // namespace velmiro::platform::desktop
