// Capture on GNOME (Wayland), where no client reads the screen unasked.
//
// Displays are the compositor's outputs as any Wayland client sees them
// (wl_output with xdg-output), identified by a hash of their names as on
// wlroots. A display frame comes from the desktop portal's screen cast of the
// monitor the person chose once ("Screen Share", "Remember this selection"):
// the stored restore token starts it without a dialog
// (platform/wayland/gnome_portal.h); one frame is read from its PipeWire
// stream, the person's pointer drawn in when asked. Without a token nothing is
// cast (the session reports no screen-recording permission).
//
// A window frame comes from mutter's screen cast of that window (RecordWindow,
// with the window's id from the companion extension): the window's own
// pixels, covered and minimised windows complete, cut to its frame (without
// its client-side shadow). Where mutter offers no screen casts, the window is
// cut from the display frame, with the parts other windows cover painted
// black, and a window nothing of shows cannot be captured. Without the
// companion only the accessibility bus knows a window, by its size and not its
// place, and no cast can be asked for it: its frame is black, of the size
// asked.
//
// The pointer panel of this program hides itself while a display is cast
// (platform/wayland/own_surfaces.h). Each stream works on a thread of its own
// (platform/capture/wayland_capture.h).
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "platform/capture/capture.h"
#include "platform/wayland/wayland_capture.h"
#include "platform/gnome/gnome_atspi_windows.h"
#include "platform/gnome/gnome_companion.h"
#include "platform/gnome/gnome_mutter.h"
#include "platform/gnome/gnome_pipewire.h"
#include "platform/gnome/gnome_portal.h"
#include "platform/wayland/own_surfaces.h"
#include "platform/wayland/wayland_client.h"
#include "platform/workspace/workspace.h"

