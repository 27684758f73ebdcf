// Capture on a wlroots desktop, through its screen copies (wlr-screencopy).
//
// Displays are the compositor's outputs, identified by a hash of their names
// (platform/wayland/wayland_client.h); their bounds are the logical layout.
// A display frame is a copy of the whole output, the person's pointer drawn
// in. A window frame is a copy of the window's rectangle on its output: the
// compositor copies what is on screen, so a window shows only where nothing
// covers it. Parts that other windows cover are left out (painted black)
// rather than handed out as the window's: a window covered whole is all black.
// A window on a workspace no output shows cannot be captured.
// This program's own pointer overlay hides itself for the moment of a copy
// (platform/wayland/own_surfaces.h).
//
// Each stream works on a thread of its own with a client of its own on the
// run's connection, and hands its one frame to the output from there
// (platform/capture/wayland_capture.h).
#include <cmath>
#include <cstring>
#include <optional>

#include "platform/capture/capture.h"
#include "platform/wayland/wayland_capture.h"
#include "platform/wayland/own_surfaces.h"
#include "platform/wayland/window_tree.h"
#include "platform/wlroots/sway_tree.h"
#include "platform/wayland/wayland_client.h"
#include "platform/workspace/workspace.h"
#include "protocols/wlr-screencopy-unstable-v1-client.h"

namespace velmiro::platform::capture {
namespace {

using std::chrono::steady_clock;
using wayland::Output;
using wayland::WaylandClient;

// The shm formats of 32-bit pixels (little-endian names: ARGB8888 is B, G, R, A
// in memory).
constexpr std::uint32_t kArgb8888 = WL_SHM_FORMAT_ARGB8888;
constexpr std::uint32_t kXrgb8888 = WL_SHM_FORMAT_XRGB8888;
constexpr std::uint32_t kAbgr8888 = WL_SHM_FORMAT_ABGR8888;
constexpr std::uint32_t kXbgr8888 = WL_SHM_FORMAT_XBGR8888;

struct Copy {
  bool bufferOffered = false;
  bool bufferDone = false;
  bool ready = false;
  bool failed = false;
  bool yInvert = false;
  std::uint32_t format = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
};

void onBuffer(void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width,
              std::uint32_t height, std::uint32_t stride) {
  auto* c = static_cast<Copy*>(data);
  // The first 32-bit format offered that this reader knows.
  if (c->bufferOffered) return;
  if (format != kArgb8888 && format != kXrgb8888 && format != kAbgr8888 && format != kXbgr8888) return;
  c->bufferOffered = true;
  c->format = format;
  c->width = width;
  c->height = height;
  c->stride = stride;
}
void onFlags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
  static_cast<Copy*>(data)->yInvert = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
}
void onReady(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
  static_cast<Copy*>(data)->ready = true;
}
void onFailed(void* data, zwlr_screencopy_frame_v1*) { static_cast<Copy*>(data)->failed = true; }
void onDamage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void onDmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {}
void onBufferDone(void* data, zwlr_screencopy_frame_v1*) { static_cast<Copy*>(data)->bufferDone = true; }
const zwlr_screencopy_frame_v1_listener kFrameListener{onBuffer, onFlags,  onReady,     onFailed,
                                                        onDamage, onDmabuf, onBufferDone};

std::chrono::milliseconds left(steady_clock::time_point deadline) {
  auto l = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
  return l.count() > 0 ? l : std::chrono::milliseconds(0);
}

// The frame of one copy as BGRX rows, upright; scaled to `scaledTo` where
// given, straight from the copy where its rows are already so.
Image copyFrame(WaylandClient& client, wl_shm* shm, zwlr_screencopy_frame_v1* frame,
                steady_clock::time_point deadline, std::uint32_t managerVersion,
                std::optional<Size> scaledTo = std::nullopt) {
  Copy copy;
  zwlr_screencopy_frame_v1_add_listener(frame, &kFrameListener, &copy);
  // Version 3 ends its buffer offers with buffer_done; earlier ones offer one.
  bool offered = client.dispatchUntil(
      [&] { return copy.failed || (managerVersion >= 3 ? copy.bufferDone : copy.bufferOffered); }, left(deadline));
  if (!offered || copy.failed || !copy.bufferOffered) {
    zwlr_screencopy_frame_v1_destroy(frame);
    throw CaptureError("the compositor offers no buffer to copy into");
  }
  auto buffer = wayland::ShmBuffer::create(shm, static_cast<int>(copy.width), static_cast<int>(copy.height),
                                           static_cast<int>(copy.stride), copy.format);
  if (!buffer) {
    zwlr_screencopy_frame_v1_destroy(frame);
    throw CaptureError("no shared memory for the copy");
  }
  zwlr_screencopy_frame_v1_copy(frame, buffer->buffer());
  bool done = client.dispatchUntil([&] { return copy.ready || copy.failed; }, left(deadline));
  zwlr_screencopy_frame_v1_destroy(frame);
  if (!done || !copy.ready) throw CaptureError("the copy failed");
  bool swap = copy.format == kAbgr8888 || copy.format == kXbgr8888;
  if (scaledTo && !swap && !copy.yInvert) {
    return scaleBox(PixelView{buffer->data(), buffer->width(), buffer->height(),
                              static_cast<std::size_t>(buffer->stride())},
                    static_cast<int>(scaledTo->width), static_cast<int>(scaledTo->height));
  }
  Image image;
  image.width = buffer->width();
  image.height = buffer->height();
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y) {
    int from = copy.yInvert ? image.height - 1 - y : y;
    const std::uint8_t* in = buffer->data() + static_cast<std::size_t>(from) * buffer->stride();
    std::uint8_t* out = image.pixels.data() + static_cast<std::size_t>(y) * image.width * 4;
    if (!swap) {
      std::memcpy(out, in, static_cast<std::size_t>(image.width) * 4);
    } else {
      for (int x = 0; x < image.width; ++x) {
        out[x * 4] = in[x * 4 + 2];
        out[x * 4 + 1] = in[x * 4 + 1];
        out[x * 4 + 2] = in[x * 4];
        out[x * 4 + 3] = 0xff;
      }
    }
  }
  return image;
}

