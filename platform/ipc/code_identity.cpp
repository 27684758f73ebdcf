#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/bundle/disk_bundle.h"
#include "platform/ipc/ipc.h"

namespace velmiro::platform::ipc {

namespace fs = std::filesystem;

namespace {

// The bundle declares the identity; with `wholeBundle`, its main executable must
// be there as well (the static check of a bundle on disk).
bool declares(const std::string& bundlePath, const CodeRequirement& requirement, bool wholeBundle) {
  if (requirement.identifier.empty() || requirement.teamIdentifier.empty()) return false;
  try {
    DiskBundle bundle = DiskBundle::open(bundlePath);
    if (bundle.identifier() != requirement.identifier) return false;
    if (bundle.infoString(kTeamIdentifierKey) != requirement.teamIdentifier) return false;
    if (!wholeBundle) return true;
    auto executable = bundle.executablePath();
    if (!executable) return false;
    struct stat st;
    return ::stat(executable->c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111);
  } catch (const BundleError&) {
    return false;
  }
}

}  // namespace

bool bundleOnDiskSatisfies(const std::string& bundlePath, const CodeRequirement& requirement) {
  return declares(bundlePath, requirement, true);
}

bool processSatisfies(pid_t pid, const CodeRequirement& requirement) {
  if (pid <= 0) return false;
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  // A program replaced on disk after it started shows " (deleted)" and no longer proves anything.
  if (error || exe.string().ends_with(" (deleted)")) return false;
  auto bundle = DiskBundle::bundlePathOfExecutable(exe);
  // The running executable itself lies in the bundle's Contents/MacOS.
  return bundle && declares(bundle->string(), requirement, false);
}

}  // namespace velmiro::platform::ipc
