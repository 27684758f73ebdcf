// How long the person has been away from keyboard and mouse.
#pragma once

#include <memory>

namespace velmiro::platform {

class Activity {
 public:
  virtual ~Activity() = default;
  // Seconds (with fraction) since the last input event of the user's session,
  // from any device and in any app; 0 when the display server cannot tell.
  virtual double secondsSinceLastInput() = 0;
};

// The X display's idle time (the MIT-SCREEN-SAVER extension's); 0 when there
// is no X display or the server lacks the extension.
std::unique_ptr<Activity> makeX11Activity();

// The idle time of the session's wlroots compositor, from its idle protocol:
// known to within a second and counted from when the object was made (see
// activity_wlr.cpp); 0 without a compositor.
std::unique_ptr<Activity> makeWlrActivity();
// GNOME's idle time, from mutter's idle monitor (activity_gnome.cpp).
std::unique_ptr<Activity> makeGnomeActivity();

// The idle time of this process's session, read from the display server that
// chooseDisplayServer picks for it (platform/session/display_server.h); 0 when
// there is none.
double secondsSinceLastInput();

}  // namespace velmiro::platform
