// A client connection to the session's Wayland compositor (WAYLAND_DISPLAY)
// whose every wait is bounded: a compositor that stops answering costs the
// caller its time limit, never a hang. Also the pieces the areas share: the
// outputs with their names and logical places, and shared-memory buffers.
#pragma once

#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/geometry/rect.h"

struct zxdg_output_v1;

namespace velmiro::platform::wayland {

inline constexpr std::chrono::milliseconds kWaylandReplyLimit{1000};

class WaylandClient {
 public:
  struct Global {
    std::uint32_t name = 0;
    std::string interface;
    std::uint32_t version = 0;
  };

  // Connects and lists the compositor's globals; none when no compositor
  // answers within the limit.
  static std::unique_ptr<WaylandClient> connect(std::chrono::milliseconds limit = kWaylandReplyLimit);
  // A client on this run's one connection to the session's compositor, with
  // an event queue and a list of globals of its own: what it binds and makes
  // is dispatched only by its own waits, so clients on several threads each
  // wait for their own answers. The connection is made at the first such
  // client and made anew for the next one once it broke; none when no
  // compositor answers within the limit. What the client made must be
  // destroyed before it (outputs read with readOutputs are destroyed with it).
  static std::unique_ptr<WaylandClient> onSessionConnection(std::chrono::milliseconds limit = kWaylandReplyLimit);
  ~WaylandClient();
  WaylandClient(const WaylandClient&) = delete;
  WaylandClient& operator=(const WaylandClient&) = delete;

  wl_display* display() const { return display_; }
  const std::vector<Global>& globals() const { return globals_; }
  bool offers(const char* interface) const;
  // Binds the first global of the interface at the lower of `version` and
  // the version offered; null when the compositor offers none.
  void* bind(const wl_interface* interface, std::uint32_t version);
  std::vector<void*> bindAll(const wl_interface* interface, std::uint32_t version);

  // Sends what is queued and waits until the compositor has handled it and
  // the events it sent back are dispatched; false on a time-out or a broken
  // connection.
  bool roundtrip(std::chrono::milliseconds limit = kWaylandReplyLimit);
  // Dispatches events until `done` holds; false on a time-out or a broken
  // connection.
  bool dispatchUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaylandReplyLimit);
  // Sends what is queued without waiting for answers.
  bool flush();
  // Whether the connection broke or the compositor reported a protocol error.
  bool broken() const;
  // Destroys the object (made on this client) with the client, by `destroy`.
  void destroyWithClient(wl_proxy* proxy, void (*destroy)(wl_proxy*) = wl_proxy_destroy);

 private:
  struct Connection;
  explicit WaylandClient(wl_display* display) : display_(display) {}
  bool listGlobals(std::chrono::milliseconds limit);
  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version);
  static void globalRemove(void* data, wl_registry* registry, std::uint32_t name);

  wl_display* display_ = nullptr;
  // On the run's shared connection: the connection, the client's queue and
  // the display as a proxy whose requests make objects on that queue.
  std::shared_ptr<Connection> connection_;
  wl_event_queue* queue_ = nullptr;
  wl_display* displayOnQueue_ = nullptr;
  wl_registry* registry_ = nullptr;
  std::vector<Global> globals_;
  std::vector<std::pair<wl_proxy*, void (*)(wl_proxy*)>> ownedProxies_;
};

// One output of the compositor with its name and its place in the global
// space (logical points).
struct Output {
  wl_output* output = nullptr;
  std::uint32_t globalName = 0;
  std::string name;
  Rect bounds;
  std::int32_t scale = 1;
};

// The outputs, each with its name and logical bounds; read with xdg-output
// (the compositor's logical layout) where offered, else from wl_output's
// geometry, mode and scale. The wl_output objects belong to the client and
// live as long as it.
std::vector<Output> readOutputs(WaylandClient& client);

// The identifier of an output: a 32-bit hash of its name (never 0), the same
// for the output's whole life and in every process of the session.
std::uint32_t outputId(const std::string& name);

// A buffer in shared memory of the given pixel format (a wl_shm format).
class ShmBuffer {
 public:
  static std::unique_ptr<ShmBuffer> create(wl_shm* shm, int width, int height, int stride, std::uint32_t format);
  ~ShmBuffer();
  ShmBuffer(const ShmBuffer&) = delete;
  ShmBuffer& operator=(const ShmBuffer&) = delete;

  wl_buffer* buffer() const { return buffer_; }
  std::uint8_t* data() const { return static_cast<std::uint8_t*>(data_); }
  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return stride_; }
  std::size_t size() const { return size_; }

 private:
  ShmBuffer() = default;
  wl_buffer* buffer_ = nullptr;
  void* data_ = nullptr;
  std::size_t size_ = 0;
  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
};

}  // namespace velmiro::platform::wayland
