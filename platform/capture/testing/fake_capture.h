// An in-memory capture for tests: displays are plain fields, and a test drives
// each stream frame by frame.
#pragma once

#include <map>

#include "platform/capture/capture.h"

namespace velmiro::platform::capture {

class FakeScreenCapture;

class FakeStream final : public Stream {
 public:
  FakeStream(FakeScreenCapture& owner, ContentFilter filter, StreamConfiguration configuration)
      : filter(std::move(filter)), configuration(std::move(configuration)), owner_(owner) {}
  ~FakeStream() override;

  void addOutput(StreamOutput output) override;
  Task<void> start() override;
  Task<void> stop() override;

  // Hands a frame to the output, as the capture's thread would.
  void deliver(Frame frame);
  void deliverImage(Image image) { deliver({FrameStatus::complete, std::make_shared<Image>(std::move(image))}); }
  void end(std::exception_ptr error);

  ContentFilter filter;
  StreamConfiguration configuration;
  bool started = false;
  bool stopped = false;

 private:
  FakeScreenCapture& owner_;
  StreamOutput output_;
};

class FakeScreenCapture final : public ScreenCapture {
 public:
  std::vector<DisplayInfo> displayList;
  std::optional<std::uint32_t> mainDisplay;
  bool displaysFail = false;
  bool addOutputFails = false;
  bool startFails = false;
  bool stopFails = false;
  // Runs when a stream starts (after it counts as started): a test delivers
  // frames here or changes the desktop.
  std::function<void(FakeStream&)> onStart;
  // What encodeJpeg gives: these bytes, or when unset a JPEG of `jpegSize`
  // bytes ('x' repeated), or none when `jpegFails`.
  std::optional<std::size_t> jpegSize;
  bool jpegFails = false;
  int jpegQuality = -1;

  // The streams made so far, in order (null once a stream is gone).
  std::vector<FakeStream*> streams;
  // Every step of every stream, in order: "add", "start", "stop".
  std::vector<std::string> steps;

  std::vector<DisplayInfo> displays() override;
  std::optional<std::uint32_t> mainDisplayId() override { return mainDisplay; }
  std::optional<Rect> displayBounds(std::uint32_t id) override;
  std::unique_ptr<Stream> makeStream(ContentFilter filter, StreamConfiguration configuration) override;
  std::optional<std::string> encodeJpeg(const Image& image, int quality) override;

 private:
  friend class FakeStream;
};

}  // namespace velmiro::platform::capture
