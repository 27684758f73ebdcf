// Ownership of what Xlib hands out, as C++ types:
//
//   XFreed<T>        data the caller frees with XFree (property data, a tree
//                    query's children, XFixes and XScreenSaver replies)
//   XImagePtr        an XImage (XDestroyImage)
//   XRegionPtr       a Region (XDestroyRegion)
//   XStringListPtr   a list from Xutf8TextPropertyToTextList (XFreeStringList)
//   XMonitorsPtr     XRRGetMonitors' list (XRRFreeMonitors)
//   ServerResource   an id the server holds for this client (a pixmap, a
//                    window, a colormap), freed on its display by F
//
// Only platform code includes this header.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <memory>
#include <utility>

namespace velmiro::platform::x11 {

template <auto Release>
struct XDeleter {
  template <typename T>
  void operator()(T* value) const {
    if (value) Release(value);
  }
};

// XDestroyImage is a macro.
inline void destroyImage(XImage* image) { XDestroyImage(image); }

template <typename T>
using XFreed = std::unique_ptr<T, XDeleter<XFree>>;
using XImagePtr = std::unique_ptr<XImage, XDeleter<destroyImage>>;
using XRegionPtr = std::unique_ptr<std::remove_pointer_t<Region>, XDeleter<XDestroyRegion>>;
using XStringListPtr = std::unique_ptr<char*, XDeleter<XFreeStringList>>;
using XMonitorsPtr = std::unique_ptr<XRRMonitorInfo, XDeleter<XRRFreeMonitors>>;

template <auto Free>
class ServerResource {
 public:
  ServerResource() = default;
  ServerResource(Display* display, XID id) : display_(display), id_(id) {}
  ServerResource(const ServerResource&) = delete;
  ServerResource& operator=(const ServerResource&) = delete;
  ServerResource(ServerResource&& other) noexcept
      : display_(other.display_), id_(std::exchange(other.id_, None)) {}
  ServerResource& operator=(ServerResource&& other) noexcept {
    if (this != &other) {
      reset();
      display_ = other.display_;
      id_ = std::exchange(other.id_, None);
    }
    return *this;
  }
  ~ServerResource() { reset(); }

  XID get() const { return id_; }
  explicit operator bool() const { return id_ != None; }
  void reset() {
    if (XID id = std::exchange(id_, None); id != None) Free(display_, id);
  }

 private:
  Display* display_ = nullptr;
  XID id_ = None;
};

using PixmapResource = ServerResource<XFreePixmap>;
using WindowResource = ServerResource<XDestroyWindow>;
using ColormapResource = ServerResource<XFreeColormap>;

}  // namespace velmiro::platform::x11
