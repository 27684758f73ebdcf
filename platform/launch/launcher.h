// Opening installed apps without bringing them forward, and the window
// manager's focus around it. On Linux an installed app is a desktop entry that
// GIO indexes; its id is the entry's file name (".desktop" included).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/task.h"

namespace velmiro::platform::launch {

// A launch the platform refused or that did not finish in time (not one of the
// program's coded errors).
class LaunchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How long a launch call may take before it counts as failed.
inline constexpr auto kLaunchLimit = std::chrono::seconds(10);

class Launcher {
 public:
  virtual ~Launcher() = default;

  // The entry for an app's identifier or name: the entry with that id (the
  // name followed by ".desktop", or the name itself when it ends so), else the
  // first entry shown to people whose Name equals the name with one trailing
  // ".app" removed, ignoring case, in GIO's order of the application folders.
  // A name holding "/" or NUL finds nothing: no path is ever built from it.
  virtual std::optional<std::string> findEntry(const std::string& name) = 0;

  // Launches the entry with no files and waits for the launch call to finish
  // (apps started over D-Bus open their window only then). An app started here
  // is detached: its standard input, output and error are /dev/null and it runs
  // in a session of its own. The process started, or for D-Bus activation the
  // owner of the entry's name on the session bus; 0 when neither is known.
  // Throws LaunchError, also after kLaunchLimit.
  virtual Task<pid_t> launch(std::string entryId) = 0;

  // The window manager's active window.
  virtual std::optional<std::uint32_t> activeWindow() = 0;
  // Asks the window manager to make the window active again (a pager's request).
  virtual void activateWindow(std::uint32_t window) = 0;
  // Maps the app's hidden (minimised) top-level windows again.
  virtual void unhide(pid_t pid) = 0;
};

class LaunchWindows;

// Desktop entries through GIO, with the given window manager's windows.
std::unique_ptr<Launcher> makeDesktopLauncher(std::unique_ptr<LaunchWindows> windows);
// Desktop entries through GIO, the window manager of the X display.
std::unique_ptr<Launcher> makeDesktopLauncher();

}  // namespace velmiro::platform::launch
