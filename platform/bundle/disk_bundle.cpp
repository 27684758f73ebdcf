#include "platform/bundle/disk_bundle.h"

#include <system_error>

namespace velmiro::platform {

namespace {

bool hasBundleSuffix(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  return extension == ".app" || extension == ".xpc";
}

}  // namespace

DiskBundle DiskBundle::open(const std::filesystem::path& path) {
  std::filesystem::path plist = path / "Contents" / "Info.plist";
  PlistValue info;
  try {
    info = readPropertyListFile(plist.string());
  } catch (const PropertyListReadError& e) {
    throw BundleError("Cannot read the Info.plist of " + path.string() + ": " + e.what());
  } catch (const PropertyListError& e) {
    throw BundleError("The Info.plist of " + path.string() + " is " + e.what());
  }
  if (!info.get<PlistDict>()) {
    throw BundleError("The Info.plist of " + path.string() + " does not hold a dictionary");
  }
  return DiskBundle(path, std::move(info));
}

std::optional<std::filesystem::path> DiskBundle::bundlePathOfExecutable(
    const std::filesystem::path& executable) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(executable, error)) return std::nullopt;
  std::filesystem::path macos = executable.parent_path();
  std::filesystem::path contents = macos.parent_path();
  std::filesystem::path bundle = contents.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" || !hasBundleSuffix(bundle)) {
    return std::nullopt;
  }
  return bundle;
}

std::shared_ptr<const DiskBundle> DiskBundle::main() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return nullptr;
  std::optional<std::filesystem::path> bundle = bundlePathOfExecutable(executable);
  if (!bundle) return nullptr;
  try {
    return std::make_shared<const DiskBundle>(open(*bundle));
  } catch (const BundleError&) {
    return nullptr;
  }
}

}  // namespace velmiro::platform
