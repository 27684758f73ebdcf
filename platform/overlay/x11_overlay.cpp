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
#include "platform/x11/ewmh.h"
#include "platform/x11/x11.h"
#include "platform/x11/x11_resources.h"

namespace velmiro::platform::overlay {
namespace {

constexpr const char* kTitle = "Quorvel orvane pointer";
constexpr double kTipX = 26;        // panel coordinates, y downward from the top
constexpr double kTipY = 26;
constexpr double kAccent[3] = {0.42, 0.33, 0.96};

// Panel points of the arrow, y downward: the tip, then clockwise.
constexpr double kArrow[7][2] = {{0, 0},    {0, 19},    {4.8, 14.6}, {8, 22},
                                 {11.2, 20.6}, {8.1, 13.5}, {14, 13.5}};

// cairo's own reference counts.
struct CairoDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Cairo = std::unique_ptr<cairo_t, CairoDeleter>;
using CairoSurface = std::unique_ptr<cairo_surface_t, CairoDeleter>;

// The label font: Sans semibold at 12 pixels.
PangoFontDescription* labelFont() {
  static PangoFontDescription* font = [] {
    PangoFontDescription* f = pango_font_description_new();
    pango_font_description_set_family(f, "Sans");
    pango_font_description_set_weight(f, PANGO_WEIGHT_SEMIBOLD);
    pango_font_description_set_absolute_size(f, 12 * PANGO_SCALE);
    return f;
  }();
  return font;
}

void arrowPath(cairo_t* cr) {
  cairo_new_path(cr);
  for (const auto& corner : kArrow) cairo_line_to(cr, kTipX + corner[0], kTipY + corner[1]);
  cairo_close_path(cr);
}

struct PillBox {
  double x, y, width, height;
};

PillBox pillBox(double labelWidth) {
  // Frame (39, 10) of size (w + 18) x 20 with the origin at the bottom.
  return {39, kPanelHeight - 10.0 - 20.0, labelWidth + 18, 20};
}

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  cairo_new_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// One box-blur pass of radius r over the n samples `at(0)` .. `at(n - 1)`
// (edges repeat), using `line` as scratch.
template <typename At>
void boxPass(int n, int r, std::vector<int>& line, At at) {
  for (int i = 0; i < n; ++i) line[i] = at(i);
  for (int i = 0; i < n; ++i) {
    int sum = 0;
    for (int k = -r; k <= r; ++k) sum += line[std::clamp(i + k, 0, n - 1)];
    at(i) = static_cast<unsigned char>(sum / (2 * r + 1));
  }
}

// A soft shadow: the shape's silhouette blurred, offset one pixel down.
void paintShadow(cairo_t* cr, double opacity, double radius,
                 const std::function<void(cairo_t*)>& silhouette) {
  CairoSurface mask(cairo_image_surface_create(CAIRO_FORMAT_A8, kPanelWidth, kPanelHeight));
  {
    Cairo m(cairo_create(mask.get()));
    cairo_translate(m.get(), 0, 1);
    silhouette(m.get());
  }
  cairo_surface_flush(mask.get());
  // Three box passes each way approximate a Gaussian blur.
  unsigned char* data = cairo_image_surface_get_data(mask.get());
  int stride = cairo_image_surface_get_stride(mask.get());
  int r = std::max(1, static_cast<int>(std::lround(radius / 2)));
  std::vector<int> line(std::max(kPanelWidth, kPanelHeight));
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < kPanelHeight; ++y) {
      boxPass(kPanelWidth, r, line, [&](int x) -> unsigned char& { return data[y * stride + x]; });
    }
    for (int x = 0; x < kPanelWidth; ++x) {
      boxPass(kPanelHeight, r, line, [&](int y) -> unsigned char& { return data[y * stride + x]; });
    }
  }
  cairo_surface_mark_dirty(mask.get());
  cairo_set_source_rgba(cr, 0, 0, 0, opacity);
  cairo_mask_surface(cr, mask.get(), 0, 0);
}

// Paints the whole panel into `cr` (cleared first). `blended`: partial opacity
// and shadows are available; otherwise every pixel is either drawn opaque or not
// at all, since the bounding shape keeps exactly the drawn pixels.
void paintPanel(cairo_t* cr, const PanelPicture& picture, bool blended) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_set_antialias(cr, blended ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);

  // The ring, about the tip; scaled as a whole, its line width included.
  double ringAlpha = blended ? picture.ringOpacity : (picture.ringOpacity > 0.3 ? 1 : 0);
  if (ringAlpha > 0 && picture.ringScale > 0) {
    cairo_save(cr);
    cairo_translate(cr, kTipX, kTipY);
    cairo_scale(cr, picture.ringScale, picture.ringScale);
    cairo_new_path(cr);
    cairo_arc(cr, 0, 0, 16, 0, 2 * M_PI);
    cairo_set_line_width(cr, 3);
    cairo_set_source_rgba(cr, kAccent[0], kAccent[1], kAccent[2], ringAlpha);
    cairo_stroke(cr);
    cairo_restore(cr);
  }

  auto arrowSilhouette = [](cairo_t* m) {
    arrowPath(m);
    cairo_set_line_width(m, 1.6);
    cairo_set_line_join(m, CAIRO_LINE_JOIN_ROUND);
    cairo_fill_preserve(m);
    cairo_stroke(m);
  };
  if (blended) paintShadow(cr, 0.35, 2.5, arrowSilhouette);
  arrowPath(cr);
  cairo_set_source_rgb(cr, kAccent[0], kAccent[1], kAccent[2]);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 1.6);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);

  PillBox pill = pillBox(picture.labelWidth);
  if (blended) {
    paintShadow(cr, 0.25, 2, [&](cairo_t* m) {
      roundedRect(m, pill.x, pill.y, pill.width, pill.height, 10);
      cairo_fill(m);
    });
  }
  roundedRect(cr, pill.x, pill.y, pill.width, pill.height, 10);
  cairo_set_source_rgb(cr, kAccent[0], kAccent[1], kAccent[2]);
  cairo_fill(cr);
  // The border lies inside the pill's frame.
  roundedRect(cr, pill.x + 0.6, pill.y + 0.6, pill.width - 1.2, pill.height - 1.2, 10 - 0.6);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 1.2);
  cairo_stroke(cr);

  // The text: frame (9, 3) inside the pill, w x 15, cut with an end ellipsis.
  if (!picture.label.empty() && picture.labelWidth > 0) {
    double textX = pill.x + 9;
    double textY = pill.y + pill.height - 3 - 15;
    cairo_save(cr);
    cairo_rectangle(cr, textX, textY, picture.labelWidth, 15);
    cairo_clip(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    auto layout = GRef<PangoLayout>::adopt(pango_cairo_create_layout(cr));
    pango_layout_set_font_description(layout.get(), labelFont());
    pango_layout_set_text(layout.get(), picture.label.c_str(), static_cast<int>(picture.label.size()));
    pango_layout_set_width(layout.get(), static_cast<int>(picture.labelWidth * PANGO_SCALE));
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    cairo_move_to(cr, textX, textY);
    cairo_set_source_rgb(cr, 1, 1, 1);
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
  }
}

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
  auto layout = GRef<PangoLayout>::adopt(pango_layout_new(measuring_.get()));
  pango_layout_set_font_description(layout.get(), labelFont());
  pango_layout_set_text(layout.get(), label.data(), static_cast<int>(label.size()));
  PangoRectangle logical{};
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  return static_cast<double>(logical.width) / PANGO_SCALE;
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
