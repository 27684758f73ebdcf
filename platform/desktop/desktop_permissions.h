// The permission rows of the onboarding that the session's desktop answers
// itself (platform/session/desktop_permissions.h): GNOME's on GNOME Shell,
// KDE's on KWin (platform/kde/kde_permissions.h), none elsewhere.
#pragma once

#include <memory>

#include "platform/session/desktop_permissions.h"

namespace velmiro::platform::desktop {

std::shared_ptr<session::DesktopPermissions> makeDesktopPermissions();

}  // namespace velmiro::platform::desktop
