// Test support: a fresh folder in the temporary directory, removed with all it
// holds when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace velmiro::testing {

class TemporaryFolder {
 public:
  // `pattern` names it, with XXXXXX for the part that makes it unique
  // (g_dir_make_tmp); throws when it cannot be made.
  explicit TemporaryFolder(const std::string& pattern);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace velmiro::testing
