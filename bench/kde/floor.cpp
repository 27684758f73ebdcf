// The floor of a display picture on KWin: one bare ScreenShot2 CaptureArea of
// the 1920x1080 output through a pipe, then one TurboJPEG encode of it at
// quality 80, 4:2:0. Exits 0 only when both were done; prints the JPEG's size.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

int main() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 1;
  int fds[2];
  if (pipe(fds) != 0) return 1;
  std::vector<unsigned char> data;
  std::thread reader([&] {
    unsigned char buffer[1 << 16];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) data.insert(data.end(), buffer, buffer + n);
    close(fds[0]);
  });
  GUnixFDList* list = g_unix_fd_list_new();
  int index = g_unix_fd_list_append(list, fds[1], nullptr);
  close(fds[1]);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureArea",
      g_variant_new("(iiuua{sv}h)", 0, 0, 1920u, 1080u, &options, index), G_VARIANT_TYPE("(a{sv})"),
      G_DBUS_CALL_FLAGS_NONE, 5000, list, nullptr, nullptr, &error);
  g_object_unref(list);
  reader.join();
  if (!reply) {
    std::fprintf(stderr, "%s\n", error->message);
    return 1;
  }
  guint32 width = 0, height = 0, stride = 0;
  GVariant* results = g_variant_get_child_value(reply, 0);
  g_variant_lookup(results, "width", "u", &width);
  g_variant_lookup(results, "height", "u", &height);
  g_variant_lookup(results, "stride", "u", &stride);
  if (width == 0 || data.size() < static_cast<size_t>(stride) * height) return 1;
  tjhandle jpeg = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (tjCompress2(jpeg, data.data(), static_cast<int>(width), static_cast<int>(stride), static_cast<int>(height),
                  TJPF_BGRX, &out, &size, TJSAMP_420, 80, 0) != 0) {
    return 1;
  }
  std::printf("%lu\n", size);
  tjFree(out);
  tjDestroy(jpeg);
  return 0;
}
