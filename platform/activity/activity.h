// How long the person has been away from keyboard and mouse.
#pragma once

namespace velmiro::platform {

// Seconds (with fraction) since the last input event of the user's X session,
// from any device and in any app (the MIT-SCREEN-SAVER extension's idle time).
// 0 when there is no X display or the server lacks the extension.
double secondsSinceLastInput();

}  // namespace velmiro::platform
