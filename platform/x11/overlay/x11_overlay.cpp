// The pointer panel on X11. GTK cannot make an override-redirect window, so this
// is plain Xlib painted with cairo and Pango:
// - override-redirect: the window manager neither manages nor focuses it, it is on
//   no workspace and in no task bar; WM_HINTS say it takes no input;
// - an empty input region: every click goes to the window below;
// - with a compositing manager (the owner of _NET_WM_CM_S<screen>) a 32-bit ARGB
//   window; without one, clear ARGB pixels would show black, so the default
//   visual with a bounding shape of the drawn pixels. The compositor can come and
//   go, and the window is made again in the other mode when it does;
// - it is raised on map and again whenever another window is stacked above it.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/executor.h"
#include "base/glib_ptr.h"
#include "platform/overlay/overlay.h"
#include "platform/overlay/panel_paint.h"
#include "platform/x11/ewmh.h"
#include "platform/x11/x11.h"
#include "platform/x11/x11_resources.h"

namespace velmiro::platform::overlay {
namespace {

constexpr const char* kTitle = "Quorvel orvane pointer";
class X11OverlayPanel;

// Serves the display's events on the main context: the X library may hold
// events already read from the socket, so prepare asks it before the loop sleeps.
struct DisplaySource {
  GSource source;
  GPollFD poll;
  X11OverlayPanel* panel;
};

class X11OverlayPanel final : public OverlayPanel {
 public:
  X11OverlayPanel(Executor& executor, Display* display);
  ~X11OverlayPanel() override;

  double labelWidth(std::string_view label) override;
  std::optional<double> primaryScreenHeight() override;
  void draw(const PanelPicture& picture) override;
  void moveTo(PanelOrigin origin) override;
  PanelOrigin origin() const override { return origin_; }
  void show() override;
  void hide() override;

  void dispatchEvents();
  Display* display() const { return display_; }

 private:
  bool compositorRuns();
  void createWindow();
  void destroyWindow();
  void paint();
  void applyShape();
  void place();
  void raiseAgain();

