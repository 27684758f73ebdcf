#include "platform/defaults/user_defaults.h"

#include <glib.h>
#include <glib/gstdio.h>

#include "base/glib_ptr.h"

namespace velmiro::platform {
namespace {

constexpr const char* kGroup = "Defaults";

struct KeyFile {
  GKeyFilePtr owned{g_key_file_new()};
  bool loaded = false;
  explicit KeyFile(const std::string& path) {
    loaded = g_key_file_load_from_file(owned.get(), path.c_str(), G_KEY_FILE_NONE, nullptr);
    // A half-read broken file must not be written back in parts.
    if (!loaded) owned.reset(g_key_file_new());
  }
  GKeyFile* file() const { return owned.get(); }

  bool save(const std::string& path) {
    GCharPtr dir(g_path_get_dirname(path.c_str()));
    return g_mkdir_with_parents(dir.get(), 0700) == 0 && g_key_file_save_to_file(file(), path.c_str(), nullptr);
  }
};

}  // namespace

KeyFileUserDefaults::KeyFileUserDefaults(std::string path) : path_(std::move(path)) {}

std::string KeyFileUserDefaults::escapedKey(std::string_view key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(key.size());
  for (unsigned char c : key) {
    if (g_ascii_isalnum(c) || c == '.' || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '_';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  // The key file has no empty key names.
  return out.empty() ? "_" : out;
}

std::optional<bool> KeyFileUserDefaults::boolForKey(std::string_view key) const {
  KeyFile file(path_);
  if (!file.loaded) return std::nullopt;
  GErrorSlot error;
  gboolean value = g_key_file_get_boolean(file.file(), kGroup, escapedKey(key).c_str(), error.out());
  if (error) return std::nullopt;
  return value != FALSE;
}

bool KeyFileUserDefaults::setBool(std::string_view key, bool value) {
  KeyFile file(path_);
  g_key_file_set_boolean(file.file(), kGroup, escapedKey(key).c_str(), value);
  return file.save(path_);
}

bool KeyFileUserDefaults::removeObject(std::string_view key) {
  KeyFile file(path_);
  if (!file.loaded) return true;
  if (!g_key_file_remove_key(file.file(), kGroup, escapedKey(key).c_str(), nullptr)) return true;
  return file.save(path_);
}

std::string standardUserDefaultsPath() {
  return takeString(g_build_filename(g_get_user_config_dir(), "Velmiro", "defaults.ini", nullptr));
}

UserDefaults& standardUserDefaults() {
  static KeyFileUserDefaults* defaults = new KeyFileUserDefaults(standardUserDefaultsPath());
  return *defaults;
}

}  // namespace velmiro::platform
