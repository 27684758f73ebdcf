#include "app/main/app_installation.h"

#include <sys/statvfs.h>

#include <vector>

#include <velmiro/build_settings.h>

#include "base/uuid.h"
#include "platform/app/desktop_entry.h"
#include "platform/bundle/disk_bundle.h"

namespace velmiro::AppInstallation {

std::optional<Restriction> restriction(const std::filesystem::path& bundleURL, std::optional<bool> volumeIsReadOnly) {
  if (volumeIsReadOnly != true) return std::nullopt;
  std::vector<std::string> components;
  for (const auto& part : bundleURL.lexically_normal()) {
    if (!part.empty()) components.push_back(part.string());
  }
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (components[i] != "AppTranslocation") continue;
    // Only the first such component counts.
    if (components.size() - i - 1 < 2) return Restriction::readOnlyVolume;
    if (!Uuid::parse(components[i + 1])) return Restriction::readOnlyVolume;
    return components[i + 2] == "d" ? Restriction::translocated : Restriction::readOnlyVolume;
  }
  return Restriction::readOnlyVolume;
}

std::optional<Restriction> restriction(const std::filesystem::path& bundleURL, std::optional<bool> volumeIsReadOnly,
                                       bool installedByPackage) {
  if (installedByPackage) return std::nullopt;
  if (auto restricted = restriction(bundleURL, volumeIsReadOnly)) return restricted;
  return Restriction::translocated;
}

std::optional<bool> volumeIsReadOnly(const std::filesystem::path& path) {
  struct statvfs info;
  if (statvfs(path.c_str(), &info) != 0) return std::nullopt;
  return (info.f_flag & ST_RDONLY) != 0;
}

std::optional<Restriction> currentRestriction() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  auto bundle = platform::DiskBundle::bundlePathOfExecutable(exe);
  std::filesystem::path where = bundle ? *bundle : exe.parent_path();
  bool installed = platform::installedDesktopEntry(exe.string(), build_settings::kAppIdentifier).has_value();
  return restriction(where, volumeIsReadOnly(where), installed);
}

}  // namespace velmiro::AppInstallation