  Executor& executor_;
  Display* display_;
  int screen_;
  Window root_;
  Atom compositorSelection_;
  int fixesEvent_ = 0;
  bool blended_ = false;
  x11::WindowResource window_;
  Visual* visual_ = nullptr;
  x11::ColormapResource colormap_;
  CairoSurface image_;  // the panel's pixels, painted on every draw
  PanelPicture picture_;
  PanelOrigin origin_;
  double screenHeight_ = 0;
  bool mapped_ = false;
  DisplaySource* source_ = nullptr;
  GRef<PangoContext> measuring_;
  TimePoint raisesSince_{};
  int raises_ = 0;
  std::optional<TimerId> deferredRaise_;
};

gboolean sourcePrepare(GSource* source, gint* timeout) {
  *timeout = -1;
  auto* s = reinterpret_cast<DisplaySource*>(source);
  return XPending(s->panel->display()) > 0;
}

gboolean sourceCheck(GSource* source) {
  auto* s = reinterpret_cast<DisplaySource*>(source);
  if (s->poll.revents & (G_IO_ERR | G_IO_HUP)) return TRUE;
  return (s->poll.revents & G_IO_IN) || XPending(s->panel->display()) > 0;
}

gboolean sourceDispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<DisplaySource*>(source)->panel->dispatchEvents();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs kSourceFuncs = {sourcePrepare, sourceCheck, sourceDispatch, nullptr, nullptr, nullptr};

X11OverlayPanel::X11OverlayPanel(Executor& executor, Display* display)
    : executor_(executor), display_(display), screen_(DefaultScreen(display)), root_(RootWindow(display, screen_)) {
  compositorSelection_ = x11::ewmh::compositorSelection(display_, screen_);
  int fixesError = 0;
  if (XFixesQueryExtension(display_, &fixesEvent_, &fixesError)) {
    XFixesSelectSelectionInput(display_, root_, compositorSelection_,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
  }
  // Every window stacked above ours shows up as an event on the root.
  XSelectInput(display_, root_, SubstructureNotifyMask);

  PangoFontMap* fonts = pango_cairo_font_map_get_default();
  measuring_ = GRef<PangoContext>::adopt(pango_font_map_create_context(fonts));
  screenHeight_ = primaryScreenHeight().value_or(0);
  blended_ = compositorRuns();
  createWindow();

  source_ = reinterpret_cast<DisplaySource*>(g_source_new(&kSourceFuncs, sizeof(DisplaySource)));
  source_->panel = this;
  source_->poll.fd = ConnectionNumber(display_);
  source_->poll.events = G_IO_IN | G_IO_ERR | G_IO_HUP;
  g_source_add_poll(&source_->source, &source_->poll);
  g_source_attach(&source_->source, executor.context());
}

X11OverlayPanel::~X11OverlayPanel() {
  if (deferredRaise_) executor_.cancelTimer(*deferredRaise_);
  g_source_destroy(&source_->source);
  g_source_unref(&source_->source);
  destroyWindow();
}

bool X11OverlayPanel::compositorRuns() {
  return XGetSelectionOwner(display_, compositorSelection_) != None;
}

void X11OverlayPanel::createWindow() {
  XSetWindowAttributes attributes{};
  unsigned long mask = CWOverrideRedirect | CWEventMask | CWBorderPixel;
  attributes.override_redirect = True;
  attributes.event_mask = ExposureMask | StructureNotifyMask;
  attributes.border_pixel = 0;
  int depth = DefaultDepth(display_, screen_);
  visual_ = DefaultVisual(display_, screen_);
  XVisualInfo info{};
  if (blended_ && XMatchVisualInfo(display_, screen_, 32, TrueColor, &info)) {
    visual_ = info.visual;
    depth = 32;
    colormap_ = x11::ColormapResource(display_, XCreateColormap(display_, root_, visual_, AllocNone));
    attributes.colormap = colormap_.get();
    attributes.background_pixel = 0;
    mask |= CWColormap | CWBackPixel;
  } else {
    blended_ = false;
    // No background: the server never paints over what was drawn.
    attributes.background_pixmap = None;
    mask |= CWBackPixmap;
  }
  window_ = x11::WindowResource(display_, XCreateWindow(display_, root_, 0, 0, kPanelWidth, kPanelHeight, 0,
                                                        depth, InputOutput, visual_, mask, &attributes));
  Window window = window_.get();

  x11::ewmh::setTitle(display_, window, kTitle);
  XClassHint hint{const_cast<char*>("orvanes"), const_cast<char*>("orvanes")};
  XSetClassHint(display_, window, &hint);
  XWMHints wmHints{};
  wmHints.flags = InputHint;
  wmHints.input = False;
  XSetWMHints(display_, window, &wmHints);
  x11::ewmh::markAsOwn(display_, window);

  // Clicks pass through: the input region is empty.
  XserverRegion empty = XFixesCreateRegion(display_, nullptr, 0);
  XFixesSetWindowShapeRegion(display_, window, ShapeInput, 0, 0, empty);
  XFixesDestroyRegion(display_, empty);

  paint();
  place();
  if (mapped_) XMapRaised(display_, window);
  XFlush(display_);
}

void X11OverlayPanel::destroyWindow() {
  window_.reset();
  colormap_.reset();
}

double X11OverlayPanel::labelWidth(std::string_view label) {
  return overlay::labelWidth(measuring_.get(), label);
}

std::optional<double> X11OverlayPanel::primaryScreenHeight() {
  int count = 0;
  x11::XMonitorsPtr owned(XRRGetMonitors(display_, root_, True, &count));
  XRRMonitorInfo* monitors = owned.get();
  std::optional<double> height;
  if (monitors && count > 0) {
    XRRMonitorInfo* first = &monitors[0];
    for (int i = 0; i < count; ++i) {
      if (monitors[i].primary) first = &monitors[i];
    }
    height = first->height;
  }
  screenHeight_ = height.value_or(0);
  return height;
}

void X11OverlayPanel::draw(const PanelPicture& picture) {
  picture_ = picture;
  paint();
  XFlush(display_);
}

void X11OverlayPanel::paint() {
  if (!image_) image_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kPanelWidth, kPanelHeight));
  paintPanel(Cairo(cairo_create(image_.get())).get(), picture_, blended_);
  cairo_surface_flush(image_.get());
  if (!blended_) applyShape();

