// Capture on X11.
//
// Displays are the active XRandR 1.5 monitors of the default screen; one is
// identified by its name atom. A display frame is a grab of the root window
// (MIT-SHM where the server offers it) without this program's own windows
// (x11_own_windows.h); a window frame is the window's own pixmap
// (x11_window_reader.h).
//
// Each stream does its X work on a thread of its own with a connection of its
// own, and hands its one frame to the output from there.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <future>
#include <system_error>
#include <thread>

#include "platform/capture/capture.h"
#include "platform/capture/one_frame_stream.h"
#include "platform/x11/x11_grab.h"
#include "platform/x11/x11_own_windows.h"
#include "platform/x11/x11_window_reader.h"
#include "platform/x11/x11.h"
#include "platform/x11/x11_resources.h"

namespace velmiro::platform::capture {
namespace {

using std::chrono::steady_clock;
using x11::readMonitors;

std::optional<Rect> boundsOf(Display* display, std::uint32_t id) {
  for (const auto& m : readMonitors(display)) {
    if (m.id == id) return m.bounds;
  }
  return std::nullopt;
}

void drawPointer(Display* display, Grab& grab, const IntRect& origin) {
  int event = 0;
  int error = 0;
  if (!XFixesQueryExtension(display, &event, &error)) return;
  x11::ErrorTrap trap(display);
  x11::XFreed<XFixesCursorImage> cursor(XFixesGetCursorImage(display));
  if (trap.failed() || !cursor) return;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(cursor->width) * cursor->height * 4);
  for (std::size_t i = 0; i < static_cast<std::size_t>(cursor->width) * cursor->height; ++i) {
    unsigned long p = cursor->pixels[i];  // premultiplied ARGB in a long
    pixels[i * 4] = static_cast<std::uint8_t>(p & 0xff);
    pixels[i * 4 + 1] = static_cast<std::uint8_t>((p >> 8) & 0xff);
    pixels[i * 4 + 2] = static_cast<std::uint8_t>((p >> 16) & 0xff);
    pixels[i * 4 + 3] = static_cast<std::uint8_t>((p >> 24) & 0xff);
  }
  PixelView view{pixels.data(), cursor->width, cursor->height, static_cast<std::size_t>(cursor->width) * 4};
  paint(grab, view, cursor->x - cursor->xhot - origin.x, cursor->y - cursor->yhot - origin.y, true);
}

std::unique_ptr<Grab> captureDisplay(Display* display, std::uint32_t id,
                                     const StreamConfiguration& configuration, Deadline& deadline) {
  std::optional<Rect> bounds = boundsOf(display, id);
  if (!bounds) throw CaptureError("the display is gone");
  IntRect area = toInt(*bounds);
  int screen = DefaultScreen(display);
  area = area.intersect({0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)});
  if (area.empty()) throw CaptureError("the display has no pixels");
  auto grab = Grab::read(display, DefaultRootWindow(display), DefaultVisual(display, screen),
                         DefaultDepth(display, screen), area);
  leaveOutOwnWindows(display, *grab, area, deadline);
  if (configuration.showsCursor) drawPointer(display, *grab, area);
  return grab;
}

std::unique_ptr<Grab> captureWindow(Display* display, Window window, Deadline& deadline) {
  XWindowAttributes attributes{};
  x11::ErrorTrap trap(display);
  Status ok = XGetWindowAttributes(display, window, &attributes);
  if (trap.failed() || !ok) throw CaptureError("the window is gone");
  WindowReader reader(display, deadline);
  return reader.read(window, attributes, {0, 0, attributes.width, attributes.height});
}

// The frame's image, zero, made on a thread of its own while the pixels are
// read: the first touch of a display-sized buffer maps its pages in one fault
// at a time, milliseconds that need not wait for the server. None when no
// thread could start.
std::future<Image> prepareFrame(int width, int height) {
  std::promise<Image> promise;
  std::future<Image> frame = promise.get_future();
  try {
    std::thread([width, height, promise = std::move(promise)]() mutable {
      promise.set_value(Image::zero(width, height));
    }).detach();
  } catch (const std::system_error&) {
    return {};
  }
  return frame;
}

// The prepared image when it is there already, else one made here: a thread
// that has not run yet is not waited for.
Image frameImage(std::future<Image>& prepared, int width, int height) {
  if (prepared.valid() && prepared.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    return prepared.get();
  }
  return Image::zero(width, height);
}

// The frame of `filter`, read on the stream's thread with a connection of its
// own.
void makeFrame(StreamState& state, const ContentFilter& filter, const StreamConfiguration& configuration) {
  Deadline deadline(steady_clock::now() + configuration.frameBudget, state);
  std::future<Image> prepared = prepareFrame(configuration.width, configuration.height);
  std::unique_ptr<Display, void (*)(Display*)> display(x11::openPrivateDisplay(), x11::closePrivateDisplay);
  if (!display) throw CaptureError("no X display");
  std::unique_ptr<Grab> grab =
      std::holds_alternative<DisplayContent>(filter)
          ? captureDisplay(display.get(), std::get<DisplayContent>(filter).displayId, configuration, deadline)
          : captureWindow(display.get(), std::get<WindowContent>(filter).windowId, deadline);
  auto frame = std::make_shared<Image>(frameImage(prepared, configuration.width, configuration.height));
  scaleBoxInto(grab->view(), *frame);
  state.deliver(std::move(frame));
  // Released after the frame is out: the main thread goes on meanwhile.
  grab.reset();
}

class X11ScreenCapture final : public ScreenCapture {
 public:
  std::vector<DisplayInfo> displays() override {
    Display* display = x11::sharedDisplay();
    if (!display) throw CaptureError("no X display");
    std::vector<DisplayInfo> result;
    for (const auto& m : readMonitors(display)) result.push_back(DisplayInfo{m.id, m.bounds});
    return result;
  }

  std::optional<std::uint32_t> mainDisplayId() override {
    Display* display = x11::sharedDisplay();
    if (!display) return std::nullopt;
    auto monitors = readMonitors(display);
    for (const auto& m : monitors) {
      if (m.primary) return m.id;
    }
    for (const auto& m : monitors) {
      if (m.bounds.x == 0 && m.bounds.y == 0) return m.id;
    }
    return monitors.front().id;
  }

  std::optional<Rect> displayBounds(std::uint32_t id) override {
    Display* display = x11::sharedDisplay();
    if (!display) return std::nullopt;
    return boundsOf(display, id);
  }

  std::unique_ptr<Stream> makeStream(ContentFilter filter, StreamConfiguration configuration) override {
    // The wake pipe ends the thread's waits on the server at a stop.
    return std::make_unique<OneFrameStream>(
        [filter, configuration](StreamState& state) { makeFrame(state, filter, configuration); }, configuration,
        true);
  }

  std::optional<std::string> encodeJpeg(const Image& image, int quality) override {
    return turboJpeg(image, quality);
  }
};

}  // namespace

std::unique_ptr<ScreenCapture> makeX11ScreenCapture() { return std::make_unique<X11ScreenCapture>(); }

}  // namespace velmiro::platform::capture
