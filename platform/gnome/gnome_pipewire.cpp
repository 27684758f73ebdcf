#include "platform/gnome/gnome_pipewire.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/raw-utils.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace velmiro::platform::wayland::gnome {
namespace {

struct Grab {
  pw_main_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  spa_video_info_raw format{};
  bool haveFormat = false;
  std::optional<PipewireFrame> frame;
};

void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
  auto* grab = static_cast<Grab*>(data);
  if (!param || id != SPA_PARAM_Format) return;
  if (spa_format_video_raw_parse(param, &grab->format) < 0) return;
  grab->haveFormat = true;
  std::uint8_t buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[2];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
  pw_stream_update_params(grab->stream, params, 2);
}

void onProcess(void* data) {
  auto* grab = static_cast<Grab*>(data);
  pw_buffer* b = pw_stream_dequeue_buffer(grab->stream);
  if (!b) return;
  spa_buffer* buffer = b->buffer;
  // A buffer without a data plane holds no picture.
  const spa_data* plane = buffer->n_datas > 0 ? &buffer->datas[0] : nullptr;
  if (plane && !grab->frame && grab->haveFormat && plane->data && plane->chunk && plane->chunk->size > 0) {
    const spa_data& d = *plane;
    PipewireBuffer held;
    held.width = grab->format.size.width;
    held.height = grab->format.size.height;
    held.rgb = grab->format.format == SPA_VIDEO_FORMAT_RGBx || grab->format.format == SPA_VIDEO_FORMAT_RGBA;
    auto* crop = static_cast<spa_meta_region*>(spa_buffer_find_meta_data(buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
    if (crop && spa_meta_region_is_valid(crop)) {
      held.crop = PipewireBuffer::Crop{crop->region.position.x, crop->region.position.y, crop->region.size.width,
                                       crop->region.size.height};
    }
    held.data = static_cast<const std::uint8_t*>(d.data);
    held.maxsize = d.maxsize;
    held.offset = d.chunk->offset;
    held.stride = d.chunk->stride;
    if (auto frame = frameOf(held)) {
      grab->frame = std::move(frame);
      pw_main_loop_quit(grab->loop);
    }
  }
  pw_stream_queue_buffer(grab->stream, b);
}

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
  auto* grab = static_cast<Grab*>(data);
  if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) pw_main_loop_quit(grab->loop);
}

void onTimeout(void* data, uint64_t) { pw_main_loop_quit(static_cast<Grab*>(data)->loop); }

}  // namespace

std::optional<PipewireFrame> frameOf(const PipewireBuffer& buffer) {
  std::uint32_t fullWidth = buffer.width;
  std::uint32_t fullHeight = buffer.height;
  std::uint32_t x0 = 0, y0 = 0, width = fullWidth, height = fullHeight;
  // Sums and products in 64 bits: the stream's numbers may be anything.
  if (const auto& crop = buffer.crop;
      crop && crop->width > 0 && crop->height > 0 && crop->x >= 0 && crop->y >= 0 &&
      static_cast<std::uint64_t>(crop->x) + crop->width <= fullWidth &&
      static_cast<std::uint64_t>(crop->y) + crop->height <= fullHeight) {
    x0 = static_cast<std::uint32_t>(crop->x);
    y0 = static_cast<std::uint32_t>(crop->y);
    width = crop->width;
    height = crop->height;
  }
  if (width == 0 || height == 0 || !buffer.data || buffer.offset > buffer.maxsize) return std::nullopt;
  // Each row holds the format's width; all rows lie in the buffer's memory.
  std::uint64_t rowBytes = static_cast<std::uint64_t>(fullWidth) * 4;
  std::uint64_t stride = buffer.stride > 0 ? static_cast<std::uint64_t>(buffer.stride) : rowBytes;
  std::uint64_t room = buffer.maxsize - buffer.offset;
  if (stride < rowBytes || stride > room || fullHeight > room / stride) return std::nullopt;
  const std::uint8_t* base = buffer.data + buffer.offset;
  PipewireFrame frame;
  frame.width = static_cast<int>(width);
  frame.height = static_cast<int>(height);
  frame.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = base + static_cast<std::size_t>(y0 + y) * stride + x0 * 4;
    std::uint8_t* out = frame.pixels.data() + static_cast<std::size_t>(y) * width * 4;
    if (!buffer.rgb) {
      std::memcpy(out, row, static_cast<std::size_t>(width) * 4);
    } else {
      for (std::uint32_t x = 0; x < width; ++x) {
        out[x * 4] = row[x * 4 + 2];
        out[x * 4 + 1] = row[x * 4 + 1];
        out[x * 4 + 2] = row[x * 4];
        out[x * 4 + 3] = 0xff;
      }
    }
  }
  return frame;
}

std::optional<PipewireFrame> grabPipewireFrame(std::uint32_t node, int fd, std::chrono::milliseconds limit) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
  Grab grab;
  grab.loop = pw_main_loop_new(nullptr);
  if (!grab.loop) {
    if (fd >= 0) close(fd);
    return std::nullopt;
  }
  pw_loop* loop = pw_main_loop_get_loop(grab.loop);
  pw_context* context = pw_context_new(loop, nullptr, 0);
  // pw_context_connect_fd takes the descriptor over, also when it fails.
  pw_core* core = !context ? nullptr : fd >= 0 ? pw_context_connect_fd(context, fd, nullptr, 0)
                                               : pw_context_connect(context, nullptr, 0);
  if (!context && fd >= 0) close(fd);
  if (core) {
    grab.stream = pw_stream_new(core, "velmiro-capture",
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                  PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  }
  if (grab.stream) {
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = onStateChanged;
      e.param_changed = onParamChanged;
      e.process = onProcess;
      return e;
    }();
    spa_hook listener{};
    pw_stream_add_listener(grab.stream, &listener, &events, &grab);
    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle preferred = SPA_RECTANGLE(1920, 1080), smallest = SPA_RECTANGLE(1, 1),
                  largest = SPA_RECTANGLE(16384, 16384);
    spa_fraction none = SPA_FRACTION(0, 1), most = SPA_FRACTION(1000, 1);
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&preferred, &smallest, &largest),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&none, &none, &most)));
    if (pw_stream_connect(grab.stream, PW_DIRECTION_INPUT, node,
                          static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                          params, 1) == 0) {
      spa_source* timer = pw_loop_add_timer(loop, onTimeout, &grab);
      timespec when{static_cast<time_t>(limit.count() / 1000), static_cast<long>((limit.count() % 1000) * 1000000)};
      pw_loop_update_timer(loop, timer, &when, nullptr, false);
      pw_main_loop_run(grab.loop);
      pw_loop_destroy_source(loop, timer);
    }
    spa_hook_remove(&listener);
    pw_stream_destroy(grab.stream);
  }
  if (core) pw_core_disconnect(core);
  if (context) pw_context_destroy(context);
  pw_main_loop_destroy(grab.loop);
  return std::move(grab.frame);
}

}  // namespace velmiro::platform::wayland::gnome
