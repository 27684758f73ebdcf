#include "base/task.h"

namespace velmiro {

void CancellationState::cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  auto handlers = std::move(handlers_);
  handlers_.clear();
  for (auto& [id, fn] : handlers) fn();
}

CancellationState::HandlerId CancellationState::onCancel(std::function<void()> fn) {
  if (cancelled_) {
    fn();
    return 0;
  }
  HandlerId id = next_++;
  handlers_.emplace_back(id, std::move(fn));
  return id;
}

void CancellationState::remove(HandlerId id) {
  for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
    if (it->first == id) {
      handlers_.erase(it);
      return;
    }
  }
}

Task<void> sleepFor(Duration d) {
  auto& executor = Executor::current();
  auto timer = std::make_shared<TimerId>(0);
  // Named, not temporaries in the co_await expression: GCC 12 destroys such
  // temporaries twice when they hold captures with destructors.
  auto start = [&executor, d, timer](Resumer<void> r) {
    *timer = executor.schedule(d, [r] { r.resume(); });
  };
  std::function<void()> cancel = [&executor, timer] {
    if (*timer) executor.cancelTimer(*timer);
  };
  co_await withCancellableContinuation<void>(start, cancel);
}

}  // namespace velmiro
