// The controls window: starts the runtime with "desktop.js", asks it for the
// connection's status every 2 seconds through the controls line protocol, shows
// each status object, and sends the user's "connect", "pause" and
// "permissions". Closing the window stops the runtime (SIGTERM, SIGKILL 3 s
// later) before the app ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/executor.h"
#include "base/lifetime.h"
#include "kovrel/controls/status.h"
#include "platform/process/process.h"
#include "platform/ui/ui.h"

namespace velmiro::kovrel {

struct RuntimeLocation {
  std::string executable;  // Contents/MacOS/Quorvel Kovrel Runtime
  std::string script;      // Contents/Resources/runtime/bin/desktop.js
};
// The runtime and its script in the helper app bundle at `bundleRoot` (".../Quorvel Kovrel.app").
RuntimeLocation runtimeLocationIn(const std::string& bundleRoot);

class KovrelControls {
 public:
  // Uses the calling thread's executor for its timers.
  KovrelControls(platform::ui::Ui& ui, platform::ProcessLauncher& launcher,
                 RuntimeLocation runtime, std::string productionHost);
  ~KovrelControls();
  KovrelControls(const KovrelControls&) = delete;
  KovrelControls& operator=(const KovrelControls&) = delete;

  // Closing the window ends the app: once the runtime has been stopped,
  // `quit` runs.
  void setQuitHandler(std::function<void()> quit) { quit_ = std::move(quit); }

  // Builds and shows the window, then starts the runtime.
  void applicationDidFinishLaunching();
  // Brings the window to the front.
  void applicationShouldHandleReopen();
  // Stops the status timer and the runtime: closes its input, sends SIGTERM and,
  // if it is still running 3 seconds later, SIGKILL. `finished` runs once the
  // runtime has exited (at once when none runs).
  void applicationWillTerminate(std::function<void()> finished);

  // Button actions.
  void connectComputer() { send("connect"); }
  void pauseComputer() { send("pause"); }
  void requestPermissions() { send("permissions"); }
  void openApproval();

  platform::ui::Window* window() const { return window_.get(); }

  static constexpr Duration kStatusInterval = std::chrono::seconds(2);
  static constexpr Duration kKillDelay = std::chrono::seconds(3);

 private:
  void startController();
  void consume(const std::string& bytes);
  void send(const std::string& word);
  void renderStatus(const StatusObject& status);
  void runtimeExited();
  void scheduleStatus();
  void stopTimer();

  platform::ui::Ui& ui_;
  platform::ProcessLauncher& launcher_;
  RuntimeLocation runtime_;
  std::string productionHost_;
  Executor& executor_;
  std::function<void()> quit_;

  std::unique_ptr<platform::ui::Window> window_;
  platform::ui::Label* heading_ = nullptr;
  platform::ui::Label* detail_ = nullptr;
  platform::ui::Button* approval_ = nullptr;
  platform::ui::Button* connect_ = nullptr;
  platform::ui::Button* pause_ = nullptr;
  platform::ui::Button* permissions_ = nullptr;

  std::unique_ptr<platform::ChildProcess> process_;
  std::optional<TimerId> timer_;
  std::optional<TimerId> killTimer_;
  bool terminating_ = false;
  OutputLines pendingData_;
  std::optional<std::string> approvalUrl_;
  LifetimeGuard guard_;  // last: ends first
};

}  // namespace velmiro::kovrel
