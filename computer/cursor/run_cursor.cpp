#include "computer/cursor/run_cursor.h"

#include <unistd.h>

#include <memory>
#include <thread>

#include "computer/cursor/line_reader.h"
#include "computer/cursor/cursor.h"
#include "platform/desktop/overlay/overlay_backend.h"

namespace velmiro::computer {
namespace {

// Lines handled per visit of the main context, so that glide and idle ticks
// keep their pace while input streams in.
constexpr std::size_t kLinesPerTurn = 64;

[[noreturn]] void endNow() { _exit(0); }

// What the reader thread and the main context share; it lives until the process
// ends, which only ever happens through endNow(): the reader is never joined.
struct CommandInput {
  Executor* executor;
  OrvaneCursor* cursor;
  std::unique_ptr<LineQueue> queue;
};

void drainLines(CommandInput* input) {
  OrvaneCursor* cursor = input->cursor;
  bool more = input->queue->drain(kLinesPerTurn, [cursor](std::string line) { cursor->handle(line); });
  if (more) input->executor->post([input] { drainLines(input); });
}

}  // namespace

void runOrvaneCursor() {
  MainExecutor executor;
  auto panel = platform::desktop::openOverlayPanel(
      platform::session::chooseDisplayServer(platform::session::SessionEnvironment::fromProcess()), executor);
  // Without a display there is nothing to show; the run ends as it does when
  // the display goes away.
  if (!panel) endNow();
  OrvaneCursor cursor(executor, *panel, [] { endNow(); });

  CommandInput input{&executor, &cursor, nullptr};
  input.queue = std::make_unique<LineQueue>(kCursorQueueLimit, [&input] {
    input.executor->post([&input] { drainLines(&input); });
  });
  std::thread([&input] {
    LineQueue* queue = input.queue.get();
    readLines(STDIN_FILENO, [queue](std::string line) { queue->push(std::move(line)); });
    endNow();
  }).detach();

  executor.run();
  endNow();
}

}  // namespace velmiro::computer
