#include "platform/capture/testing/fake_capture.h"

#include <algorithm>

namespace velmiro::platform::capture {

FakeStream::~FakeStream() {
  std::replace(owner_.streams.begin(), owner_.streams.end(), this, static_cast<FakeStream*>(nullptr));
}

void FakeStream::addOutput(StreamOutput output) {
  owner_.steps.push_back("add");
  if (owner_.addOutputFails) throw CaptureError("output not added");
  output_ = std::move(output);
}

Task<void> FakeStream::start() {
  owner_.steps.push_back("start");
  if (owner_.startFails) throw CaptureError("capture not started");
  started = true;
  if (owner_.onStart) owner_.onStart(*this);
  co_return;
}

Task<void> FakeStream::stop() {
  owner_.steps.push_back("stop");
  stopped = true;
  if (owner_.stopFails) throw CaptureError("capture not stopped");
  co_return;
}

void FakeStream::deliver(Frame frame) {
  if (output_.frame) output_.frame(frame);
}

void FakeStream::end(std::exception_ptr error) {
  if (output_.ended) output_.ended(std::move(error));
}

std::vector<DisplayInfo> FakeScreenCapture::displays() {
  if (displaysFail) throw CaptureError("displays unavailable");
  return displayList;
}

std::optional<Rect> FakeScreenCapture::displayBounds(std::uint32_t id) {
  for (const auto& d : displayList) {
    if (d.id == id) return d.bounds;
  }
  return std::nullopt;
}

std::unique_ptr<Stream> FakeScreenCapture::makeStream(ContentFilter filter,
                                                      StreamConfiguration configuration) {
  auto stream = std::make_unique<FakeStream>(*this, std::move(filter), std::move(configuration));
  streams.push_back(stream.get());
  return stream;
}

std::optional<std::string> FakeScreenCapture::encodeJpeg(const Image& image, int quality) {
  jpegQuality = quality;
  if (jpegFails) return std::nullopt;
  if (jpegSize) return std::string(*jpegSize, 'x');
  return turboJpeg(image, quality);
}

}  // namespace velmiro::platform::capture
