#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/bundle/disk_bundle.h"
#include "platform/ipc/ipc.h"

namespace velmiro::platform::ipc {

namespace fs = std::filesystem;

bool bundleOnDiskSatisfies(const std::string& bundlePath, const CodeRequirement& requirement) {
  if (requirement.identifier.empty() || requirement.teamIdentifier.empty()) return false;
  try {
    DiskBundle bundle = DiskBundle::open(bundlePath);
    if (bundle.identifier() != requirement.identifier) return false;
    if (bundle.infoString(kTeamIdentifierKey) != requirement.teamIdentifier) return false;
    auto executable = bundle.executablePath();
    if (!executable) return false;
    struct stat st;
    return ::stat(executable->c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111);
  } catch (const BundleError&) {
    return false;
  }
}

bool processSatisfies(pid_t pid, const CodeRequirement& requirement) {
  if (pid <= 0) return false;
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  // A program replaced on disk after it started shows " (deleted)" and no longer proves anything.
  if (error || exe.string().ends_with(" (deleted)")) return false;
  auto bundle = DiskBundle::bundlePathOfExecutable(exe);
  return bundle && bundleOnDiskSatisfies(bundle->string(), requirement);
}

}  // namespace velmiro::platform::ipc
