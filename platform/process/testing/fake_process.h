// An in-memory launcher and child for tests: the test plays the child, sees
// what was written to it and which signals it got, and decides when it writes
// and when it ends.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/process/process.h"

namespace velmiro::platform {

class FakeProcessLauncher;

class FakeChildProcess final : public ChildProcess {
 public:
  explicit FakeChildProcess(ProcessSpec spec, pid_t pid);
  ~FakeChildProcess() override;

  // ChildProcess
  pid_t pid() const override { return pid_; }
  bool running() const override { return !status_; }
  std::optional<ExitStatus> exitStatus() const override { return status_; }
  bool write(std::string_view bytes) override;
  void closeInput() override;
  void onOutput(ChunkHandler handler) override { outputHandler_ = std::move(handler); }
  void onError(ChunkHandler handler) override { errorHandler_ = std::move(handler); }
  void onExit(ExitHandler handler) override;
  void stopReading() override { reading_ = false; }
  bool sendSignal(int signal) override;

  // What the test sees and does.
  const ProcessSpec& spec() const { return spec_; }
  const std::string& written() const { return written_; }
  // Lines written so far (LF-terminated), taken out of written().
  std::vector<std::string> takeLines();
  bool inputClosed() const { return inputClosed_; }
  const std::vector<int>& signals() const { return signals_; }
  // Delivers bytes as the child's output, posted to the executor like real reads.
  void emitOutput(std::string bytes);
  void emitEndOfOutput();
  // Ends the child: the exit is delivered (posted) after output emitted before it.
  void exit(int code);
  void exitBySignal(int signal);
  // Input writes fail from now on, as when the child no longer reads its input.
  void breakInput() { inputBroken_ = true; }

  // Behaviour on signals and on the closing of input: by default the child
  // ends on SIGTERM and SIGKILL and ignores the closing of its input.
  bool exitOnTerminate = true;
  bool exitOnInputClose = false;

 private:
  friend class FakeProcessLauncher;
  void finish(ExitStatus status);

  FakeProcessLauncher* launcher_ = nullptr;
  ProcessSpec spec_;
  pid_t pid_;
  std::string written_;
  bool inputClosed_ = false;
  bool inputBroken_ = false;
  bool reading_ = true;
  bool exitQueued_ = false;
  std::vector<int> signals_;
  std::optional<ExitStatus> status_;
  ChunkHandler outputHandler_, errorHandler_;
  std::vector<ExitHandler> exitHandlers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class FakeProcessLauncher final : public ProcessLauncher {
 public:
  FakeProcessLauncher() = default;
  ~FakeProcessLauncher() override;
  std::unique_ptr<ChildProcess> spawn(const ProcessSpec& spec) override;
  pid_t spawnDetached(const ProcessSpec& spec) override;

  // When set, the next spawn throws ProcessError with this message.
  std::optional<std::string> failNextSpawn;
  // Called with each new child before spawn returns (to set its behaviour).
  std::function<void(FakeChildProcess&)> onSpawn;

  // Every spec spawned, in order (detached ones included).
  const std::vector<ProcessSpec>& spawned() const { return specs_; }
  // The last child spawned that is still alive (null when none).
  FakeChildProcess* last() const;
  std::size_t liveChildren() const;
  // Every signal sent to any child: {pid, signal}, also after the child is gone.
  const std::vector<std::pair<pid_t, int>>& signalLog() const { return signalLog_; }

 private:
  friend class FakeChildProcess;
  std::vector<ProcessSpec> specs_;
  std::vector<FakeChildProcess*> live_;
  std::vector<std::pair<pid_t, int>> signalLog_;
  pid_t nextPid_ = 4000;
};

}  // namespace velmiro::platform
