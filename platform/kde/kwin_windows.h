// KWin's windows as a script reads them (workspace.clientList()): each with
// its process, title, frame and buffer, stacking, focus and state, and its
// KWin id (a UUID), which screenshots and activation name. A window's number
// everywhere else in this backend is a 32-bit hash of that id.
//
// Left out: windows of processes that run this program's own executable (the
// pointer panel of a `--cursor` run is a layer-shell surface with an empty
// title, and KWin lists it as a normal window), and windows that are not an
// app's (panels, docks, menus, tooltips, notifications).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/geometry/rect.h"

namespace velmiro::platform::kde {

struct KWinWindow {
  std::uint32_t id = 0;
  std::string uuid;
  // None for an X client of Xwayland (KWin tells pid 0) or an unknown one.
  std::optional<pid_t> pid;
  std::string title;
  std::string resourceClass;
  std::string desktopFile;
  // The window as the person sees it, its server-side decoration included
  // (KWin's frame), and the surface the client draws (its buffer: client-side
  // shadows included, the server-side decoration not).
  Rect frame;
  Rect buffer;
  bool active = false;
  bool minimized = false;
  bool dialog = false;
  // On the current virtual desktop (or on all).
  bool onCurrentDesktop = true;

  // The app's own area: the frame without the server-side decoration and
  // the buffer without client-side shadows.
  Rect content() const;
  bool visible() const { return !minimized && onCurrentDesktop; }
};

struct KWinWindows {
  // Bottom to top.
  std::vector<KWinWindow> windows;
  Point cursor;

  const KWinWindow* find(std::uint32_t id) const;
  const KWinWindow* active() const;
  // The visible windows above `id`, each as its frame; none for an unknown window.
  std::optional<std::vector<Rect>> inFront(std::uint32_t id) const;
};

// The number of a window of this KWin id.
std::uint32_t windowNumber(const std::string& uuid);

// The list from the script's answer; windows of `ownProcess` (true for this
// program's own processes) left out. An answer without a window list gives
// none.
std::optional<KWinWindows> parseKWinWindows(const Json& answer, const std::function<bool(pid_t)>& ownProcess);

// Whether the process runs this program's executable.
bool runsThisProgram(pid_t pid);

// The list as KWin tells it now; none when KWin does not answer in time.
std::optional<KWinWindows> readKWinWindows(std::chrono::milliseconds limit = std::chrono::milliseconds(3000));
// The same, or the list this process read less than kRecentList ago when
// nothing since was changed from here: the reads of one request (apps,
// windows, their places and stacking) share one run of KWin's script. What
// waits for a change (focus, keys) reads afresh.
inline constexpr std::chrono::milliseconds kRecentList{150};
std::optional<KWinWindows> readRecentKWinWindows();
// After a change made from here (keys sent): the next read is a fresh one.
void forgetRecentKWinWindows();

// Makes the window of that KWin id the active one (KWin raises it, and shows
// it when minimised); whether KWin reports it active afterwards.
bool activateKWinWindow(const std::string& uuid, std::chrono::milliseconds limit = std::chrono::milliseconds(3000));
// The same for the window of this number, where KWin lists it now.
void activateKWinWindow(std::uint32_t window);
// The number of the active window as KWin tells it now; none when KWin does
// not answer or no window is active.
std::optional<std::uint32_t> activeKWinWindow();
// Shows a minimised window without activating it.
bool unminimizeKWinWindow(const std::string& uuid, std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

}  // namespace velmiro::platform::kde
