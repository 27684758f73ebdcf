#include "computer/orvanes/frame_capture.h"

#include <algorithm>
#include <cmath>

#include "base/executor.h"
#include "computer/orvanes/control_error.h"

namespace velmiro::computer {

using platform::capture::ContentFilter;
using platform::capture::Frame;
using platform::capture::FrameStatus;
using platform::capture::ScreenCapture;
using platform::capture::StreamConfiguration;
using platform::capture::StreamOutput;

OutputSize outputSize(const platform::Rect& source) {
  double w = source.standardWidth();
  double h = source.standardHeight();
  double longer = std::max(w, h);
  // 1600 / 0 is infinite, so a source without area keeps scale 1.
  double scale = std::min(1.0, 1600.0 / longer);
  if (std::isnan(scale)) scale = 1.0;
  auto side = [scale](double v) {
    double r = std::round(v * scale);  // halves away from zero
    return static_cast<int>(std::max(1.0, std::min(r, 1e9)));
  };
  return {side(w), side(h)};
}

Task<ImagePtr> FrameReceiver::frame() {
  std::weak_ptr<FrameReceiver> weak = weak_from_this();
  auto timeout = [weak] {
    if (auto self = weak.lock()) {
      self->finish(std::make_exception_ptr(
          fail("capture_timeout", "Screen capture timed out. Observe again.")));
    }
  };
  auto start = [this, timeout](Resumer<ImagePtr> resumer) {
    std::optional<std::variant<ImagePtr, std::exception_ptr>> outcome;
    {
      std::lock_guard guard(lock_);
      if (result_) {
        outcome = result_;
      } else {
        waiter_ = resumer;
      }
    }
    if (outcome) {
      if (auto* image = std::get_if<ImagePtr>(&*outcome)) {
        resumer.resume(*image);
      } else {
        resumer.fail(std::get<std::exception_ptr>(*outcome));
      }
    }
    // Never cancelled: an image that came first makes it a no-op.
    Executor::current().schedule(kFrameTimeout, timeout);
  };
  co_return co_await withContinuation<ImagePtr>(start);
}

void FrameReceiver::finish(std::variant<ImagePtr, std::exception_ptr> outcome) {
  Resumer<ImagePtr> waiter;
  {
    std::lock_guard guard(lock_);
    if (result_) return;
    result_ = outcome;
    waiter = std::exchange(waiter_, Resumer<ImagePtr>());
  }
  if (!waiter) return;
  if (auto* image = std::get_if<ImagePtr>(&outcome)) {
    waiter.resume(*image);
  } else {
    waiter.fail(std::get<std::exception_ptr>(outcome));
  }
}

void FrameReceiver::stream(const Frame& frame) {
  if (frame.status != FrameStatus::complete) return;
  if (!frame.image || frame.image->width <= 0 || frame.image->height <= 0) return;
  finish(ImagePtr(frame.image));
}

StartedCapture::StartedCapture(std::unique_ptr<platform::capture::Stream> stream,
                               std::shared_ptr<FrameReceiver> receiver, std::exception_ptr failedWait)
    : stream_(std::move(stream)), receiver_(std::move(receiver)), failedWait_(std::move(failedWait)) {}

Task<ImagePtr> StartedCapture::image() {
  ImagePtr image;
  std::exception_ptr waitError;
  try {
    image = co_await receiver_->frame();
  } catch (...) {
    waitError = std::current_exception();
  }
  if (!waitError) {
    co_await stream_->stop();
    co_return image;
  }
  try {
    co_await stream_->stop();
  } catch (...) {
    // The wait's error is the one that counts.
  }
  std::rethrow_exception(failedWait_ ? failedWait_ : waitError);
}

Task<void> StartedCapture::drop() {
  try {
    co_await stream_->stop();
  } catch (...) {
    // Nobody waits for this frame.
  }
}

Task<std::unique_ptr<StartedCapture>> startCapture(ScreenCapture* capture, ContentFilter filter,
                                                   platform::Rect source, bool showsCursor, std::string queueLabel,
                                                   std::exception_ptr failedWait) {
  OutputSize size = outputSize(source);
  StreamConfiguration configuration;
  configuration.width = size.width;
  configuration.height = size.height;
  configuration.showsCursor = showsCursor;
  configuration.queueLabel = std::move(queueLabel);
  configuration.frameBudget = kFrameTimeout;
  std::shared_ptr<FrameReceiver> receiver = FrameReceiver::make();
  std::unique_ptr<platform::capture::Stream> stream = capture->makeStream(filter, configuration);
  std::weak_ptr<FrameReceiver> weak = receiver;
  StreamOutput output;
  output.frame = [weak](const Frame& frame) {
    if (auto r = weak.lock()) r->stream(frame);
  };
  output.ended = [weak](std::exception_ptr error) {
    if (auto r = weak.lock()) r->finish(std::move(error));
  };
  stream->addOutput(std::move(output));
  co_await stream->start();
  co_return std::make_unique<StartedCapture>(std::move(stream), std::move(receiver), std::move(failedWait));
}

Task<ImagePtr> captureFrame(ScreenCapture* capture, ContentFilter filter, platform::Rect source,
                            bool showsCursor, std::string queueLabel, std::exception_ptr failedWait) {
  std::unique_ptr<StartedCapture> started =
      co_await startCapture(capture, filter, source, showsCursor, std::move(queueLabel), std::move(failedWait));
  co_return co_await started->image();
}

std::string encodeJpeg(ScreenCapture& capture, const platform::capture::Image& image) {
  std::optional<std::string> jpeg = capture.encodeJpeg(image, kJpegQuality);
  if (!jpeg || jpeg->empty() || jpeg->size() > kLargestJpeg) {
    throw fail("capture_failed", "Could not produce a bounded screenshot.");
  }
  return std::move(*jpeg);
}

}  // namespace velmiro::computer
