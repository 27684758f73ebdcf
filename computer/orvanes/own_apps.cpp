#include "computer/orvanes/own_apps.h"

#include <velmiro/build_settings.h>

#include <array>
#include <fstream>
#include <string_view>
#include <system_error>

#include "computer/orvanes/control_error.h"
#include "platform/bundle/disk_bundle.h"
#include "platform/ipc/code_requirement.h"

namespace velmiro::computer {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDeleted = " (deleted)";
// Programs whose every window is a consent, password or lock prompt, by the
// whole name.
constexpr std::array<std::string_view, 25> kGuardNames = {
    "gnome-shell",          "gcr-prompter",
    "lxpolkit",             "pkexec",                      "ksmserver-logout-greeter",
    "kscreenlocker_greet",  "swaylock",                    "waylock",             "gtklock",
    "hyprlock",             "slock",                       "xlock",               "xsecurelock",
    "light-locker",         "gnome-screensaver",           "gnome-screensaver-dialog",
    "mate-screensaver",     "mate-screensaver-dialog",     "xfce4-screensaver",   "xfce4-screensaver-dialog",
    "cinnamon-screensaver", "physlock",                    "ksecretd",            "ksshaskpass",
    "lxqt-policykit-agent",
};
// And by the start of the name: every desktop portal (its backends draw the
// sharing, remote-control and file dialogs), polkit and its agents, password
// entry, the keyring daemons and the lockers that come in several builds.
constexpr std::array<std::string_view, 7> kGuardPrefixes = {
    "xdg-desktop-portal", "polkit", "pinentry", "xscreensaver", "i3lock", "kwalletd", "gnome-keyring",
};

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

bool isDesktopGuardName(const std::string& name) {
  if (name.empty()) return false;
  for (auto whole : kGuardNames) {
    if (name == whole) return true;
  }
  for (auto start : kGuardPrefixes) {
    if (name.starts_with(start)) return true;
  }
  // ssh-askpass, x11-ssh-askpass, gcr4-ssh-askpass, lxqt-openssh-askpass ...;
  // the polkit agents named after their desktop (xfce-polkit, mate-polkit).
  return name.find("askpass") != std::string::npos || name.find("polkit") != std::string::npos;
}

bool isDesktopGuardProcess(pid_t pid) {
  if (pid <= 0) return false;
  if (auto exe = processExecutable(pid); exe && isDesktopGuardName(exe->filename().string())) return true;
  // A prompt run by an interpreter is known by the name it gives its process
  // (the kernel keeps 15 bytes of it).
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (comm && std::getline(comm, name)) {
    for (auto whole : kGuardNames) {
      if (whole.substr(0, 15) == name) return true;
    }
    if (isDesktopGuardName(name)) return true;
  }
  return false;
}

void refuseOwnApp(pid_t pid) {
  if (isOwnProcess(pid)) throw fail("window_unavailable", kOwnApp);
  if (isDesktopGuardProcess(pid)) throw fail("window_unavailable", kDesktopGuard);
}

}  // namespace velmiro::computer
