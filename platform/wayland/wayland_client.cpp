#include "platform/wayland/wayland_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/name_number.h"
#include "protocols/xdg-output-unstable-v1-client.h"

namespace velmiro::platform::wayland {
namespace {

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

// The run's shared connection, disconnected once its last client is gone.
struct WaylandClient::Connection {
  wl_display* display = nullptr;
  std::string name;
  ~Connection() {
    if (display) wl_display_disconnect(display);
  }
};

namespace {

// The connection is kept for the whole run once made; one that broke is let
// go when its last client is.
struct SessionConnection {
  std::mutex mutex;
  std::shared_ptr<void> current;
};

}  // namespace

bool WaylandClient::listGlobals(std::chrono::milliseconds limit) {
  registry_ = wl_display_get_registry(displayOnQueue_ ? displayOnQueue_ : display_);
  static const wl_registry_listener listener{global, globalRemove};
  wl_registry_add_listener(registry_, &listener, this);
  return roundtrip(limit);
}

std::unique_ptr<WaylandClient> WaylandClient::connect(std::chrono::milliseconds limit) {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return nullptr;
  std::unique_ptr<WaylandClient> client(new WaylandClient(display));
  if (!client->listGlobals(limit)) return nullptr;
  return client;
}

std::unique_ptr<WaylandClient> WaylandClient::onSessionConnection(std::chrono::milliseconds limit) {
  // Never destroyed: a thread left behind at exit may still make a client.
  static auto* session = new SessionConnection;
  const char* named = std::getenv("WAYLAND_DISPLAY");
  std::string name = named ? named : "";
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard lock(session->mutex);
    connection = std::static_pointer_cast<Connection>(session->current);
    if (!connection || wl_display_get_error(connection->display) != 0 || connection->name != name) {
      connection = std::make_shared<Connection>();
      connection->display = wl_display_connect(nullptr);
      connection->name = name;
      if (!connection->display) return nullptr;
      session->current = connection;
    }
  }
  std::unique_ptr<WaylandClient> client(new WaylandClient(connection->display));
  client->connection_ = connection;
  client->queue_ = wl_display_create_queue(connection->display);
  client->displayOnQueue_ = static_cast<wl_display*>(wl_proxy_create_wrapper(connection->display));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(client->displayOnQueue_), client->queue_);
  if (!client->listGlobals(limit)) return nullptr;
  return client;
}

WaylandClient::~WaylandClient() {
  for (auto it = ownedProxies_.rbegin(); it != ownedProxies_.rend(); ++it) it->second(it->first);
  if (registry_) wl_registry_destroy(registry_);
  if (displayOnQueue_) wl_proxy_wrapper_destroy(displayOnQueue_);
  // The queue stays: an object of the client that its user left undestroyed
  // would still point at it (libwayland before 1.22 does not move such
  // objects off a destroyed queue), and the events still coming for it go
  // there, read by no one. On its own connection, all goes with the
  // connection.
  if (queue_ && !connection_) wl_event_queue_destroy(queue_);
  if (display_ && !connection_) wl_display_disconnect(display_);
}

void WaylandClient::destroyWithClient(wl_proxy* proxy, void (*destroy)(wl_proxy*)) {
  if (proxy) ownedProxies_.emplace_back(proxy, destroy);
}

void WaylandClient::global(void* data, wl_registry*, std::uint32_t name, const char* interface,
                           std::uint32_t version) {
  static_cast<WaylandClient*>(data)->globals_.push_back(Global{name, interface, version});
}

void WaylandClient::globalRemove(void* data, wl_registry*, std::uint32_t name) {
  auto& globals = static_cast<WaylandClient*>(data)->globals_;
  std::erase_if(globals, [name](const Global& g) { return g.name == name; });
}

bool WaylandClient::offers(const char* interface) const {
  for (const auto& g : globals_) {
    if (g.interface == interface) return true;
  }
  return false;
}

void* WaylandClient::bind(const wl_interface* interface, std::uint32_t version) {
  for (const auto& g : globals_) {
    if (g.interface == interface->name) {
      return wl_registry_bind(registry_, g.name, interface, std::min(version, g.version));
    }
  }
  return nullptr;
}

