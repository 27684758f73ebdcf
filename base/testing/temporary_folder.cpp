// Test support (velmiro_base_testing): temporary folders that clean up after themselves.
#include "base/testing/temporary_folder.h"

#include <glib.h>

#include <stdexcept>

namespace velmiro::testing {

TemporaryFolder::TemporaryFolder(const std::string& pattern) {
  char* made = g_dir_make_tmp(pattern.c_str(), nullptr);
  if (!made) throw std::runtime_error("cannot make a temporary folder from " + pattern);
  path_ = made;
  g_free(made);
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace velmiro::testing
