#include "platform/wayland/wayland_capture.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "platform/capture/one_frame_stream.h"

namespace velmiro::platform::capture {
namespace {

using std::chrono::steady_clock;
using wayland::Output;

void makeFrame(StreamState& state, const FrameMaker& make, const ContentFilter& filter,
               const StreamConfiguration& configuration) {
  auto deadline = steady_clock::now() + configuration.frameBudget;
  Image image = make(filter, configuration, deadline);
  bool sized = image.width == std::max(1, configuration.width) && image.height == std::max(1, configuration.height);
  state.deliver(std::make_shared<Image>(sized ? std::move(image)
                                              : scaleBox(image, configuration.width, configuration.height)));
}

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
    return std::make_unique<OneFrameStream>(
        [make = make_, filter, configuration](StreamState& state) { makeFrame(state, make, filter, configuration); },
        configuration, false);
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
