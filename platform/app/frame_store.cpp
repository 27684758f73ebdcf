#include "platform/app/frame_store.h"

#include <glib.h>
#include <glib/gstdio.h>

namespace velmiro::platform {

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
  if (g_key_file_load_from_file(file, path_.c_str(), G_KEY_FILE_NONE, nullptr)) {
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
  g_key_file_load_from_file(file, path_.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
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
