#include "app/connection/computer_revocation_command.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <regex>

#include "base/json.h"

#include "app/connection/tandemry_error.h"
#include "base/json.h"
#include "shared/computer_service_contract.h"

namespace velmiro::ComputerRevocationCommand {

namespace {

using platform::ChildProcess;
using platform::ExitStatus;

// What one run has seen so far. The handlers of the child hold it weakly.
struct RunState {
  std::string operation;
  std::unique_ptr<ChildProcess> child;
  std::string buffer;
  bool exited = false;
  bool endOfOutput = false;
  bool failed = false;
  std::optional<ExitStatus> status;
  // Resumed once, with true when the time ran out first.
  Resumer<bool> decided;

  // The answer can be judged now: the output is cut off, or the child has
  // exited and either its output ended, its exit already fails the command, or
  // what it wrote is already a complete, valid answer. The last two need no
  // end of output: a grandchild that inherited the pipe may keep it open long
  // after the child is gone.
  bool decidable() const {
    if (failed) return true;
    if (!exited) return false;
    if (endOfOutput) return true;
    if (!status || !status->success()) return true;
    try {
      tokenFromAnswer(buffer, operation);
      return true;
    } catch (...) {
      return false;
    }
  }

  void check() {
    if (decidable()) decided.resume(false);
  }
};

Task<bool> waitForExit(std::shared_ptr<RunState> state, int graceMS) {
  bool exited = !state->child->running();
  if (!exited) {
    Executor& executor = Executor::current();
    TimerId timer = 0;
    ChildProcess* child = state->child.get();
    exited = co_await withContinuation<bool>([child, &timer, &executor, graceMS](Resumer<bool> r) {
      child->onExit([r](ExitStatus) { r.resume(true); });
      timer = executor.schedule(std::chrono::milliseconds(std::max(graceMS, 1)),
                                [r] { r.resume(false); });
    });
    executor.cancelTimer(timer);
  }
  co_return exited;
}

// Terminate, and kill when the grace span passes without an exit.
Task<void> stop(std::shared_ptr<RunState> state, int graceMS) {
  if (state->child->running()) {
    state->child->terminate();
    bool exited = co_await waitForExit(state, graceMS);
    if (!exited && state->child->running()) {
      state->child->kill();
      co_await waitForExit(state, graceMS);
    }
  }
}

}  // namespace

bool isOperation(std::string_view word) { return word == kRead || word == kRecord; }

bool isToken(std::string_view text) {
  // regex_match covers the whole text: "none\n" is no token.
  static const std::regex token(
      "none|[a-f0-9]{8}-[a-f0-9]{4}-4[a-f0-9]{3}-[89ab][a-f0-9]{3}-[a-f0-9]{12}");
  return std::regex_match(text.begin(), text.end(), token);
}

platform::ProcessSpec processSpec(const Invocation& invocation) {
  platform::ProcessSpec spec;
  spec.executable = invocation.executable;
  spec.arguments = {invocation.entry, invocation.operation};
  spec.workingDirectory = ComputerServiceContract::runtimeWorkingDirectory(invocation.home);
  spec.environment = std::map<std::string, std::string>{
      {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
      {"HOME", invocation.home},
      {"USER", invocation.username},
      {"LOGNAME", invocation.username},
      {"TMPDIR", invocation.temporaryDirectory},
      {"ORVANES_KOVREL_HOME", invocation.directory},
  };
  spec.input = platform::StreamMode::Null;
  spec.output = platform::StreamMode::Pipe;
  spec.error = platform::StreamMode::Null;
  return spec;
}

std::string tokenFromAnswer(std::string_view answer, std::string_view operation) {
  std::optional<Json> document = parseJson(answer);
  // One JSON text whose top level is an object or an array; anything else
  // does not parse.
  if (!document || !(document->is_object() || document->is_array())) throw JsonFormatError();
  const Json& parsed = *document;
  if (!parsed.is_object() || parsed.size() != 2) throw TandemryError::unavailable();
  // "version" 1 in any number form; a boolean is no number here, although
  // JSON readers may convert it.
  if (numberAt(parsed, "version") != 1.0) throw TandemryError::unavailable();
  auto token = stringAt(parsed, "revocationToken");
  if (!token) throw TandemryError::unavailable();
  std::string text = *token;
  if (!isToken(text)) throw TandemryError::unavailable();
  if (operation == kRecord && text == "none") throw TandemryError::unavailable();
  return text;
}

Task<std::string> run(platform::ProcessLauncher& launcher, Invocation invocation) {
  auto state = std::make_shared<RunState>();
  state->operation = invocation.operation;
  // A launch failure is the result as the launcher reports it.
  state->child = launcher.spawn(processSpec(invocation));

  std::weak_ptr<RunState> weak = state;
  state->child->onOutput([weak](std::string chunk) {
    auto s = weak.lock();
    if (!s) return;
    if (chunk.empty()) {
      s->endOfOutput = true;
    } else if (s->buffer.size() + chunk.size() > kAnswerLimit) {
      // The bytes that cross the limit are dropped with the rest.
      s->failed = true;
      s->child->stopReading();
    } else if (!s->failed) {
      s->buffer.append(chunk);
    }
    s->check();
  });
  state->child->onExit([weak](ExitStatus status) {
    auto s = weak.lock();
    if (!s) return;
    s->exited = true;
    s->status = status;
    s->check();
  });

  Executor& executor = Executor::current();
  TimerId timer = 0;
  bool timedOut = co_await withContinuation<bool>([&](Resumer<bool> r) {
    state->decided = r;
    timer = executor.schedule(std::chrono::milliseconds(std::max(invocation.timeoutMS, 1)),
                              [r] { r.resume(true); });
  });
  executor.cancelTimer(timer);

  std::optional<std::string> token;
  std::exception_ptr error;
  if (timedOut || state->failed || !state->exited) {
    co_await stop(state, invocation.terminationGraceMS);
    error = std::make_exception_ptr(timedOut ? TandemryError::timeout()
                                             : TandemryError::unavailable());
  } else if (!state->status || !state->status->success()) {
    error = std::make_exception_ptr(TandemryError::unavailable());
  } else {
    try {
      token = tokenFromAnswer(state->buffer, invocation.operation);
    } catch (...) {
      error = std::current_exception();
    }
  }
  state->child->stopReading();
  state->child.reset();
  if (error) std::rethrow_exception(error);
  co_return *token;
}

}  // namespace velmiro::ComputerRevocationCommand