  CairoSurface target(cairo_xlib_surface_create(display_, window_.get(), visual_, kPanelWidth, kPanelHeight));
  {
    Cairo out(cairo_create(target.get()));
    cairo_set_source_surface(out.get(), image_.get(), 0, 0);
    cairo_set_operator(out.get(), CAIRO_OPERATOR_SOURCE);
    cairo_paint(out.get());
  }
  cairo_surface_flush(target.get());
}

void X11OverlayPanel::applyShape() {
  // The bounding shape: runs of drawn pixels, row by row.
  const unsigned char* data = cairo_image_surface_get_data(image_.get());
  int stride = cairo_image_surface_get_stride(image_.get());
  std::vector<XRectangle> runs;
  for (int y = 0; y < kPanelHeight; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    int x = 0;
    while (x < kPanelWidth) {
      while (x < kPanelWidth && (row[x] >> 24) < 128) ++x;
      int start = x;
      while (x < kPanelWidth && (row[x] >> 24) >= 128) ++x;
      if (x > start) {
        runs.push_back({static_cast<short>(start), static_cast<short>(y),
                        static_cast<unsigned short>(x - start), 1});
      }
    }
  }
  XShapeCombineRectangles(display_, window_.get(), ShapeBounding, 0, 0, runs.data(),
                          static_cast<int>(runs.size()), ShapeSet, YXBanded);
}

void X11OverlayPanel::place() {
  // (originX, H - originY - 76): the arrow tip lands on the target in root space.
  long x = std::lround(origin_.x);
  long y = std::lround(screenHeight_ - origin_.y - kPanelHeight);
  XMoveWindow(display_, window_.get(), static_cast<int>(x), static_cast<int>(y));
}

void X11OverlayPanel::moveTo(PanelOrigin origin) {
  origin_ = origin;
  place();
  XFlush(display_);
}

void X11OverlayPanel::show() {
  if (!mapped_) {
    mapped_ = true;
    XMapRaised(display_, window_.get());
  } else {
    XRaiseWindow(display_, window_.get());
  }
  XFlush(display_);
}

void X11OverlayPanel::hide() {
  if (!mapped_) return;
  mapped_ = false;
  XUnmapWindow(display_, window_.get());
  XFlush(display_);
}

void X11OverlayPanel::raiseAgain() {
  // Another window that keeps itself on top (a second pointer) would answer
  // every raise with its own: a few a second are enough to stay above normal
  // windows without such a contest taking the display.
  TimePoint now = executor_.now();
  if (now - raisesSince_ >= std::chrono::seconds(1)) {
    raisesSince_ = now;
    raises_ = 0;
  }
  if (++raises_ <= 10) {
    XRaiseWindow(display_, window_.get());
    return;
  }
  // One more raise when the second is over, so the last word is still ours.
  if (deferredRaise_) return;
  deferredRaise_ = executor_.schedule(raisesSince_ + std::chrono::seconds(1) - now, [this] {
    deferredRaise_.reset();
    if (mapped_) XRaiseWindow(display_, window_.get());
    XFlush(display_);
  });
}

void X11OverlayPanel::dispatchEvents() {
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    switch (event.type) {
      case Expose:
        if (event.xexpose.window == window_.get() && event.xexpose.count == 0) paint();
        break;
      case MapNotify:
        if (mapped_ && event.xmap.event == root_ && event.xmap.window != window_.get()) raiseAgain();
        break;
      case ConfigureNotify:
        // A sibling placed directly above ours.
        if (mapped_ && event.xconfigure.event == root_ && event.xconfigure.window != window_.get() &&
            event.xconfigure.above == window_.get()) {
          raiseAgain();
        }
        break;
      case CirculateNotify:
        if (mapped_ && event.xcirculate.event == root_ && event.xcirculate.window != window_.get() &&
            event.xcirculate.place == PlaceOnTop) {
          raiseAgain();
        }
        break;
      default:
        if (fixesEvent_ && event.type == fixesEvent_ + XFixesSelectionNotify) {
          bool blended = compositorRuns();
          if (blended != blended_) {
            destroyWindow();
            blended_ = blended;
            createWindow();
          }
        }
        break;
    }
  }
  XFlush(display_);
}

}  // namespace

std::unique_ptr<OverlayPanel> makeX11OverlayPanel(Executor& executor) {
  Display* display = x11::sharedDisplay();
  if (!display) return nullptr;
  return std::make_unique<X11OverlayPanel>(executor, display);
}

}  // namespace velmiro::platform::overlay
