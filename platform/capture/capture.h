// Single-frame screen capture: the displays, a stream of frames of one content
// source at one output size, and JPEG encoding.
//
// A stream delivers its frames on its own thread (the capture's queue); whoever
// consumes them takes care of getting back to the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "base/task.h"
#include "platform/geometry/rect.h"

namespace velmiro::platform::capture {

// 32-bit pixels, bytes B, G, R, X in memory, rows packed (stride = width × 4).
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  static Image filled(int width, int height, std::uint32_t xrgb);
  // Every byte zero, at least 1x1 (the output that scaleBoxInto takes).
  static Image zero(int width, int height);
  // The pixel at (x, y) as 0xRRGGBB.
  std::uint32_t rgb(int x, int y) const;
};

// A frame's state as the stream reports it; only complete frames carry a
// finished picture.
enum class FrameStatus { complete, idle, blank, suspended, started, stopped };

struct Frame {
  FrameStatus status = FrameStatus::complete;
  std::shared_ptr<const Image> image;  // null when the frame carries no picture
};

struct DisplayInfo {
  std::uint32_t id = 0;
  Rect bounds;  // global points: top-left origin, y down
};

// A whole display, without the windows of processes that run this program's
// own executable.
struct DisplayContent {
  std::uint32_t displayId = 0;
};
// One window on its own, its covered parts included.
struct WindowContent {
  std::uint32_t windowId = 0;
};
using ContentFilter = std::variant<DisplayContent, WindowContent>;

struct StreamConfiguration {
  int width = 1;   // pixel size of the delivered frames
  int height = 1;
  bool showsCursor = false;
  std::string queueLabel;  // names the capture's thread
  // How long the stream may work towards its first complete frame (its damage
  // waits and repairs) before it gives up.
  std::chrono::milliseconds frameBudget{5000};
};

// A failure of the platform's capture (not one of the program's coded errors).
class CaptureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a stream calls, on its own thread.
struct StreamOutput {
  // Each frame the stream produces.
  std::function<void(const Frame&)> frame;
  // The stream ended by itself and will produce no frame: the content has no
  // pixels (an unmapped window) or reading it failed.
  std::function<void(std::exception_ptr)> ended;
};

class Stream {
 public:
  virtual ~Stream() = default;
  // Throws CaptureError.
  virtual void addOutput(StreamOutput output) = 0;
  // Start and stop fail with CaptureError.
  virtual Task<void> start() = 0;
  // Never waits for a capture thread that does not answer: it is left behind.
  virtual Task<void> stop() = 0;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // The displays in the platform's order. Throws CaptureError when they cannot
  // be read.
  [[nodiscard]] virtual std::vector<DisplayInfo> displays() = 0;
  [[nodiscard]] virtual std::optional<std::uint32_t> mainDisplayId() = 0;
  // The display's current bounds, read afresh; none for an unknown display.
  [[nodiscard]] virtual std::optional<Rect> displayBounds(std::uint32_t id) = 0;
  [[nodiscard]] virtual std::unique_ptr<Stream> makeStream(ContentFilter filter,
                                                           StreamConfiguration configuration) = 0;
  // JPEG at the given quality (0..100, 4:2:0); none when encoding fails.
  [[nodiscard]] virtual std::optional<std::string> encodeJpeg(const Image& image, int quality) = 0;
};

// The capture of the X display named by DISPLAY (see docs/computer.md).
std::unique_ptr<ScreenCapture> makeX11ScreenCapture();
// The capture of the session's wlroots compositor (screen copies; see
// docs/computer.md).
std::unique_ptr<ScreenCapture> makeWlrScreenCapture();
// GNOME on Wayland: the desktop portal's screen cast for displays, mutter's
// window casts for windows (gnome_capture.cpp).
std::unique_ptr<ScreenCapture> makeGnomeScreenCapture();

// Rows of BGRX pixels somewhere in memory (an image, or a shared-memory grab).
struct PixelView {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;  // bytes from one row to the next
};

// Area-averaging resampling: each output pixel is the mean of the source area
// it covers (an enlargement repeats pixels with blended edges).
Image scaleBox(const PixelView& source, int width, int height);
Image scaleBox(const Image& source, int width, int height);
// The same into `out`, an image of the output's size whose pixels are all zero
// (made ahead, so that mapping in its pages need not wait for the source).
void scaleBoxInto(const PixelView& source, Image& out);

// TurboJPEG at `quality`, 4:2:0, from BGRX; none on failure.
std::optional<std::string> turboJpeg(const Image& image, int quality);

}  // namespace velmiro::platform::capture
