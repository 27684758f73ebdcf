// The pointer panel on a wlroots desktop: a surface on the layer shell's
// overlay layer (wlr-layer-shell), painted with cairo into shared memory:
// - the overlay layer is above every window, full-screen ones included, and no
//   window raised later covers it; it is no window, so sway lists it nowhere;
// - no keyboard interactivity: it never takes the focus;
// - an empty input region: every click goes to the window below;
// - it is placed by its margins from the top-left corner of the output that
//   holds it, and made anew on another output when a move leaves its own;
// - screen copies include it, so it hides itself (paints nothing) while this
//   program copies the screen (platform/wayland/own_surfaces.h).
#include <glib-unix.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "base/executor.h"
#include "base/glib_ptr.h"
#include "platform/overlay/overlay.h"
#include "platform/overlay/panel_paint.h"
#include "platform/wayland/own_surfaces.h"
#include "platform/wayland/wayland_client.h"
#include "protocols/wlr-layer-shell-unstable-v1-client.h"

namespace velmiro::platform::overlay {
namespace {

using wayland::Output;
using wayland::ShmBuffer;
using wayland::WaylandClient;

constexpr const char* kNamespace = "velmiro-pointer";

class WlrOverlayPanel;

// Serves the connection's events and the capture requests on the main context.
struct EventSource {
  GSource source;
  WlrOverlayPanel* panel;
};

class WlrOverlayPanel final : public OverlayPanel {
 public:
  WlrOverlayPanel(Executor& executor, std::unique_ptr<WaylandClient> client);
  ~WlrOverlayPanel() override;

  double labelWidth(std::string_view label) override;
  std::optional<double> primaryScreenHeight() override;
  void draw(const PanelPicture& picture) override;
  void moveTo(PanelOrigin origin) override;
  PanelOrigin origin() const override { return origin_; }
  void show() override;
  void hide() override;

  // The main context's source: prepare before it sleeps, check after, and
  // dispatch when something is ready.
  bool prepare();
  bool check();
  void dispatch();

 private:
  // A buffer the compositor has let go of, painted with `paint` (none: clear).
  ShmBuffer* freeBuffer();
  void createSurface(const Output& output);
  void destroySurface();
  const Output* outputAt(double x, double y) const;
  // The panel's top-left corner in the global space.
  Point topLeft() const;
  void place();
  void present();
  void serveCaptures();
  static void configured(void* data, zwlr_layer_surface_v1*, std::uint32_t serial, std::uint32_t, std::uint32_t);
  static void closed(void* data, zwlr_layer_surface_v1*);

  Executor& executor_;
  std::unique_ptr<WaylandClient> client_;
  wl_compositor* compositor_ = nullptr;
  wl_shm* shm_ = nullptr;
  zwlr_layer_shell_v1* shell_ = nullptr;
  std::vector<Output> outputs_;
  const Output* surfaceOutput_ = nullptr;
  wl_surface* surface_ = nullptr;
  zwlr_layer_surface_v1* layer_ = nullptr;
  bool configuredOnce_ = false;
  struct Slot {
    std::unique_ptr<ShmBuffer> buffer;
    bool busy = false;
  };
  std::vector<std::unique_ptr<Slot>> slots_;
  GRef<PangoContext> measuring_;
  PanelPicture picture_;
  PanelOrigin origin_;
  bool shown_ = false;
  bool capturing_ = false;  // hidden for a screen copy
  EventSource* source_ = nullptr;
  gpointer connectionTag_ = nullptr;
  std::vector<gpointer> captureTags_;
  bool reading_ = false;
  std::unique_ptr<wayland::OwnSurfaceServer> captures_;
};

gboolean sourcePrepare(GSource* source, gint* timeout) {
  *timeout = -1;
  return reinterpret_cast<EventSource*>(source)->panel->prepare();
}
gboolean sourceCheck(GSource* source) { return reinterpret_cast<EventSource*>(source)->panel->check(); }
gboolean sourceDispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<EventSource*>(source)->panel->dispatch();
  return G_SOURCE_CONTINUE;
}
GSourceFuncs kSourceFuncs = {sourcePrepare, sourceCheck, sourceDispatch, nullptr, nullptr, nullptr};

void bufferReleased(void* data, wl_buffer*) { static_cast<bool*>(data)[0] = false; }
const wl_buffer_listener kBufferListener{bufferReleased};

WlrOverlayPanel::WlrOverlayPanel(Executor& executor, std::unique_ptr<WaylandClient> client)
    : executor_(executor), client_(std::move(client)) {
  compositor_ = static_cast<wl_compositor*>(client_->bind(&wl_compositor_interface, 4));
  shm_ = static_cast<wl_shm*>(client_->bind(&wl_shm_interface, 1));
  shell_ = static_cast<zwlr_layer_shell_v1*>(client_->bind(&zwlr_layer_shell_v1_interface, 4));
  outputs_ = wayland::readOutputs(*client_);
  PangoFontMap* fonts = pango_cairo_font_map_get_default();
  measuring_ = GRef<PangoContext>::adopt(pango_font_map_create_context(fonts));
  captures_ = std::make_unique<wayland::OwnSurfaceServer>(
      [this](std::function<void()> done) {
        capturing_ = true;
        present();
        // Once the compositor has taken the cleared buffer, copies leave the
        // panel out.
        auto* callback = wl_display_sync(client_->display());
        static const wl_callback_listener listener{[](void* data, wl_callback* c, std::uint32_t) {
          auto* then = static_cast<std::function<void()>*>(data);
          (*then)();
          delete then;
          wl_callback_destroy(c);
        }};
        wl_callback_add_listener(callback, &listener, new std::function<void()>(std::move(done)));
        client_->flush();
      },
      [this] {
        capturing_ = false;
        present();
        client_->flush();
      });
  source_ = reinterpret_cast<EventSource*>(g_source_new(&kSourceFuncs, sizeof(EventSource)));
  source_->panel = this;
  connectionTag_ = g_source_add_unix_fd(&source_->source, wl_display_get_fd(client_->display()),
                                        static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP));
  g_source_attach(&source_->source, executor_.context());
}

