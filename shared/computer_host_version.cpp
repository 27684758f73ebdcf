#include "shared/computer_host_version.h"

#include "platform/bundle/disk_bundle.h"

namespace velmiro {

std::optional<ComputerHostVersion> ComputerHostVersion::current(const platform::Bundle& bundle) {
  std::optional<std::string> version = bundle.shortVersionString();
  std::optional<std::string> build = bundle.version();
  if (!version || !build || version->empty() || build->empty()) return std::nullopt;
  return ComputerHostVersion{std::move(*version), std::move(*build)};
}

std::optional<ComputerHostVersion> ComputerHostVersion::current() {
  std::shared_ptr<const platform::DiskBundle> bundle = platform::DiskBundle::main();
  if (!bundle) return std::nullopt;
  return current(*bundle);
}

std::map<std::string, std::string> ComputerHostVersion::dictionary() const {
  return {{"version", version}, {"build", build}};
}

Json ComputerHostVersion::toJson() const {
  return Json{{"version", version}, {"build", build}};
}

std::optional<ComputerHostVersion> ComputerHostVersion::fromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  auto version = json.find("version");
  auto build = json.find("build");
  if (version == json.end() || build == json.end() || !version->is_string() || !build->is_string()) {
    return std::nullopt;
  }
  return ComputerHostVersion{version->get<std::string>(), build->get<std::string>()};
}

}  // namespace velmiro
