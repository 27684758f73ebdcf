// The onboarding's permission rows on KDE Plasma (Wayland): "Screen
// recording" (KWin's screenshots) and "Keyboard and mouse" (KWin's fake
// input) for orvanes. Each reads granted while KWin answers and the grant
// file (kde_grant.h) declares that interface for orvanes' executable; allowing
// one writes the file, in the user's applications folder, and rebuilds KDE's
// desktop file cache so that the running KWin reads it. The file is a
// declaration any program of the user could make, not a consent KWin asks
// the person for.
#pragma once

#include <memory>

#include "platform/session/desktop_permissions.h"

namespace velmiro::platform::kde {

std::shared_ptr<session::DesktopPermissions> makeKdePermissions();

}  // namespace velmiro::platform::kde