namespace velmiro::platform::capture {
namespace {

using std::chrono::steady_clock;
using wayland::Output;

std::chrono::milliseconds left(steady_clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
  if (ms.count() <= 0) throw CaptureError("the frame did not come in time");
  return ms;
}

Image imageOf(wayland::gnome::PipewireFrame&& frame) {
  Image image;
  image.width = frame.width;
  image.height = frame.height;
  image.pixels = std::move(frame.pixels);
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 0;
  return image;
}

// The part `area` (in the image's own pixels) of `image`; black outside it.
Image cut(const Image& image, int x, int y, int width, int height) {
  Image out = Image::filled(std::max(1, width), std::max(1, height), 0);
  for (int row = 0; row < out.height; ++row) {
    int sy = y + row;
    if (sy < 0 || sy >= image.height) continue;
    int x0 = std::max(0, -x), x1 = std::min(out.width, image.width - x);
    if (x1 <= x0) continue;
    std::memcpy(out.pixels.data() + (static_cast<std::size_t>(row) * out.width + x0) * 4,
                image.pixels.data() + (static_cast<std::size_t>(sy) * image.width + x + x0) * 4,
                static_cast<std::size_t>(x1 - x0) * 4);
  }
  return out;
}

// The monitor the person chose for the portal's cast, as one frame.
struct DisplayShot {
  Image image;
  Rect bounds;
};

DisplayShot castDisplay(bool cursor, steady_clock::time_point deadline) {
  wayland::OwnSurfacesHidden hidden(deadline);
  wayland::gnome::PortalCast cast;
  switch (cast.start(cursor, false, left(deadline))) {
    case wayland::gnome::PortalCast::Result::started:
      break;
    case wayland::gnome::PortalCast::Result::refused:
      throw CaptureError("the screen cast was refused");
    case wayland::gnome::PortalCast::Result::failed:
      throw CaptureError("the desktop portal did not start the screen cast");
  }
  int fd = dup(cast.pipewireFd());
  auto frame = wayland::gnome::grabPipewireFrame(cast.node(), fd, left(deadline));
  if (!frame) throw CaptureError("the screen cast gave no frame in time");
  DisplayShot shot{imageOf(std::move(*frame)), {}};
  shot.bounds = cast.bounds().value_or(Rect{0, 0, static_cast<double>(shot.image.width),
                                            static_cast<double>(shot.image.height)});
  return shot;
}

Image captureDisplay(std::uint32_t id, bool cursor, steady_clock::time_point deadline) {
  const Output* output = nullptr;
  auto outputs = readCurrentOutputs();
  for (const auto& o : outputs) {
    if (wayland::outputId(o.name) == id) output = &o;
  }
  if (!output) throw CaptureError("the display is gone");
  DisplayShot shot = castDisplay(cursor, deadline);
  // The token covers one monitor: another display cannot be cast without asking.
  if (std::abs(shot.bounds.x - output->bounds.x) > 0.5 || std::abs(shot.bounds.y - output->bounds.y) > 0.5) {
    throw CaptureError("the screen cast shows another display");
  }
  return std::move(shot.image);
}

struct WindowPlace {
  Rect frame;
  Rect buffer;
};

std::optional<WindowPlace> placeOf(const Json& answer, std::uint32_t windowId) {
  const Json* windows = arrayAt(answer, "windows");
  if (!windows) return std::nullopt;
  for (const auto& w : *windows) {
    if (integerAt(w, "id") != std::optional<std::int64_t>(windowId)) continue;
    auto rect = [&](const char* key) {
      const Json* r = arrayAt(w, key);
      if (!r || r->size() != 4) return Rect{};
      return Rect{asNumber((*r)[0]).value_or(0), asNumber((*r)[1]).value_or(0), asNumber((*r)[2]).value_or(0),
                  asNumber((*r)[3]).value_or(0)};
    };
    return WindowPlace{rect("frame"), rect("buffer")};
  }
  return std::nullopt;
}

// A window known only to the accessibility bus, while it is there.
Image unseenWindow(std::uint32_t windowId, const StreamConfiguration& configuration) {
  auto tree = wayland::gnome::readAccessibleWindows();
  if (!tree || !tree->find(windowId)) throw CaptureError("the window is gone");
  return Image::filled(std::max(1, configuration.width), std::max(1, configuration.height), 0);
}

Image captureWindow(std::uint32_t windowId, const StreamConfiguration& configuration,
                    steady_clock::time_point deadline) {
  auto answer = wayland::gnome::readCompanionAnswer();
  if (!answer) return unseenWindow(windowId, configuration);
  auto place = placeOf(*answer, windowId);
  if (!place) throw CaptureError("the window is gone");
  if (wayland::gnome::mutterScreenCastOffered()) {
    wayland::gnome::WindowCast cast;
    switch (cast.start(windowId, false, left(deadline))) {
      case wayland::gnome::WindowCast::Result::started:
        break;
      case wayland::gnome::WindowCast::Result::noSuchWindow:
        throw CaptureError("the window is gone");
      case wayland::gnome::WindowCast::Result::failed:
        throw CaptureError("the compositor did not cast the window");
    }
    auto frame = wayland::gnome::grabPipewireFrame(cast.node(), -1, left(deadline));
    if (!frame) throw CaptureError("the window cast gave no frame in time");
    Image image = imageOf(std::move(*frame));
    // The cast shows the window's buffer (shadows included) at its own scale.
    const Rect& b = place->buffer;
    const Rect& f = place->frame;
    if (b.width <= 0 || b.height <= 0 || f.width <= 0 || f.height <= 0) return image;
    double sx = image.width / b.width, sy = image.height / b.height;
    return cut(image, static_cast<int>(std::lround((f.x - b.x) * sx)), static_cast<int>(std::lround((f.y - b.y) * sy)),
               static_cast<int>(std::lround(f.width * sx)), static_cast<int>(std::lround(f.height * sy)));
  }
  // From the display frame: only what shows of the window.
  auto tree = wayland::gnome::parseCompanionWindows(*answer);
  const auto* window = tree.find(windowId);
  if (!window || !window->visible) throw CaptureError("the window is not shown");
  auto covering = tree.inFront(windowId);
  DisplayShot shot = castDisplay(false, deadline);
  std::vector<Rect> screens{shot.bounds};
  if (workspace::fullyCovered(covering, screens, window->frame)) throw CaptureError("nothing of the window shows");
  double sx = shot.image.width / shot.bounds.width, sy = shot.image.height / shot.bounds.height;
  if (covering) leaveOut(shot.image, shot.bounds, *covering);
  const Rect& f = window->frame;
  return cut(shot.image, static_cast<int>(std::lround((f.x - shot.bounds.x) * sx)),
             static_cast<int>(std::lround((f.y - shot.bounds.y) * sy)), static_cast<int>(std::lround(f.width * sx)),
             static_cast<int>(std::lround(f.height * sy)));
}

Image captureContent(const ContentFilter& filter, const StreamConfiguration& configuration,
                     steady_clock::time_point deadline) {
  return std::holds_alternative<DisplayContent>(filter)
             ? captureDisplay(std::get<DisplayContent>(filter).displayId, configuration.showsCursor, deadline)
             : captureWindow(std::get<WindowContent>(filter).windowId, configuration, deadline);
}

}  // namespace

std::unique_ptr<ScreenCapture> makeGnomeScreenCapture() { return makeOutputsScreenCapture(captureContent); }

}  // namespace velmiro::platform::capture