std::vector<void*> WaylandClient::bindAll(const wl_interface* interface, std::uint32_t version) {
  std::vector<void*> bound;
  for (const auto& g : globals_) {
    if (g.interface == interface->name) {
      bound.push_back(wl_registry_bind(registry_, g.name, interface, std::min(version, g.version)));
    }
  }
  return bound;
}

bool WaylandClient::broken() const { return wl_display_get_error(display_) != 0; }

bool WaylandClient::flush() {
  while (wl_display_flush(display_) < 0) {
    if (errno != EAGAIN) return false;
    pollfd p{wl_display_get_fd(display_), POLLOUT, 0};
    if (poll(&p, 1, 100) < 0 && errno != EINTR) return false;
  }
  return true;
}

bool WaylandClient::dispatchUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  auto dispatchPending = [this] {
    return queue_ ? wl_display_dispatch_queue_pending(display_, queue_) : wl_display_dispatch_pending(display_);
  };
  auto prepareRead = [this] {
    return queue_ ? wl_display_prepare_read_queue(display_, queue_) : wl_display_prepare_read(display_);
  };
  while (true) {
    if (dispatchPending() < 0) return false;
    if (done()) return true;
    while (prepareRead() != 0) {
      if (dispatchPending() < 0) return false;
    }
    if (done()) {
      wl_display_cancel_read(display_);
      return true;
    }
    if (!flush()) {
      wl_display_cancel_read(display_);
      return false;
    }
    pollfd p{wl_display_get_fd(display_), POLLIN, 0};
    int n = poll(&p, 1, millisecondsLeft(deadline));
    if (n > 0) {
      if (wl_display_read_events(display_) < 0) return false;
      continue;
    }
    wl_display_cancel_read(display_);
    if (n < 0 && errno == EINTR) continue;
    return false;  // time is up, or the poll failed
  }
}

bool WaylandClient::roundtrip(std::chrono::milliseconds limit) {
  bool done = false;
  wl_callback* callback = wl_display_sync(displayOnQueue_ ? displayOnQueue_ : display_);
  static const wl_callback_listener listener{[](void* data, wl_callback*, std::uint32_t) {
    if (data) *static_cast<bool*>(data) = true;
  }};
  wl_callback_add_listener(callback, &listener, &done);
  bool ok = dispatchUntil([&] { return done; }, limit);
  // A callback that never fired must not write into `done` later; it goes
  // with the client.
  if (!done) {
    wl_proxy_set_user_data(reinterpret_cast<wl_proxy*>(callback), nullptr);
    destroyWithClient(reinterpret_cast<wl_proxy*>(callback));
  }
  if (done) wl_callback_destroy(callback);
  return ok && !broken();
}

namespace {

struct OutputState {
  Output info;
  int pixelWidth = 0;
  int pixelHeight = 0;
  bool hasLogicalPosition = false;
  bool hasLogicalSize = false;
  std::optional<Point> geometryPosition;
};

void outputGeometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t, std::int32_t,
                    const char*, const char*, std::int32_t) {
  if (data) static_cast<OutputState*>(data)->geometryPosition = Point{double(x), double(y)};
}
void outputMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
  if (!data || !(flags & WL_OUTPUT_MODE_CURRENT)) return;
  auto* s = static_cast<OutputState*>(data);
  s->pixelWidth = width;
  s->pixelHeight = height;
}
void outputDone(void*, wl_output*) {}
void outputScale(void* data, wl_output*, std::int32_t factor) {
  if (data) static_cast<OutputState*>(data)->info.scale = factor > 0 ? factor : 1;
}
void outputName(void* data, wl_output*, const char* name) {
  auto* s = static_cast<OutputState*>(data);
  if (s && s->info.name.empty() && name) s->info.name = name;
}
void outputDescription(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener{outputGeometry, outputMode,  outputDone,
                                         outputScale,    outputName, outputDescription};

void xdgPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
  auto* s = static_cast<OutputState*>(data);
  s->info.bounds.x = x;
  s->info.bounds.y = y;
  s->hasLogicalPosition = true;
}
void xdgSize(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
  auto* s = static_cast<OutputState*>(data);
  s->info.bounds.width = width;
  s->info.bounds.height = height;
  s->hasLogicalSize = true;
}
void xdgDone(void*, zxdg_output_v1*) {}
void xdgName(void* data, zxdg_output_v1*, const char* name) {
  if (name) static_cast<OutputState*>(data)->info.name = name;
}
void xdgDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener kXdgOutputListener{xdgPosition, xdgSize, xdgDone, xdgName, xdgDescription};

