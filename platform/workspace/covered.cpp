// Covered windows and apps that draw only while visible.
#include <dirent.h>
#include <stdlib.h>

#include <array>
#include <string>

#include "platform/workspace/workspace.h"

namespace velmiro::platform::workspace {
namespace {

// Minimum edges belong to a rectangle, maximum edges do not.
bool contains(const Rect& r, double x, double y) {
  Rect s = r.standardized();
  return x >= s.x && x < s.x + s.width && y >= s.y && y < s.y + s.height;
}

}  // namespace

bool fullyCovered(const std::optional<std::vector<Rect>>& inFront, const std::vector<Rect>& screens,
                  const Rect& frame) {
  if (!inFront) return false;
  Rect f = frame.standardized();
  for (int i = 0; i < 12; ++i) {
    for (int j = 0; j < 12; ++j) {
      double x = f.x + f.width * (i + 0.5) / 12;
      double y = f.y + f.height * (j + 0.5) / 12;
      bool onScreen = false;
      for (const auto& s : screens) onScreen = onScreen || contains(s, x, y);
      if (!onScreen) continue;
      bool covered = false;
      for (const auto& w : *inFront) covered = covered || contains(w, x, y);
      if (!covered) return false;
    }
  }
  return true;
}

bool fullyCovered(Workspace& workspace, std::uint32_t windowId, const Rect& frame) {
  std::optional<std::vector<Rect>> inFront;
  try {
    inFront = workspace.windowsInFront(windowId);
  } catch (const WorkspaceError&) {
    return false;
  }
  return fullyCovered(inFront, workspace.screens(), frame);
}

bool folderNamesBrowserEngine(const std::string& folder) {
  static constexpr std::array<const char*, 5> kMarkers = {"Electron", "Chromium", "Chrome", "Edge",
                                                          "Brave"};
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    for (const char* marker : kMarkers) {
      if (name.find(marker) != std::string::npos) found = true;
    }
    if (found) break;
  }
  closedir(dir);
  return found;
}

bool drawsOnlyWhenVisible(pid_t pid) {
  if (pid <= 0) return false;
  char* exe = realpath(("/proc/" + std::to_string(pid) + "/exe").c_str(), nullptr);
  if (!exe) return false;
  std::string path = exe;
  free(exe);
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  return folderNamesBrowserEngine(slash == 0 ? "/" : path.substr(0, slash));
}

}  // namespace velmiro::platform::workspace
