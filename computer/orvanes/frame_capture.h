// One picture of a display or a window: the frame receiver, the capture
// procedure both observations run, and the bounded JPEG encoding.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/task.h"
#include "platform/capture/capture.h"
#include "platform/geometry/rect.h"

namespace velmiro::computer {

using ImagePtr = std::shared_ptr<const platform::capture::Image>;

inline constexpr auto kFrameTimeout = std::chrono::milliseconds(5000);
inline constexpr std::size_t kLargestJpeg = 3'000'000;
inline constexpr int kJpegQuality = 80;
inline constexpr const char* kDisplayQueueLabel = "orvanes.computer.frame";
inline constexpr const char* kWindowQueueLabel = "orvanes.computer.window";

// The pixel size of a capture of `source` (points): at most 1600 on the longer
// side, never enlarged, at least 1 × 1.
struct OutputSize {
  int width = 1;
  int height = 1;
  bool operator==(const OutputSize&) const = default;
};
OutputSize outputSize(const platform::Rect& source);

// Turns a stream's frames into one awaited image. Frames and the stream's end
// arrive on the capture's thread, frame() runs on the main thread, the time-out
// on the executor's timer: the first outcome wins, under one lock.
class FrameReceiver : public std::enable_shared_from_this<FrameReceiver> {
 public:
  static std::shared_ptr<FrameReceiver> make() { return std::shared_ptr<FrameReceiver>(new FrameReceiver()); }

  // Suspends until an outcome exists; then the image, or the stored error.
  // Arms the 5-second time-out, which holds the receiver weakly.
  Task<ImagePtr> frame();
  // Stores the first outcome and resumes the waiter; later calls do nothing.
  void finish(std::variant<ImagePtr, std::exception_ptr> outcome);
  // A frame from the stream: only a complete frame with a picture counts.
  void stream(const platform::capture::Frame& frame);

 private:
  FrameReceiver() = default;
  std::mutex lock_;
  std::optional<std::variant<ImagePtr, std::exception_ptr>> result_;
  Resumer<ImagePtr> waiter_;
};

// One stream that has started and whose frame is awaited later: the capture
// takes its picture (on its own thread) while the caller does other work.
class StartedCapture {
 public:
  StartedCapture(std::unique_ptr<platform::capture::Stream> stream, std::shared_ptr<FrameReceiver> receiver,
                 std::exception_ptr failedWait);
  // Awaits the frame and stops the stream: the image, or the stream's or the
  // wait's error ("capture_timeout" when no complete frame came in time), or
  // `failedWait` in place of the wait's error. Once only.
  Task<ImagePtr> image();
  // Stops the stream without its frame; its errors are dropped. Once only.
  Task<void> drop();

 private:
  std::unique_ptr<platform::capture::Stream> stream_;
  std::shared_ptr<FrameReceiver> receiver_;
  std::exception_ptr failedWait_;
};

// Configures and starts one stream; the stream's error when it does not start.
Task<std::unique_ptr<StartedCapture>> startCapture(platform::capture::ScreenCapture* capture,
                                                   platform::capture::ContentFilter filter, platform::Rect source,
                                                   bool showsCursor, std::string queueLabel,
                                                   std::exception_ptr failedWait = nullptr);

// Configures, starts, awaits and stops one stream (startCapture, then image()).
Task<ImagePtr> captureFrame(platform::capture::ScreenCapture* capture,
                            platform::capture::ContentFilter filter, platform::Rect source,
                            bool showsCursor, std::string queueLabel,
                            std::exception_ptr failedWait = nullptr);

// The JPEG bytes at quality 80; "capture_failed" when there are none or more
// than 3,000,000.
[[nodiscard]] std::string encodeJpeg(platform::capture::ScreenCapture& capture,
                                     const platform::capture::Image& image);

}  // namespace velmiro::computer
