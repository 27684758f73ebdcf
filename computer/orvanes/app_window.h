// Finding the app an observation names, opening it in the background when it
// does not run, and pairing one of its windows with its accessibility window.
#pragma once

#include <optional>
#include <string>

#include "base/task.h"
#include "computer/orvanes/computer_main.h"
#include "platform/accessibility/accessibility.h"
#include "platform/workspace/workspace.h"

namespace velmiro::computer {

// The first running regular app whose identifier equals the query, else whose
// name equals it, else whose name begins with it (ignoring case, as Unicode
// text).
std::optional<platform::workspace::RunningApp> findApp(const std::string& query,
                                                       platform::workspace::Workspace& workspace);

// Opens the installed app of that identifier or name without activating it,
// and waits a bounded time for its first accessibility window. Throws
// "app_not_found", or the platform's launch error.
Task<platform::workspace::RunningApp> launchInBackground(std::string name, ComputerPlatform* platform);

// Gives the focus back to `previous` when a window of `pid` took it (window
// managers focus new and de-iconified windows).
void keepFocus(ComputerPlatform* platform, std::optional<std::uint32_t> previous, pid_t pid);

struct AppWindow {
  platform::workspace::RunningApp app;
  platform::accessibility::ElementRef appElement;
  // The matched accessibility window; the app element when it has no window.
  platform::accessibility::ElementRef window;
  // False when the app has accessibility windows and none of them is known to
  // be this window (`window` is then the app element): its image must not be
  // given with another window's elements, nor input sent on a guess.
  bool paired = true;
  platform::Rect frame;
  std::uint32_t windowId = 0;
  platform::workspace::WindowInfo captureWindow;
};

// The window of the app to work on: the requested one, else the largest on
// screen, else the largest. Its accessibility window is the one with its window
// number; only where the platform has no window numbers, the one closest in
// frame. Throws "app_closed", "window_unavailable", "desktop_changed", or the
// window list's error.
AppWindow resolveWindow(ComputerPlatform* platform, pid_t pid, std::optional<std::uint32_t> windowId);

}  // namespace velmiro::computer