WlrOverlayPanel::~WlrOverlayPanel() {
  if (source_) {
    g_source_destroy(&source_->source);
    g_source_unref(&source_->source);
  }
  if (reading_) wl_display_cancel_read(client_->display());
  captures_.reset();
  destroySurface();
  slots_.clear();
  if (shell_) zwlr_layer_shell_v1_destroy(shell_);
  if (shm_) wl_shm_destroy(shm_);
  if (compositor_) wl_compositor_destroy(compositor_);
  client_->roundtrip();
}

// Before the loop sleeps: the capture sockets are watched as they are now, and
// events already read are dispatched rather than slept on.
bool WlrOverlayPanel::prepare() {
  for (gpointer tag : captureTags_) g_source_remove_unix_fd(&source_->source, tag);
  captureTags_.clear();
  for (int fd : captures_->descriptors()) {
    captureTags_.push_back(g_source_add_unix_fd(&source_->source, fd, G_IO_IN));
  }
  wl_display* display = client_->display();
  if (reading_) return false;
  if (wl_display_prepare_read(display) != 0) return true;
  reading_ = true;
  client_->flush();
  return false;
}

// After the loop woke: what the connection holds is read (the read begun in
// prepare ends here either way).
bool WlrOverlayPanel::check() {
  GIOCondition connection = g_source_query_unix_fd(&source_->source, connectionTag_);
  bool ready = connection != 0;
  for (gpointer tag : captureTags_) ready = ready || g_source_query_unix_fd(&source_->source, tag) != 0;
  if (reading_) {
    reading_ = false;
    if (connection & G_IO_IN) {
      wl_display_read_events(client_->display());
    } else {
      wl_display_cancel_read(client_->display());
    }
  }
  return ready;
}

void WlrOverlayPanel::dispatch() {
  if (reading_) {
    // Ready from prepare: nothing was read.
    reading_ = false;
    wl_display_cancel_read(client_->display());
  }
  wl_display_dispatch_pending(client_->display());
  captures_->serve();
  client_->flush();
}

double WlrOverlayPanel::labelWidth(std::string_view label) {
  return overlay::labelWidth(measuring_.get(), label);
}

// The output at the origin of the global space, else the first.
std::optional<double> WlrOverlayPanel::primaryScreenHeight() {
  if (outputs_.empty()) return std::nullopt;
  for (const auto& o : outputs_) {
    if (o.bounds.x == 0 && o.bounds.y == 0) return o.bounds.height;
  }
  return outputs_.front().bounds.height;
}

Point WlrOverlayPanel::topLeft() const {
  double height = 0;
  for (const auto& o : outputs_) {
    if (o.bounds.x == 0 && o.bounds.y == 0) height = o.bounds.height;
  }
  if (height == 0 && !outputs_.empty()) height = outputs_.front().bounds.height;
  // (originX, H - originY - 76): the arrow tip lands on the target.
  return Point{std::round(origin_.x), std::round(height - origin_.y - kPanelHeight)};
}

const Output* WlrOverlayPanel::outputAt(double x, double y) const {
  for (const auto& o : outputs_) {
    if (x >= o.bounds.x && y >= o.bounds.y && x < o.bounds.x + o.bounds.width && y < o.bounds.y + o.bounds.height) {
      return &o;
    }
  }
  return outputs_.empty() ? nullptr : &outputs_.front();
}

void WlrOverlayPanel::configured(void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial, std::uint32_t,
                                 std::uint32_t) {
  auto* self = static_cast<WlrOverlayPanel*>(data);
  zwlr_layer_surface_v1_ack_configure(layer, serial);
  bool first = !self->configuredOnce_;
  self->configuredOnce_ = true;
  if (first) self->present();
}

// The compositor took the surface away (its output went): made anew on the
// next show or move.
void WlrOverlayPanel::closed(void* data, zwlr_layer_surface_v1*) {
  static_cast<WlrOverlayPanel*>(data)->destroySurface();
}

