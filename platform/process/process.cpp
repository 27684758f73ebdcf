#include "platform/process/process.h"

#include <signal.h>
#include <sys/wait.h>

#include <mutex>

namespace velmiro::platform {

ExitStatus ExitStatus::fromWaitStatus(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) {
    s.exited = true;
    s.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    s.signal = WTERMSIG(status);
  }
  return s;
}

ChildProcess::~ChildProcess() = default;
ProcessLauncher::~ProcessLauncher() = default;

bool ChildProcess::terminate() { return sendSignal(SIGTERM); }
bool ChildProcess::kill() { return sendSignal(SIGKILL); }

Task<ExitStatus> ChildProcess::wait() {
  if (auto s = exitStatus()) co_return *s;
  co_return co_await withContinuation<ExitStatus>(
      [this](Resumer<ExitStatus> r) { onExit([r](ExitStatus s) { r.resume(s); }); });
}

void ignoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::optional<std::string> LineBuffer::next() {
  for (;;) {
    auto lf = buffer_.find('\n');
    if (lf == std::string::npos) return std::nullopt;
    std::string line = buffer_.substr(0, lf);
    buffer_.erase(0, lf + 1);
    if (line.size() > maxLine_) {
      ++dropped_;
      continue;
    }
    return line;
  }
}

std::string LineBuffer::takeRest() {
  std::string rest;
  rest.swap(buffer_);
  return rest;
}

}  // namespace velmiro::platform