// The compositor lets go of an output bound at version 3 or later when told.
void releaseOutput(wl_proxy* output) {
  if (wl_proxy_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
    wl_output_release(reinterpret_cast<wl_output*>(output));
  } else {
    wl_output_destroy(reinterpret_cast<wl_output*>(output));
  }
}

}  // namespace

std::vector<Output> readOutputs(WaylandClient& client) {
  std::vector<std::unique_ptr<OutputState>> states;
  for (const auto& g : client.globals()) {
    if (g.interface != wl_output_interface.name) continue;
    auto state = std::make_unique<OutputState>();
    state->info.globalName = g.name;
    states.push_back(std::move(state));
  }
  auto outputs = client.bindAll(&wl_output_interface, 4);
  for (std::size_t i = 0; i < outputs.size() && i < states.size(); ++i) {
    states[i]->info.output = static_cast<wl_output*>(outputs[i]);
    wl_output_add_listener(states[i]->info.output, &kOutputListener, states[i].get());
  }
  auto* manager = static_cast<zxdg_output_manager_v1*>(client.bind(&zxdg_output_manager_v1_interface, 3));
  std::vector<zxdg_output_v1*> xdgOutputs;
  if (manager) {
    for (auto& s : states) {
      if (!s->info.output) continue;
      auto* x = zxdg_output_manager_v1_get_xdg_output(manager, s->info.output);
      zxdg_output_v1_add_listener(x, &kXdgOutputListener, s.get());
      xdgOutputs.push_back(x);
    }
  }
  client.roundtrip();
  for (auto* x : xdgOutputs) zxdg_output_v1_destroy(x);
  if (manager) zxdg_output_manager_v1_destroy(manager);
  // The listeners point at the states: from here on nothing listens.
  for (auto& s : states) {
    if (s->info.output) {
      wl_proxy_set_user_data(reinterpret_cast<wl_proxy*>(s->info.output), nullptr);
      client.destroyWithClient(reinterpret_cast<wl_proxy*>(s->info.output), releaseOutput);
    }
  }
  std::vector<Output> result;
  for (auto& s : states) {
    if (!s->info.output) continue;
    Output o = s->info;
    if (!s->hasLogicalPosition && s->geometryPosition) {
      o.bounds.x = s->geometryPosition->x;
      o.bounds.y = s->geometryPosition->y;
    }
    if (!s->hasLogicalSize) {
      o.bounds.width = static_cast<double>(s->pixelWidth) / o.scale;
      o.bounds.height = static_cast<double>(s->pixelHeight) / o.scale;
    }
    if (o.name.empty()) o.name = "output-" + std::to_string(o.globalName);
    result.push_back(std::move(o));
  }
  return result;
}

std::uint32_t outputId(const std::string& name) { return nameNumber(name); }

std::unique_ptr<ShmBuffer> ShmBuffer::create(wl_shm* shm, int width, int height, int stride, std::uint32_t format) {
  if (!shm || width <= 0 || height <= 0 || stride < width * 4 || height > (1 << 15) || stride > (1 << 17)) {
    return nullptr;
  }
  std::unique_ptr<ShmBuffer> b(new ShmBuffer());
  b->width_ = width;
  b->height_ = height;
  b->stride_ = stride;
  b->size_ = static_cast<std::size_t>(stride) * height;
  int fd = memfd_create("velmiro-shm", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, static_cast<off_t>(b->size_)) != 0) {
    close(fd);
    return nullptr;
  }
  void* data = mmap(nullptr, b->size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  b->data_ = data;
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(b->size_));
  b->buffer_ = wl_shm_pool_create_buffer(pool, 0, width, height, stride, format);
  wl_shm_pool_destroy(pool);
  close(fd);
  return b;
}

ShmBuffer::~ShmBuffer() {
  if (buffer_) wl_buffer_destroy(buffer_);
  if (data_) munmap(data_, size_);
}

}  // namespace velmiro::platform::wayland