void WlrOverlayPanel::createSurface(const Output& output) {
  destroySurface();
  if (!compositor_ || !shell_) return;
  surface_ = wl_compositor_create_surface(compositor_);
  wl_region* nothing = wl_compositor_create_region(compositor_);
  wl_surface_set_input_region(surface_, nothing);
  wl_region_destroy(nothing);
  layer_ = zwlr_layer_shell_v1_get_layer_surface(shell_, surface_, output.output, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY,
                                                 kNamespace);
  static const zwlr_layer_surface_v1_listener listener{configured, closed};
  zwlr_layer_surface_v1_add_listener(layer_, &listener, this);
  zwlr_layer_surface_v1_set_size(layer_, kPanelWidth, kPanelHeight);
  zwlr_layer_surface_v1_set_anchor(layer_, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
  zwlr_layer_surface_v1_set_exclusive_zone(layer_, -1);
  zwlr_layer_surface_v1_set_keyboard_interactivity(layer_, 0);
  surfaceOutput_ = &output;
  configuredOnce_ = false;
  place();
  // The first commit carries no buffer; the configure answers it.
  wl_surface_commit(surface_);
}

void WlrOverlayPanel::destroySurface() {
  if (layer_) zwlr_layer_surface_v1_destroy(layer_);
  if (surface_) wl_surface_destroy(surface_);
  layer_ = nullptr;
  surface_ = nullptr;
  surfaceOutput_ = nullptr;
  configuredOnce_ = false;
}

void WlrOverlayPanel::place() {
  if (!layer_ || !surfaceOutput_) return;
  Point at = topLeft();
  zwlr_layer_surface_v1_set_margin(layer_, static_cast<std::int32_t>(at.y - surfaceOutput_->bounds.y), 0, 0,
                                   static_cast<std::int32_t>(at.x - surfaceOutput_->bounds.x));
}

ShmBuffer* WlrOverlayPanel::freeBuffer() {
  for (auto& slot : slots_) {
    if (!slot->busy) return slot->buffer.get();
  }
  auto slot = std::make_unique<Slot>();
  slot->buffer = ShmBuffer::create(shm_, kPanelWidth, kPanelHeight, kPanelWidth * 4, WL_SHM_FORMAT_ARGB8888);
  if (!slot->buffer) return nullptr;
  wl_buffer_add_listener(slot->buffer->buffer(), &kBufferListener, &slot->busy);
  slots_.push_back(std::move(slot));
  return slots_.back()->buffer.get();
}

// Attaches what the panel shows now: the picture while shown, nothing (a clear
// buffer) while hidden for a capture.
void WlrOverlayPanel::present() {
  if (!surface_ || !configuredOnce_) return;
  ShmBuffer* buffer = freeBuffer();
  if (!buffer) return;
  CairoSurface target(cairo_image_surface_create_for_data(buffer->data(), CAIRO_FORMAT_ARGB32, kPanelWidth,
                                                          kPanelHeight, buffer->stride()));
  {
    Cairo cr(cairo_create(target.get()));
    if (capturing_) {
      cairo_set_operator(cr.get(), CAIRO_OPERATOR_CLEAR);
      cairo_paint(cr.get());
    } else {
      paintPanel(cr.get(), picture_, true);
    }
  }
  cairo_surface_flush(target.get());
  for (auto& slot : slots_) {
    if (slot->buffer.get() == buffer) slot->busy = true;
  }
  wl_surface_attach(surface_, buffer->buffer(), 0, 0);
  wl_surface_damage(surface_, 0, 0, kPanelWidth, kPanelHeight);
  wl_surface_commit(surface_);
}

void WlrOverlayPanel::draw(const PanelPicture& picture) {
  picture_ = picture;
  if (shown_) present();
  client_->flush();
}

void WlrOverlayPanel::moveTo(PanelOrigin origin) {
  origin_ = origin;
  if (!shown_) return;
  Point at = topLeft();
  const Output* output = outputAt(at.x, at.y);
  if (output && output != surfaceOutput_) {
    createSurface(*output);
  } else if (surface_) {
    place();
    wl_surface_commit(surface_);
  }
  client_->flush();
}

void WlrOverlayPanel::show() {
  if (shown_ && surface_) return;
  shown_ = true;
  Point at = topLeft();
  if (const Output* output = outputAt(at.x, at.y)) createSurface(*output);
  client_->flush();
}

void WlrOverlayPanel::hide() {
  if (!shown_) return;
  shown_ = false;
  destroySurface();
  client_->flush();
}

}  // namespace

std::unique_ptr<OverlayPanel> makeWlrOverlayPanel(Executor& executor) {
  auto client = WaylandClient::connect();
  if (!client || !client->offers("zwlr_layer_shell_v1")) return nullptr;
  return std::make_unique<WlrOverlayPanel>(executor, std::move(client));
}

}  // namespace velmiro::platform::overlay
