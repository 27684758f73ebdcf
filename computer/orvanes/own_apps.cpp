#include "computer/orvanes/own_apps.h"

#include <velmiro/build_settings.h>

#include <string_view>
#include <system_error>

#include "computer/orvanes/control_error.h"
#include "platform/bundle/disk_bundle.h"
#include "platform/ipc/code_requirement.h"

namespace velmiro::computer {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDeleted = " (deleted)";
constexpr const char* kOwnApp =
    "That window is Velmiro's own, and an agent never observes or acts in it: only the person answers what it "
    "asks. Nothing was sent.";

// The identifier itself or one below it ("<id>.computer-agent").
bool within(const std::string& identifier, const std::string& root) {
  return identifier == root || (identifier.size() > root.size() && identifier.starts_with(root) &&
                                identifier[root.size()] == '.');
}

}  // namespace

bool isOwnBundle(const fs::path& bundle) {
  try {
    platform::DiskBundle opened = platform::DiskBundle::open(bundle);
    auto identifier = opened.identifier();
    auto team = opened.infoString(platform::ipc::kTeamIdentifierKey);
    if (!identifier || team != std::string(build_settings::kTeamIdentifier)) return false;
    return within(*identifier, build_settings::kAppIdentifier) ||
           within(*identifier, build_settings::kKovrelIdentifier);
  } catch (const platform::BundleError&) {
    return false;
  }
}

std::optional<fs::path> processExecutable(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error) return std::nullopt;
  // An app updated while it runs still is the app of the bundle it came from.
  std::string text = exe.string();
  if (text.ends_with(kDeleted)) exe = text.substr(0, text.size() - kDeleted.size());
  return exe;
}

bool isOwnProcess(pid_t pid) {
  auto exe = processExecutable(pid);
  if (!exe) return false;
  auto bundle = platform::DiskBundle::bundlePathOfExecutable(*exe);
  return bundle && isOwnBundle(*bundle);
}

void refuseOwnApp(pid_t pid) {
  if (isOwnProcess(pid)) throw fail("window_unavailable", kOwnApp);
}

}  // namespace velmiro::computer
