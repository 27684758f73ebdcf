#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/workspace/workspace.h"

namespace velmiro::platform::workspace {

// An in-memory workspace for tests.
class FakeWorkspace final : public Workspace {
 public:
  std::vector<RunningApp> apps;
  std::optional<pid_t> frontmost;
  std::vector<WindowInfo> windows;
  bool windowListFails = false;
  int windowListReads = 0;

  std::optional<std::vector<Rect>> inFront = std::vector<Rect>{};
  std::vector<Rect> screenList;

  std::vector<RunningApp> runningApplications() override { return apps; }
  std::optional<RunningApp> runningApplication(pid_t pid) override {
    for (const auto& a : apps) {
      if (a.pid == pid) return a;
    }
    return std::nullopt;
  }
  std::optional<std::vector<Rect>> windowsInFront(std::uint32_t) override { return inFront; }
  std::vector<Rect> screens() override { return screenList; }
  std::optional<pid_t> frontmostApplication() override { return frontmost; }
  std::vector<WindowInfo> shareableWindows(bool, bool onScreenOnly) override {
    ++windowListReads;
    if (windowListFails) throw WorkspaceError("window list unavailable");
    if (!onScreenOnly) return windows;
    std::vector<WindowInfo> shown;
    for (const auto& w : windows) {
      if (w.onScreen) shown.push_back(w);
    }
    return shown;
  }
};

}  // namespace velmiro::platform::workspace
