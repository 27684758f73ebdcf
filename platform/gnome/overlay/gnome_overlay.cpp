// The pointer panel on GNOME Shell: the companion extension draws the picture
// painted here (the X11 panel's painting) as an actor of the shell's own
// above every window and the shell's chrome:
// - it is no window: nothing lists it, and it never takes the focus;
// - it takes no input: every click goes to the window below;
// - it stays on top when a window is raised later;
// - monitor screen casts include it, so it hides itself while this program
//   casts the screen (platform/wayland/own_surfaces.h), as on wlroots.
// Without the companion the panel shows nothing.
#include <glib.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "base/executor.h"
#include "base/glib_ptr.h"
#include "platform/overlay/overlay.h"
#include "platform/overlay/panel_paint.h"
#include "platform/gnome/gnome_companion.h"
#include "platform/wayland/own_surfaces.h"

namespace velmiro::platform::overlay {
namespace {

class GnomeOverlayPanel;

struct CaptureSource {
  GSource source;
  GnomeOverlayPanel* panel;
};

class GnomeOverlayPanel final : public OverlayPanel {
 public:
  explicit GnomeOverlayPanel(Executor& executor);
  ~GnomeOverlayPanel() override;

  double labelWidth(std::string_view label) override {
    return overlay::labelWidth(measuring_.get(), label);
  }

  std::optional<double> primaryScreenHeight() override {
    if (screenHeight_ <= 0) return std::nullopt;
    return screenHeight_;
  }

  void draw(const PanelPicture& picture) override {
    picture_ = picture;
    painted_.clear();
    present();
  }

  void moveTo(PanelOrigin origin) override {
    origin_ = origin;
    present();
  }
  PanelOrigin origin() const override { return origin_; }

  void show() override {
    shown_ = true;
    present();
  }

  void hide() override {
    if (!shown_) return;
    shown_ = false;
    wayland::gnome::companionHideOverlay();
  }

  void prepare() {
    for (gpointer tag : tags_) g_source_remove_unix_fd(&source_->source, tag);
    tags_.clear();
    for (int fd : captures_->descriptors()) tags_.push_back(g_source_add_unix_fd(&source_->source, fd, G_IO_IN));
  }
  bool check() {
    for (gpointer tag : tags_) {
      if (g_source_query_unix_fd(&source_->source, tag) != 0) return true;
    }
    return false;
  }
  void dispatch() { captures_->serve(); }

 private:
  // Shows what the panel shows now: the picture while shown and not hidden for
  // a capture; the picture is painted once per change.
  void present() {
    if (!shown_ || capturing_) return;
    if (painted_.empty()) {
      painted_.assign(static_cast<std::size_t>(kPanelWidth) * kPanelHeight * 4, 0);
      CairoSurface target(cairo_image_surface_create_for_data(painted_.data(), CAIRO_FORMAT_ARGB32, kPanelWidth,
                                                              kPanelHeight, kPanelWidth * 4));
      {
        Cairo cr(cairo_create(target.get()));
        paintPanel(cr.get(), picture_, true);
      }
      cairo_surface_flush(target.get());
    }
    // (originX, H - originY - 76): the arrow tip lands on the target.
    int x = static_cast<int>(std::round(origin_.x));
    int y = static_cast<int>(std::round(screenHeight_ - origin_.y - kPanelHeight));
    wayland::gnome::companionShowOverlay(x, y, kPanelWidth, kPanelHeight, painted_);
  }

  Executor& executor_;
  GRef<PangoContext> measuring_;
  double screenHeight_ = 0;
  PanelPicture picture_;
  PanelOrigin origin_;
  std::vector<std::uint8_t> painted_;
  bool shown_ = false;
  bool capturing_ = false;
  CaptureSource* source_ = nullptr;
  std::vector<gpointer> tags_;
  std::unique_ptr<wayland::OwnSurfaceServer> captures_;
};

gboolean sourcePrepare(GSource* source, gint* timeout) {
  *timeout = -1;
  reinterpret_cast<CaptureSource*>(source)->panel->prepare();
  return FALSE;
}
gboolean sourceCheck(GSource* source) { return reinterpret_cast<CaptureSource*>(source)->panel->check(); }
gboolean sourceDispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<CaptureSource*>(source)->panel->dispatch();
  return G_SOURCE_CONTINUE;
}
GSourceFuncs kSourceFuncs = {sourcePrepare, sourceCheck, sourceDispatch, nullptr, nullptr, nullptr};

GnomeOverlayPanel::GnomeOverlayPanel(Executor& executor) : executor_(executor) {
  measuring_ = GRef<PangoContext>::adopt(pango_font_map_create_context(pango_cairo_font_map_get_default()));
  // The main display is the primary monitor (else the one at the origin).
  if (auto answer = wayland::gnome::readCompanionAnswer()) {
    auto tree = wayland::gnome::parseCompanionWindows(*answer);
    auto primary = wayland::gnome::primaryMonitorOf(*answer);
    for (const auto& o : tree.outputs) {
      bool isPrimary = primary && o.name == "monitor-" + std::to_string(*primary);
      if (isPrimary || (screenHeight_ == 0 && o.bounds.x == 0 && o.bounds.y == 0)) screenHeight_ = o.bounds.height;
    }
  }
  captures_ = std::make_unique<wayland::OwnSurfaceServer>(
      [this](std::function<void()> done) {
        capturing_ = true;
        // The shell paints its next frame without the actor: every frame a
        // cast delivers from now on leaves the panel out.
        wayland::gnome::companionHideOverlay();
        done();
      },
      [this] {
        capturing_ = false;
        present();
      });
  source_ = reinterpret_cast<CaptureSource*>(g_source_new(&kSourceFuncs, sizeof(CaptureSource)));
  source_->panel = this;
  g_source_attach(&source_->source, executor_.context());
}

GnomeOverlayPanel::~GnomeOverlayPanel() {
  if (source_) {
    g_source_destroy(&source_->source);
    g_source_unref(&source_->source);
  }
  captures_.reset();
  if (shown_) wayland::gnome::companionHideOverlay();
}

}  // namespace

std::unique_ptr<OverlayPanel> makeGnomeOverlayPanel(Executor& executor) {
  return std::make_unique<GnomeOverlayPanel>(executor);
}

}  // namespace velmiro::platform::overlay
