// Capture on KDE Plasma: KWin's screenshots (kde_shot.h). A display frame is
// a shot of the output's area, the person's pointer drawn in when asked; this
// program's own pointer panel hides itself for the moment of the shot
// (platform/wayland/own_surfaces.h). A window frame is KWin's shot of that
// window alone: its own area, covered and minimised windows complete.
// Displays are the compositor's outputs as on every Wayland desktop.
#include "platform/wayland/wayland_capture.h"
#include "platform/kde/kde.h"
#include "platform/kde/kde_shot.h"
#include "platform/kde/kwin_windows.h"
#include "platform/wayland/own_surfaces.h"

namespace velmiro::platform::kde {
namespace {

using capture::CaptureError;
using capture::Image;
using std::chrono::steady_clock;

Image captureDisplay(std::uint32_t id, bool cursor, steady_clock::time_point deadline) {
  std::optional<Rect> bounds;
  for (const auto& o : capture::readCurrentOutputs()) {
    if (wayland::outputId(o.name) == id) bounds = o.bounds;
  }
  if (!bounds) throw CaptureError("the display is gone");
  try {
    wayland::OwnSurfacesHidden hidden(deadline);
    return shootArea(*bounds, cursor, deadline);
  } catch (const std::runtime_error& e) {
    throw CaptureError(e.what());
  }
}

Image captureWindow(std::uint32_t windowId, steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
  auto list = readRecentKWinWindows();
  if (!list) throw CaptureError("KWin does not answer");
  const auto* window = list->find(windowId);
  if (!window) throw CaptureError("the window is gone");
  try {
    return shootWindow(window->uuid, deadline);
  } catch (const ShotError& e) {
    throw CaptureError(e.what());
  }
}

Image captureContent(const capture::ContentFilter& filter, const capture::StreamConfiguration& configuration,
                     steady_clock::time_point deadline) {
  if (std::holds_alternative<capture::DisplayContent>(filter)) {
    return captureDisplay(std::get<capture::DisplayContent>(filter).displayId, configuration.showsCursor, deadline);
  }
  return captureWindow(std::get<capture::WindowContent>(filter).windowId, deadline);
}

}  // namespace

std::unique_ptr<capture::ScreenCapture> makeKdeScreenCapture() {
  return capture::makeOutputsScreenCapture(captureContent);
}

}  // namespace velmiro::platform::kde