struct Screencopy {
  std::unique_ptr<WaylandClient> client;
  wl_shm* shm = nullptr;
  zwlr_screencopy_manager_v1* manager = nullptr;
  std::uint32_t version = 0;
  std::vector<Output> outputs;

  ~Screencopy() {
    if (manager) zwlr_screencopy_manager_v1_destroy(manager);
    if (shm) wl_shm_destroy(shm);
  }
};

std::unique_ptr<Screencopy> openScreencopy() {
  auto s = std::make_unique<Screencopy>();
  s->client = WaylandClient::onSessionConnection();
  if (!s->client) throw CaptureError("no Wayland compositor");
  s->shm = static_cast<wl_shm*>(s->client->bind(&wl_shm_interface, 1));
  s->manager = static_cast<zwlr_screencopy_manager_v1*>(s->client->bind(&zwlr_screencopy_manager_v1_interface, 3));
  for (const auto& g : s->client->globals()) {
    if (g.interface == zwlr_screencopy_manager_v1_interface.name) s->version = std::min<std::uint32_t>(g.version, 3);
  }
  if (!s->shm || !s->manager) throw CaptureError("the compositor offers no screen copies");
  s->outputs = wayland::readOutputs(*s->client);
  return s;
}

const Output* outputById(const std::vector<Output>& outputs, std::uint32_t id) {
  for (const auto& o : outputs) {
    if (wayland::outputId(o.name) == id) return &o;
  }
  return nullptr;
}

// Delivered at the stream's size: scaled from the copy itself.
Image captureDisplay(Screencopy& s, std::uint32_t id, const StreamConfiguration& configuration,
                     steady_clock::time_point deadline) {
  const Output* output = outputById(s.outputs, id);
  if (!output) throw CaptureError("the display is gone");
  wayland::OwnSurfacesHidden hidden(deadline);
  auto* frame = zwlr_screencopy_manager_v1_capture_output(s.manager, configuration.showsCursor ? 1 : 0,
                                                          output->output);
  return copyFrame(*s.client, s.shm, frame, deadline, s.version,
                   Size{static_cast<double>(std::max(1, configuration.width)),
                        static_cast<double>(std::max(1, configuration.height))});
}

