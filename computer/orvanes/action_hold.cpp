#include "computer/orvanes/action_hold.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/json.h"

extern char** environ;

namespace velmiro::computer {
namespace {

using std::chrono::steady_clock;

constexpr int kConnectionDescriptor = 3;

class ProcessActionHold final : public ActionHold {
 public:
  explicit ProcessActionHold(std::string self) : self_(std::move(self)) {}

  bool hold(int connection, pid_t app, const std::vector<std::uint32_t>& windowsBefore) override {
    if (self_.empty() || connection < 0) return false;
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) posix_spawn_file_actions_adddup2(&actions, null, fd);
    posix_spawn_file_actions_adddup2(&actions, connection, kConnectionDescriptor);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string pid = std::to_string(app);
    std::string windows = windowsText(windowsBefore);
    std::vector<char*> argv = {self_.data(), const_cast<char*>("--hold-action"), pid.data(), windows.data(), nullptr};
    pid_t child = 0;
    int spawned = posix_spawn(&child, self_.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(null);
    if (spawned != 0) return false;
    // The holder has its own copy now; it is not waited for (the init process
    // reaps it once this one has ended).
    close(connection);
    return true;
  }

 private:
  std::string self_;
};

}  // namespace

bool holdOver(HoldLook& look, steady_clock::time_point now, bool newWindowOpen, bool appRunning) {
  if (!appRunning) return true;
  if (newWindowOpen) {
    look.lastNewWindow = now;
    return false;
  }
  if (look.lastNewWindow) return now - *look.lastNewWindow >= kHoldAfterWindows;
  return now - look.began >= kHoldWithoutWindow;
}

std::vector<std::uint32_t> windowsOfApp(platform::workspace::Workspace& workspace, pid_t app) {
  std::vector<std::uint32_t> owned;
  try {
    for (const auto& w : workspace.shareableWindows(true, false)) {
      if (w.ownerPid == app) owned.push_back(w.windowId);
    }
  } catch (const platform::workspace::WorkspaceError&) {
  }
  return owned;
}

std::unique_ptr<ActionHold> makeProcessActionHold(std::string self) {
  return std::make_unique<ProcessActionHold>(std::move(self));
}

void keepActionConnection(pid_t app, const std::set<std::uint32_t>& windowsBefore,
                          platform::workspace::Workspace& workspace) {
  HoldLook look{steady_clock::now(), std::nullopt};
  while (true) {
    bool running = kill(app, 0) == 0 || errno != ESRCH;
    bool fresh = false;
    if (running) {
      for (auto w : windowsOfApp(workspace, app)) fresh = fresh || !windowsBefore.count(w);
    }
    if (holdOver(look, steady_clock::now(), fresh, running)) break;
    std::this_thread::sleep_for(kHoldLook);
  }
  close(kConnectionDescriptor);
}

std::string windowsText(const std::vector<std::uint32_t>& windows) { return Json(windows).dump(); }

std::optional<std::set<std::uint32_t>> windowsFromText(const std::string& text) {
  Json parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_array()) return std::nullopt;
  std::set<std::uint32_t> windows;
  for (const auto& w : parsed) {
    if (!w.is_number_unsigned() || w.get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
    windows.insert(w.get<std::uint32_t>());
  }
  return windows;
}

}  // namespace velmiro::computer
