#include "platform/x11/x11_grab.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <cstring>
#include <thread>

#include "platform/x11/x11.h"
#include "platform/x11/x11_resources.h"

namespace velmiro::platform::capture {
namespace {

// MADV_POPULATE_READ (Linux 5.14), which older headers lack.
constexpr int kPopulateRead = 22;

bool directLayout(XImage* x) {
  return x->bits_per_pixel == 32 && x->byte_order == LSBFirst && x->red_mask == 0xff0000 &&
         x->green_mask == 0xff00 && x->blue_mask == 0xff;
}

// BGRX (or BGRA for 32-bit windows) bytes out of any 24/32-bit layout.
void copyPixels(XImage* x, std::uint8_t* out, std::size_t stride) {
  for (int y = 0; y < x->height; ++y) {
    std::uint8_t* row = out + static_cast<std::size_t>(y) * stride;
    if (directLayout(x)) {
      std::memcpy(row, x->data + static_cast<std::size_t>(y) * x->bytes_per_line,
                  static_cast<std::size_t>(x->width) * 4);
      continue;
    }
    for (int i = 0; i < x->width; ++i) {
      unsigned long p = XGetPixel(x, i, y);
      row[i * 4] = static_cast<std::uint8_t>(p & 0xff);
      row[i * 4 + 1] = static_cast<std::uint8_t>((p >> 8) & 0xff);
      row[i * 4 + 2] = static_cast<std::uint8_t>((p >> 16) & 0xff);
      row[i * 4 + 3] = static_cast<std::uint8_t>((p >> 24) & 0xff);
    }
  }
}

}  // namespace

Grab::~Grab() {
  if (image_) {
    if (attached_) XShmDetach(display_, &segment_);
    XSync(display_, False);
    shmdt(segment_.shmaddr);
    image_->data = nullptr;
    XDestroyImage(image_);
  }
}

std::unique_ptr<Grab> Grab::black(int width, int height) {
  auto grab = std::make_unique<Grab>();
  grab->copy_.assign(static_cast<std::size_t>(width) * height * 4, 0);
  grab->width = width;
  grab->height = height;
  grab->stride = static_cast<std::size_t>(width) * 4;
  grab->data = grab->copy_.data();
  return grab;
}

std::unique_ptr<Grab> Grab::read(Display* display, Drawable drawable, Visual* visual, int depth,
                                 const IntRect& area) {
  if (depth != 24 && depth != 32) throw CaptureError("unsupported pixel depth");
  if (area.empty()) throw CaptureError("nothing to read");
  if (XShmQueryExtension(display)) {
    if (auto grab = readShared(display, drawable, visual, depth, area)) return grab;
    // The server could not use the segment (another machine's server): read
    // through the protocol instead.
  }
  x11::ErrorTrap trap(display);
  x11::XImagePtr image(XGetImage(display, drawable, area.x, area.y, static_cast<unsigned>(area.width),
                                 static_cast<unsigned>(area.height), AllPlanes, ZPixmap));
  if (trap.failed() || !image) throw CaptureError("the pixels could not be read");
  auto grab = std::make_unique<Grab>();
  grab->copy_.resize(static_cast<std::size_t>(image->width) * image->height * 4);
  grab->width = image->width;
  grab->height = image->height;
  grab->stride = static_cast<std::size_t>(image->width) * 4;
  grab->data = grab->copy_.data();
  copyPixels(image.get(), grab->data, grab->stride);
  return grab;
}

std::unique_ptr<Grab> Grab::readShared(Display* display, Drawable drawable, Visual* visual, int depth,
                                       const IntRect& area) {
  auto grab = std::make_unique<Grab>();
  grab->display_ = display;
  XShmSegmentInfo& segment = grab->segment_;
  x11::XImagePtr image(XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment,
                                       static_cast<unsigned>(area.width), static_cast<unsigned>(area.height)));
  if (!image || !directLayout(image.get())) return nullptr;
  segment.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * image->height,
                         IPC_CREAT | 0600);
  if (segment.shmid < 0) return nullptr;
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  if (segment.shmaddr == reinterpret_cast<char*>(-1)) {
    shmctl(segment.shmid, IPC_RMID, nullptr);
    image->data = nullptr;
    return nullptr;
  }
  segment.readOnly = False;
  grab->image_ = image.release();  // from here the destructor releases it
  x11::ErrorTrap trap(display);
  grab->attached_ = XShmAttach(display, &segment);
  XSync(display, False);
  // Removed once both sides detach, even if this process dies first.
  shmctl(segment.shmid, IPC_RMID, nullptr);
  if (!grab->attached_ || trap.failed()) return nullptr;
  // While the server fills the segment, a thread maps its pages into this
  // process in one go: read page by page afterwards, each page would fault on
  // its own (a few milliseconds for a display). Nothing waits for it but the
  // return; a kernel without MADV_POPULATE_READ maps them as they are read.
  std::size_t bytes = static_cast<std::size_t>(grab->image_->bytes_per_line) * grab->image_->height;
  std::thread populate([address = segment.shmaddr, bytes] { madvise(address, bytes, kPopulateRead); });
  bool got = XShmGetImage(display, drawable, grab->image_, area.x, area.y, AllPlanes);
  populate.join();
  if (!got || trap.failed()) return nullptr;
  grab->data = reinterpret_cast<std::uint8_t*>(grab->image_->data);
  grab->width = grab->image_->width;
  grab->height = grab->image_->height;
  grab->stride = static_cast<std::size_t>(grab->image_->bytes_per_line);
  return grab;
}

void paint(Grab& target, const PixelView& part, int x, int y, bool blend) {
  for (int row = 0; row < part.height; ++row) {
    int ty = y + row;
    if (ty < 0 || ty >= target.height) continue;
    const std::uint8_t* in = part.data + row * part.stride;
    std::uint8_t* out = target.data + ty * target.stride;
    for (int col = 0; col < part.width; ++col) {
      int tx = x + col;
      if (tx < 0 || tx >= target.width) continue;
      const std::uint8_t* s = in + col * 4;
      std::uint8_t* d = out + tx * 4;
      if (!blend || s[3] == 0xff) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
      } else if (s[3] != 0) {
        unsigned keep = 255u - s[3];
        for (int c = 0; c < 3; ++c) {
          d[c] = static_cast<std::uint8_t>(std::min(255u, s[c] + (d[c] * keep + 127) / 255));
        }
      }
    }
  }
}

}  // namespace velmiro::platform::capture
