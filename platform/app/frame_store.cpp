#include "platform/app/frame_store.h"

#include <glib.h>
#include <errno.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/glib_ptr.h"

namespace velmiro::platform {

namespace {

// The saved sizes file is a few lines; anything far larger is not ours.
constexpr off_t kMostBytes = 65536;

// Loads the key file only when the path is a regular file. Opening without
// blocking matters: a FIFO at this path would block open() (and with it the
// app's start) until someone writes to it; anything that is not a regular
// file counts as no saved sizes.
bool loadRegularFile(GKeyFile* file, const std::string& path, GKeyFileFlags flags) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  std::string bytes;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMostBytes;
  if (ok) {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
      if (bytes.size() > static_cast<std::size_t>(kMostBytes)) {
        ok = false;
        break;
      }
    }
  }
  ::close(fd);
  return ok && g_key_file_load_from_data(file, bytes.data(), bytes.size(), flags, nullptr);
}

}  // namespace

FrameStore::FrameStore(std::string path) : path_(std::move(path)) {}

FrameStore FrameStore::userDefault() {
  return FrameStore(takeString(g_build_filename(g_get_user_config_dir(), "Velmiro", "windows.ini", nullptr)));
}

std::optional<Size> FrameStore::load(const std::string& name) const {
  GKeyFilePtr file(g_key_file_new());
  if (!loadRegularFile(file.get(), path_, G_KEY_FILE_NONE)) return std::nullopt;
  GErrorSlot e1, e2;
  double w = g_key_file_get_double(file.get(), name.c_str(), "width", e1.out());
  double h = g_key_file_get_double(file.get(), name.c_str(), "height", e2.out());
  if (!e1 && !e2 && w >= 1 && h >= 1 && w <= 100000 && h <= 100000) return Size{w, h};
  return std::nullopt;
}

bool FrameStore::save(const std::string& name, Size size) const {
  GKeyFilePtr file(g_key_file_new());
  // Keep the other names' entries; a missing or broken file starts afresh.
  loadRegularFile(file.get(), path_, G_KEY_FILE_KEEP_COMMENTS);
  g_key_file_set_double(file.get(), name.c_str(), "width", size.width);
  g_key_file_set_double(file.get(), name.c_str(), "height", size.height);
  GCharPtr dir(g_path_get_dirname(path_.c_str()));
  return g_mkdir_with_parents(dir.get(), 0700) == 0 && g_key_file_save_to_file(file.get(), path_.c_str(), nullptr);
}

}  // namespace velmiro::platform
