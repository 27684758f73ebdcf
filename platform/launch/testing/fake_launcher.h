// A launcher for tests: entries, launches and the active window are fields.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/task.h"
#include "platform/launch/launcher.h"

namespace velmiro::platform::launch {

class FakeLauncher final : public Launcher {
 public:
  // Entry ids by the names that find them.
  std::map<std::string, std::string> entries;
  // What each launch answers: a pid, or an error when none.
  std::map<std::string, pid_t> pids;
  std::vector<std::string> launched;
  std::vector<std::uint32_t> activated;
  std::vector<pid_t> unhidden;
  std::optional<std::uint32_t> active;

  std::optional<std::string> findEntry(const std::string& name) override {
    auto it = entries.find(name);
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }
  Task<pid_t> launch(std::string entryId) override {
    launched.push_back(entryId);
    auto it = pids.find(entryId);
    if (it == pids.end()) throw LaunchError("launch refused");
    co_return it->second;
  }
  std::optional<std::uint32_t> activeWindow() override { return active; }
  void activateWindow(std::uint32_t window) override {
    activated.push_back(window);
    active = window;
  }
  void unhide(pid_t pid) override { unhidden.push_back(pid); }
};

}  // namespace velmiro::platform::launch
