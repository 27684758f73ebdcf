#include "platform/wayland/wayland_capture.h"

#include <pthread.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

namespace velmiro::platform::capture {
namespace {

using std::chrono::steady_clock;
using wayland::Output;

struct StreamState {
  StreamOutput output;
  std::atomic<bool> stopRequested{false};
};

void runStream(std::shared_ptr<StreamState> state, FrameMaker make, ContentFilter filter,
               StreamConfiguration configuration) {
  std::string name = configuration.queueLabel.substr(0, 15);
  pthread_setname_np(pthread_self(), name.c_str());
  auto deadline = steady_clock::now() + configuration.frameBudget;
  try {
    Image image = make(filter, configuration, deadline);
    bool sized = image.width == std::max(1, configuration.width) && image.height == std::max(1, configuration.height);
    auto frame = std::make_shared<Image>(sized ? std::move(image)
                                               : scaleBox(image, configuration.width, configuration.height));
    if (!state->stopRequested && state->output.frame) state->output.frame(Frame{FrameStatus::complete, std::move(frame)});
  } catch (...) {
    if (!state->stopRequested && state->output.ended) state->output.ended(std::current_exception());
  }
}

class OneFrameStream final : public Stream {
 public:
  OneFrameStream(FrameMaker make, ContentFilter filter, StreamConfiguration configuration)
      : make_(std::move(make)), filter_(filter), configuration_(std::move(configuration)),
        state_(std::make_shared<StreamState>()) {}
  ~OneFrameStream() override { state_->stopRequested = true; }

  void addOutput(StreamOutput output) override {
    if (added_) throw CaptureError("the stream has an output already");
    state_->output = std::move(output);
    added_ = true;
  }

  Task<void> start() override {
    if (started_) throw CaptureError("the stream has started already");
    started_ = true;
    // Detached: a thread stuck on the compositor (or the portal, or PipeWire)
    // is left behind when the frame time-out wins, and the process still
    // answers.
    std::thread(runStream, state_, make_, filter_, configuration_).detach();
    co_return;
  }

  Task<void> stop() override {
    state_->stopRequested = true;
    co_return;
  }

 private:
  FrameMaker make_;
  ContentFilter filter_;
  StreamConfiguration configuration_;
  std::shared_ptr<StreamState> state_;
  bool added_ = false;
  bool started_ = false;
};

class OutputsScreenCapture final : public ScreenCapture {
 public:
  explicit OutputsScreenCapture(FrameMaker make) : make_(std::move(make)) {}

  std::vector<DisplayInfo> displays() override {
    std::vector<DisplayInfo> result;
    for (const auto& o : readCurrentOutputs()) result.push_back(DisplayInfo{wayland::outputId(o.name), o.bounds});
    return result;
  }

  // The output at the origin of the global space (GNOME's primary monitor
  // sits there unless the person placed it elsewhere), else the first.
  std::optional<std::uint32_t> mainDisplayId() override {
    std::vector<Output> list;
    try {
      list = readCurrentOutputs();
    } catch (const CaptureError&) {
      return std::nullopt;
    }
    if (list.empty()) return std::nullopt;
    for (const auto& o : list) {
      if (o.bounds.x == 0 && o.bounds.y == 0) return wayland::outputId(o.name);
    }
    return wayland::outputId(list.front().name);
  }

  std::optional<Rect> displayBounds(std::uint32_t id) override {
    try {
      for (const auto& o : readCurrentOutputs()) {
        if (wayland::outputId(o.name) == id) return o.bounds;
      }
    } catch (const CaptureError&) {
    }
    return std::nullopt;
  }

  std::unique_ptr<Stream> makeStream(ContentFilter filter, StreamConfiguration configuration) override {
    return std::make_unique<OneFrameStream>(make_, filter, std::move(configuration));
  }

  std::optional<std::string> encodeJpeg(const Image& image, int quality) override { return turboJpeg(image, quality); }

 private:
  FrameMaker make_;
};

}  // namespace

std::vector<Output> readCurrentOutputs() {
  auto client = wayland::WaylandClient::onSessionConnection();
  if (!client) throw CaptureError("no Wayland compositor");
  auto list = wayland::readOutputs(*client);
  for (auto& o : list) o.output = nullptr;  // gone with the connection
  return list;
}

void leaveOut(Image& image, const Rect& area, const std::vector<Rect>& covering) {
  if (area.width <= 0 || area.height <= 0) return;
  double sx = image.width / area.width;
  double sy = image.height / area.height;
  for (const Rect& r : covering) {
    int x0 = std::max(0, static_cast<int>(std::floor((r.x - area.x) * sx)));
    int y0 = std::max(0, static_cast<int>(std::floor((r.y - area.y) * sy)));
    int x1 = std::min(image.width, static_cast<int>(std::ceil((r.x + r.width - area.x) * sx)));
    int y1 = std::min(image.height, static_cast<int>(std::ceil((r.y + r.height - area.y) * sy)));
    if (x1 <= x0) continue;
    for (int y = y0; y < y1; ++y) {
      std::memset(image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x0) * 4, 0,
                  static_cast<std::size_t>(x1 - x0) * 4);
    }
  }
}

std::unique_ptr<ScreenCapture> makeOutputsScreenCapture(FrameMaker make) {
  return std::make_unique<OutputsScreenCapture>(std::move(make));
}

}  // namespace velmiro::platform::capture
