#include "platform/process/testing/fake_process.h"

#include <signal.h>

#include <algorithm>

namespace velmiro::platform {

FakeChildProcess::FakeChildProcess(ProcessSpec spec, pid_t pid)
    : spec_(std::move(spec)), pid_(pid) {}

FakeChildProcess::~FakeChildProcess() {
  *alive_ = false;
  if (launcher_) {
    auto& live = launcher_->live_;
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
  }
}

bool FakeChildProcess::write(std::string_view bytes) {
  if (inputClosed_ || status_) return false;
  if (inputBroken_) {
    inputClosed_ = true;
    return false;
  }
  written_.append(bytes);
  return true;
}

std::vector<std::string> FakeChildProcess::takeLines() {
  std::vector<std::string> lines;
  std::size_t lf;
  while ((lf = written_.find('\n')) != std::string::npos) {
    lines.push_back(written_.substr(0, lf));
    written_.erase(0, lf + 1);
  }
  return lines;
}

void FakeChildProcess::closeInput() {
  if (inputClosed_) return;
  inputClosed_ = true;
  if (exitOnInputClose && !status_ && !exitQueued_) exit(0);
}

void FakeChildProcess::onExit(ExitHandler handler) {
  if (status_) {
    auto status = *status_;
    Executor::current().post([handler = std::move(handler), status] { handler(status); });
    return;
  }
  exitHandlers_.push_back(std::move(handler));
}

bool FakeChildProcess::sendSignal(int signal) {
  if (status_) return false;
  signals_.push_back(signal);
  if (launcher_) launcher_->signalLog_.emplace_back(pid_, signal);
  if (signal == SIGKILL || (signal == SIGTERM && exitOnTerminate)) {
    if (!exitQueued_) exitBySignal(signal);
  }
  return true;
}

void FakeChildProcess::emitOutput(std::string bytes) {
  auto alive = alive_;
  Executor::current().post([this, alive, bytes = std::move(bytes)] {
    if (*alive && reading_ && outputHandler_) {
      auto handler = outputHandler_;
      handler(bytes);
    }
  });
}

void FakeChildProcess::emitEndOfOutput() { emitOutput(std::string()); }

void FakeChildProcess::exit(int code) {
  ExitStatus s;
  s.exited = true;
  s.code = code;
  finish(s);
}

void FakeChildProcess::exitBySignal(int signal) {
  ExitStatus s;
  s.signal = signal;
  finish(s);
}

void FakeChildProcess::finish(ExitStatus status) {
  exitQueued_ = true;
  auto alive = alive_;
  Executor::current().post([this, alive, status] {
    if (!*alive || status_) return;
    status_ = status;
    auto handlers = std::move(exitHandlers_);
    exitHandlers_.clear();
    for (auto& h : handlers) {
      h(status);
      if (!*alive) return;
    }
  });
}

FakeProcessLauncher::~FakeProcessLauncher() {
  for (auto* child : live_) child->launcher_ = nullptr;
}

std::unique_ptr<ChildProcess> FakeProcessLauncher::spawn(const ProcessSpec& spec) {
  specs_.push_back(spec);
  if (failNextSpawn) {
    std::string message = *failNextSpawn;
    failNextSpawn.reset();
    throw ProcessError(message);
  }
  auto child = std::make_unique<FakeChildProcess>(spec, nextPid_++);
  child->launcher_ = this;
  live_.push_back(child.get());
  if (onSpawn) onSpawn(*child);
  return child;
}

pid_t FakeProcessLauncher::spawnDetached(const ProcessSpec& spec) {
  specs_.push_back(spec);
  if (failNextSpawn) {
    std::string message = *failNextSpawn;
    failNextSpawn.reset();
    throw ProcessError(message);
  }
  return nextPid_++;
}

FakeChildProcess* FakeProcessLauncher::last() const { return live_.empty() ? nullptr : live_.back(); }

std::size_t FakeProcessLauncher::liveChildren() const { return live_.size(); }

}  // namespace velmiro::platform
