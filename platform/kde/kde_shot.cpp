#include "platform/kde/kde_shot.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "base/glib_ptr.h"
#include "platform/kde/kwin_bus.h"

namespace velmiro::platform::kde {
namespace {

using std::chrono::steady_clock;

constexpr char kShotPath[] = "/org/kde/KWin/ScreenShot2";
constexpr char kShotInterface[] = "org.kde.KWin.ScreenShot2";

// QImage's formats whose pixels are B, G, R, A bytes in memory: RGB32,
// ARGB32, ARGB32_Premultiplied.
bool bgraFormat(std::uint32_t format) { return format == 4 || format == 5 || format == 6; }

// Reads the pipe to its end or the deadline, on a thread of its own (KWin may
// write before or after it answers).
class PipeReader {
 public:
  PipeReader(int fd, steady_clock::time_point deadline)
      : thread_([this, fd, deadline] {
          char buffer[1 << 16];
          for (;;) {
            pollfd p{fd, POLLIN, 0};
            int left = millisecondsLeft(deadline);
            if (steady_clock::now() >= deadline) break;
            int ready = poll(&p, 1, left);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
              ended_ = n == 0;
              break;
            }
            data_.insert(data_.end(), buffer, buffer + n);
          }
          close(fd);
        }) {}
  ~PipeReader() {
    if (thread_.joinable()) thread_.join();
  }
  // Waits for the end of the data; false when it did not come in time.
  bool finish() {
    thread_.join();
    return ended_;
  }
  std::vector<std::uint8_t>& data() { return data_; }

 private:
  std::vector<std::uint8_t> data_;
  bool ended_ = false;
  std::thread thread_;
};

GVariant* options(bool cursor, bool decoration) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "include-cursor", g_variant_new_boolean(cursor));
  g_variant_builder_add(&builder, "{sv}", "include-decoration", g_variant_new_boolean(decoration));
  g_variant_builder_add(&builder, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
  return g_variant_builder_end(&builder);
}

std::uint32_t unsignedOf(GVariant* results, const char* key) {
  auto value = GVariantRef::adopt(g_variant_lookup_value(results, key, nullptr));
  if (!value) return 0;
  if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value.get());
  if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT32)) {
    return static_cast<std::uint32_t>(std::max(0, g_variant_get_int32(value.get())));
  }
  return 0;
}

// One call of the interface with the write end of a pipe as its last
// argument (`arguments` is the tuple before it).
capture::Image shoot(const char* method, const char* signature, GVariant* arguments,
                     steady_clock::time_point deadline) {
  auto sink = GVariantRef::adopt(arguments);
  GDBusConnection* bus = sessionBus();
  if (!bus) throw ShotError("no session bus", false);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw ShotError("no pipe for the screenshot", false);
  auto list = GRef<GUnixFDList>::adopt(g_unix_fd_list_new());
  gint index = g_unix_fd_list_append(list.get(), fds[1], nullptr);
  close(fds[1]);
  if (index < 0) {
    close(fds[0]);
    throw ShotError("no pipe for the screenshot", false);
  }
  PipeReader reader(fds[0], deadline);
  // The arguments with the pipe's handle added.
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE(signature));
  GVariantIter iter;
  g_variant_iter_init(&iter, sink.get());
  while (GVariant* child = g_variant_iter_next_value(&iter)) {
    g_variant_builder_add_value(&builder, child);
    g_variant_unref(child);
  }
  g_variant_builder_add(&builder, "h", index);
  GErrorSlot error;
  auto reply = GVariantRef::adopt(g_dbus_connection_call_with_unix_fd_list_sync(
      bus, kKWinName, kShotPath, kShotInterface, method, g_variant_builder_end(&builder), G_VARIANT_TYPE("(a{sv})"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, millisecondsLeft(deadline), list.get(), nullptr, nullptr, error.out()));
  // KWin has its own copy now; ours goes, so that the pipe ends with KWin's.
  list.reset();
  if (!reply) {
    std::string name = remoteErrorName(error.get());
    bool refused = name == "org.kde.KWin.ScreenShot2.Error.NoAuthorized";
    reader.finish();
    throw ShotError(refused ? "KWin does not take screenshots for this program" : "KWin's screenshot failed: " +
                                                                                          error.message(),
                    refused);
  }
  if (!reader.finish()) throw ShotError("the screenshot did not come in time", false);
  auto results = GVariantRef::adopt(g_variant_get_child_value(reply.get(), 0));
  std::uint32_t width = unsignedOf(results.get(), "width"), height = unsignedOf(results.get(), "height");
  std::uint32_t stride = unsignedOf(results.get(), "stride"), format = unsignedOf(results.get(), "format");
  const auto& data = reader.data();
  if (width == 0 || height == 0 || stride < width * 4 || data.size() < static_cast<std::size_t>(stride) * height) {
    throw ShotError("KWin's screenshot is incomplete", false);
  }
  if (!bgraFormat(format)) throw ShotError("KWin's screenshot is in a format not read here", false);
  capture::Image image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t row = 0; row < height; ++row) {
    std::memcpy(image.pixels.data() + static_cast<std::size_t>(row) * width * 4,
                data.data() + static_cast<std::size_t>(row) * stride, static_cast<std::size_t>(width) * 4);
  }
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 0;
  return image;
}

}  // namespace

capture::Image shootArea(const Rect& area, bool cursor, steady_clock::time_point deadline) {
  auto x = static_cast<gint32>(std::lround(area.x)), y = static_cast<gint32>(std::lround(area.y));
  auto w = static_cast<guint32>(std::max(1L, std::lround(area.width)));
  auto h = static_cast<guint32>(std::max(1L, std::lround(area.height)));
  return shoot("CaptureArea", "(iiuua{sv}h)", g_variant_new("(iiuu@a{sv})", x, y, w, h, options(cursor, false)),
               deadline);
}

capture::Image shootWindow(const std::string& uuid, steady_clock::time_point deadline) {
  // Without the decoration KWin gives the window's own area: a client-side
  // shadow and KWin's title bar both left out.
  return shoot("CaptureWindow", "(sa{sv}h)", g_variant_new("(s@a{sv})", uuid.c_str(), options(false, false)),
               deadline);
}

// KWin looks at the caller before the area: an empty area is refused as
// such (InvalidArea) only for a program it takes screenshots for, without
// rendering anything.
bool screenshotsAllowed() {
  GDBusConnection* bus = sessionBus();
  if (!bus) return false;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  auto list = GRef<GUnixFDList>::adopt(g_unix_fd_list_new());
  gint index = g_unix_fd_list_append(list.get(), fds[1], nullptr);
  close(fds[1]);
  GErrorSlot error;
  auto reply = GVariantRef::adopt(g_dbus_connection_call_with_unix_fd_list_sync(
      bus, kKWinName, kShotPath, kShotInterface, "CaptureArea",
      g_variant_new("(iiuu@a{sv}h)", 0, 0, 0u, 0u, options(false, false), index), G_VARIANT_TYPE("(a{sv})"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, list.get(), nullptr, nullptr, error.out()));
  close(fds[0]);
  if (reply) return true;
  return remoteErrorName(error.get()) == "org.kde.KWin.ScreenShot2.Error.InvalidArea";
}

}  // namespace velmiro::platform::kde
