// Window sizes saved under an autosave name, kept in one GKeyFile
// ("<user config dir>/Velmiro/windows.ini", group = the name, keys "width" and
// "height"). Positions are left to the window manager.
#pragma once

#include <optional>
#include <string>

#include "platform/app/app.h"

namespace velmiro::platform {

class FrameStore {
 public:
  explicit FrameStore(std::string path);
  // The store in the user's config directory.
  static FrameStore userDefault();

  // The size saved under `name`; none when missing, unreadable or not positive.
  std::optional<Size> load(const std::string& name) const;
  // Saves the size under `name`; false when the file could not be written.
  bool save(const std::string& name, Size size) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace velmiro::platform
