// The desktop file through which KWin lets one program take screenshots
// (org.kde.KWin.ScreenShot2) and send keys (org_kde_kwin_fake_input). KWin
// maps a caller's executable (/proc/PID/exe) to the desktop file whose Exec=
// names it, and reads the interfaces that file declares. Any program of the
// user could write such a file: it is a declaration of what the program may
// do, not a consent the person gives KWin. KWin reads desktop files through
// KDE's cache, so a file added while KWin runs counts once the cache is built
// again (kbuildsycoca5).
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "base/task.h"

namespace velmiro::platform::kde {

inline constexpr char kGrantFileName[] = "velmiro-orvanes.desktop";
inline constexpr char kScreenshotInterface[] = "org.kde.KWin.ScreenShot2";
inline constexpr char kFakeInputInterface[] = "org_kde_kwin_fake_input";

// What one grant file declares.
struct Grant {
  std::string executable;
  bool screenshots = false;
  bool keys = false;
};

// The user's applications folder ($XDG_DATA_HOME/applications, else
// ~/.local/share/applications); "" when neither is set.
std::string userApplicationsFolder();

// The file's text; none for an executable that is not an absolute path a
// desktop file can name plainly (no quote, backslash, dollar, backquote,
// percent or line break).
std::optional<std::string> grantFileText(const Grant& grant);
// What the file at `path` declares; none when it is not one of ours.
std::optional<Grant> readGrantFile(const std::string& path);

// Writes the grant file for the executable in the user's applications
// folder, what an earlier file there declared for the same executable kept;
// false when it could not be written.
bool writeGrantFile(const Grant& grant, const std::string& folder = userApplicationsFolder());

// Builds KDE's desktop file cache again so that a running KWin reads the
// file; ends when kbuildsycoca5 ended or after `limit` (it is then stopped).
// False when it did not run or failed.
Task<bool> rebuildDesktopCache(std::chrono::milliseconds limit = std::chrono::seconds(30));

// orvanes' executable as the person's programs find it (on PATH); none
// without one.
std::optional<std::string> orvanesExecutable();

}  // namespace velmiro::platform::kde