Image captureWindow(Screencopy& s, std::uint32_t windowId, steady_clock::time_point deadline) {
  auto tree = wayland::readSessionSwayTree();
  if (!tree) throw CaptureError("sway does not answer");
  const wayland::TreeWindow* window = tree->find(windowId);
  if (!window) throw CaptureError("the window is gone");
  if (!window->visible) throw CaptureError("the window is not on a shown workspace");
  Rect frame = window->frame;
  const Output* output = nullptr;
  for (const auto& o : s.outputs) {
    if (o.name == window->output) output = &o;
  }
  if (!output) throw CaptureError("the window's output is gone");
  auto covering = tree->inFront(windowId);
  std::vector<Rect> screens{output->bounds};
  // Nothing of it shows: every pixel is covered, so the whole picture is black
  // (its elements are still read).
  if (workspace::fullyCovered(covering, screens, frame)) {
    int scale = std::max(1, output->scale);
    return Image::filled(std::max(1, static_cast<int>(std::lround(frame.width * scale))),
                         std::max(1, static_cast<int>(std::lround(frame.height * scale))), 0);
  }
  // The part of the window on its output, in the output's own coordinates.
  double x0 = std::max(frame.x, output->bounds.x);
  double y0 = std::max(frame.y, output->bounds.y);
  double x1 = std::min(frame.x + frame.width, output->bounds.x + output->bounds.width);
  double y1 = std::min(frame.y + frame.height, output->bounds.y + output->bounds.height);
  if (x1 <= x0 || y1 <= y0) throw CaptureError("the window is off its output");
  wayland::OwnSurfacesHidden hidden(deadline);
  auto* copy = zwlr_screencopy_manager_v1_capture_output_region(
      s.manager, 0, output->output, static_cast<std::int32_t>(std::lround(x0 - output->bounds.x)),
      static_cast<std::int32_t>(std::lround(y0 - output->bounds.y)), static_cast<std::int32_t>(std::lround(x1 - x0)),
      static_cast<std::int32_t>(std::lround(y1 - y0)));
  Image image = copyFrame(*s.client, s.shm, copy, deadline, s.version);
  Rect shown{x0, y0, x1 - x0, y1 - y0};
  if (covering) leaveOut(image, shown, *covering);
  // The window's parts off its output stay black.
  if (shown == frame) return image;
  Image whole = Image::filled(std::max(1, static_cast<int>(std::lround(frame.width * image.width / shown.width))),
                              std::max(1, static_cast<int>(std::lround(frame.height * image.height / shown.height))),
                              0);
  int ox = static_cast<int>(std::lround((x0 - frame.x) * image.width / shown.width));
  int oy = static_cast<int>(std::lround((y0 - frame.y) * image.height / shown.height));
  for (int y = 0; y < image.height && oy + y < whole.height; ++y) {
    int n = std::min(image.width, whole.width - ox);
    if (n <= 0) break;
    std::memcpy(whole.pixels.data() + (static_cast<std::size_t>(oy + y) * whole.width + ox) * 4,
                image.pixels.data() + static_cast<std::size_t>(y) * image.width * 4, static_cast<std::size_t>(n) * 4);
  }
  return whole;
}

Image captureContent(const ContentFilter& filter, const StreamConfiguration& configuration,
                     steady_clock::time_point deadline) {
  auto s = openScreencopy();
  return std::holds_alternative<DisplayContent>(filter)
             ? captureDisplay(*s, std::get<DisplayContent>(filter).displayId, configuration, deadline)
             : captureWindow(*s, std::get<WindowContent>(filter).windowId, deadline);
}

}  // namespace

std::unique_ptr<ScreenCapture> makeWlrScreenCapture() { return makeOutputsScreenCapture(captureContent); }

}  // namespace velmiro::platform::capture
