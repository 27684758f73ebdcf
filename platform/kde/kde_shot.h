// KWin's screenshots (org.kde.KWin.ScreenShot2): an area of the global space
// or one window (by its KWin id, covered and minimised windows complete),
// each read raw from a pipe. KWin answers only programs a desktop file
// declares (kde_grant.h); any other gets NoAuthorized.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/capture/capture.h"
#include "platform/geometry/rect.h"

namespace velmiro::platform::kde {

class ShotError : public std::runtime_error {
 public:
  ShotError(const std::string& message, bool refused) : std::runtime_error(message), refused_(refused) {}
  // KWin refused this program (no grant).
  bool refused() const { return refused_; }

 private:
  bool refused_;
};

// The area in global points at the output's own pixels; throws ShotError.
capture::Image shootArea(const Rect& area, bool cursor, std::chrono::steady_clock::time_point deadline);
// The window's own area (without KWin's decoration and the client's shadows);
// throws ShotError.
capture::Image shootWindow(const std::string& uuid, std::chrono::steady_clock::time_point deadline);

// Whether KWin takes screenshots for this program now (asked with an empty
// area, which KWin refuses only to a program it takes them for).
bool screenshotsAllowed();

}  // namespace velmiro::platform::kde
