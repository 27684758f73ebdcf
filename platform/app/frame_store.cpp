#include "platform/app/frame_store.h"

#include <glib.h>
#include <errno.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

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
  char* path = g_build_filename(g_get_user_config_dir(), "Velmiro", "windows.ini", nullptr);
  FrameStore store(path);
  g_free(path);
  return store;
}

std::optional<Size> FrameStore::load(const std::string& name) const {
  GKeyFile* file = g_key_file_new();
  std::optional<Size> result;
  if (loadRegularFile(file, path_, G_KEY_FILE_NONE)) {
    GError* e1 = nullptr;
    GError* e2 = nullptr;
    double w = g_key_file_get_double(file, name.c_str(), "width", &e1);
    double h = g_key_file_get_double(file, name.c_str(), "height", &e2);
    if (!e1 && !e2 && w >= 1 && h >= 1 && w <= 100000 && h <= 100000) result = Size{w, h};
    if (e1) g_error_free(e1);
    if (e2) g_error_free(e2);
  }
  g_key_file_free(file);
  return result;
}

bool FrameStore::save(const std::string& name, Size size) const {
  GKeyFile* file = g_key_file_new();
  // Keep the other names' entries; a missing or broken file starts afresh.
  loadRegularFile(file, path_, G_KEY_FILE_KEEP_COMMENTS);
  g_key_file_set_double(file, name.c_str(), "width", size.width);
  g_key_file_set_double(file, name.c_str(), "height", size.height);
  char* dir = g_path_get_dirname(path_.c_str());
  bool ok = g_mkdir_with_parents(dir, 0700) == 0 &&
            g_key_file_save_to_file(file, path_.c_str(), nullptr);
  g_free(dir);
  g_key_file_free(file);
  return ok;
}

}  // namespace velmiro::platform
