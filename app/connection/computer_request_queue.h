// Runs the connection client's requests strictly one after another, in the
// order they were submitted, whatever the outcome of each. At most 16 may be
// unfinished at once, the running one included; a 17th is refused at once.
//
// Each admitted operation runs in an unstructured task of its own, so that a
// caller that is cancelled neither cancels its operation nor drops it from the
// chain: it still gets the operation's outcome.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include "app/connection/tandemry_error.h"
#include "base/lifetime.h"
#include "base/task.h"

namespace velmiro {

class ComputerRequestQueue {
 public:
  static constexpr int kMostUnfinished = 16;

  ComputerRequestQueue() = default;
  ComputerRequestQueue(const ComputerRequestQueue&) = delete;
  ComputerRequestQueue& operator=(const ComputerRequestQueue&) = delete;

  // Runs `operation` in its turn and yields its result or its error; fails at
  // once with RequestQueueFullError when 16 calls are unfinished.
  template <class T>
  Task<T> run(std::function<Task<T>()> operation);

  int unfinished() const { return count_; }
  bool idle() const { return !tail_; }

 private:
  template <class T>
  static Task<T> work(LifetimeGuard::Token alive, TaskHandle<void> predecessor, std::function<Task<T>()> operation);
  template <class T>
  static Task<void> waiter(TaskHandle<T> work);

  TaskHandle<void> tail_;
  int count_ = 0;
  // Released with the queue: operations still waiting for their turn then
  // never run, and callers that resume afterwards touch nothing of it.
  LifetimeGuard alive_;
};

template <class T>
Task<T> ComputerRequestQueue::work(LifetimeGuard::Token alive, TaskHandle<void> predecessor,
                                   std::function<Task<T>()> operation) {
  if (predecessor) co_await predecessor.value();  // the waiter task never fails
  if (!alive) throw TandemryError::cancelled();
  co_return co_await operation();
}

template <class T>
Task<void> ComputerRequestQueue::waiter(TaskHandle<T> work) {
  // The outcome belongs to the caller; the chain only needs the end.
  co_await outcomeOf(work.value());
}

template <class T>
Task<T> ComputerRequestQueue::run(std::function<Task<T>()> operation) {
  if (count_ >= kMostUnfinished) throw RequestQueueFullError();
  TaskHandle<void> predecessor = tail_;
  count_ += 1;
  LifetimeGuard::Token alive = alive_.token();
  TaskHandle<T> task = spawn(work<T>(alive, std::move(predecessor), std::move(operation)));
  tail_ = spawn(waiter<T>(task));

  Outcome<T> result = co_await outcomeOf(task.value());
  if (alive) {
    count_ -= 1;
    if (count_ == 0) tail_ = {};
  }
  if (result.error) std::rethrow_exception(result.error);
  if constexpr (!std::is_void_v<T>) co_return std::move(*result.value);
}

}  // namespace velmiro
