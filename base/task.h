// Coroutines on the main thread's executor.
//
//   Task<T>          a lazy coroutine; co_await starts it and resumes the awaiter
//                    when it finishes (with its value or its exception).
//   spawn(task)      starts a task as an unstructured task on the current
//                    executor and returns a TaskHandle to cancel or await it.
//   Cancellation     cooperative: cancelling a handle marks its task and every
//                    task it awaits; sleepFor() and cancellable continuations
//                    then end with CancelledError, and code can ask
//                    co_await isCancelled().
//   outcomeOf(task)  awaits a task and gives its value or its error, for code
//                    that handles a failure in place.
//
// Rules (GCC 12): a coroutine never is a lambda with captures (the captures die
// with the lambda object); pass what it needs as parameters by value.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/executor.h"

namespace velmiro {

// Thrown into a task that was cancelled while it slept or waited.
class CancelledError : public std::runtime_error {
 public:
  CancelledError() : std::runtime_error("cancelled") {}
};

// The cancellation flag of one unstructured task, shared by everything it awaits.
class CancellationState {
 public:
  using HandlerId = std::uint64_t;

  bool cancelled() const { return cancelled_; }
  // Marks cancelled and runs the registered handlers once, in registration order.
  void cancel();
  // Registers fn to run on cancel. When already cancelled, fn runs at once and 0 is returned.
  HandlerId onCancel(std::function<void()> fn);
  void remove(HandlerId id);

 private:
  bool cancelled_ = false;
  HandlerId next_ = 1;
  std::vector<std::pair<HandlerId, std::function<void()>>> handlers_;
};

namespace detail {

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::shared_ptr<CancellationState> cancellation;
  std::exception_ptr exception;
};

// Gives an awaiter the cancellation state of the coroutine that awaits it.
template <class P>
std::shared_ptr<CancellationState> cancellationOf(std::coroutine_handle<P> h) {
  if constexpr (std::is_base_of_v<PromiseBase, P>) {
    return h.promise().cancellation;
  } else {
    return nullptr;
  }
}

struct FinalAwaiter {
  bool await_ready() noexcept { return false; }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
    auto next = h.promise().continuation;
    return next ? next : std::noop_coroutine();
  }
  void await_resume() noexcept {}
};

}  // namespace detail

template <class T = void>
class [[nodiscard]] Task;

namespace detail {

template <class T>
struct TaskPromise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  std::suspend_always initial_suspend() noexcept { return {}; }
  FinalAwaiter final_suspend() noexcept { return {}; }
  template <class U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  void unhandled_exception() noexcept { exception = std::current_exception(); }
  T take() {
    if (exception) std::rethrow_exception(exception);
    return std::move(*value);
  }
};

template <>
struct TaskPromise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  std::suspend_always initial_suspend() noexcept { return {}; }
  FinalAwaiter final_suspend() noexcept { return {}; }
  void return_void() noexcept {}
  void unhandled_exception() noexcept { exception = std::current_exception(); }
  void take() {
    if (exception) std::rethrow_exception(exception);
  }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using value_type = T;

  Task() = default;
  explicit Task(std::coroutine_handle<promise_type> h) : handle_(h) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  bool valid() const { return static_cast<bool>(handle_); }

  bool await_ready() const noexcept { return false; }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> awaiting) noexcept {
    handle_.promise().continuation = awaiting;
    if (!handle_.promise().cancellation) {
      handle_.promise().cancellation = detail::cancellationOf(awaiting);
    }
    return handle_;
  }
  T await_resume() { return handle_.promise().take(); }

  // For the driver of unstructured tasks.
  std::coroutine_handle<promise_type> handle() const { return handle_; }

 private:
  void reset() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }
  std::coroutine_handle<promise_type> handle_;
};

namespace detail {
template <class T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}
}  // namespace detail

// Awaitable that tells whether the current task has been cancelled.
struct IsCancelled {
  bool result = false;
  bool await_ready() const noexcept { return false; }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) noexcept {
    auto c = detail::cancellationOf(h);
    result = c && c->cancelled();
    return false;  // resume at once
  }
  bool await_resume() const noexcept { return result; }
};
inline IsCancelled isCancelled() { return {}; }

// Awaitable that throws CancelledError when the current task has been cancelled.
struct CheckCancelled {
  bool cancelled = false;
  bool await_ready() const noexcept { return false; }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) noexcept {
    auto c = detail::cancellationOf(h);
    cancelled = c && c->cancelled();
    return false;
  }
  void await_resume() const {
    if (cancelled) throw CancelledError();
  }
};
inline CheckCancelled checkCancelled() { return {}; }

// Awaitable giving the current task's cancellation state (may be null for a task
// that is not part of an unstructured task).
struct CurrentCancellation {
  std::shared_ptr<CancellationState> state;
  bool await_ready() const noexcept { return false; }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) noexcept {
    state = detail::cancellationOf(h);
    return false;
  }
  std::shared_ptr<CancellationState> await_resume() noexcept { return std::move(state); }
};
inline CurrentCancellation currentCancellation() { return {}; }

// ---------------------------------------------------------------------------
// One-shot continuations bridging callbacks into tasks.
//
//   T value = co_await withContinuation<T>([&](Resumer<T> r) { table[id] = r; send(); });
//
// The first resume() or fail() wins and returns true; every later one is ignored
// and returns false. Resumption is posted to the executor, never run inside the
// caller of resume(). With `cancellable`, cancelling the task fails the
// continuation with CancelledError (first wins as well). An exception thrown by
// `start` ends the continuation and is rethrown by the co_await.

template <class T>
class Resumer;

namespace detail {
template <class T>
struct ContinuationState {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  bool finished = false;
  std::optional<Stored> value;
  std::exception_ptr error;
  std::coroutine_handle<> waiter;
  Executor* executor = nullptr;
  std::shared_ptr<CancellationState> cancellation;
  CancellationState::HandlerId cancelHandler = 0;
  std::function<void()> onCancelled;  // runs after a cancellation won

  bool finish() {
    if (finished) return false;
    finished = true;
    if (cancellation && cancelHandler) cancellation->remove(cancelHandler);
    cancelHandler = 0;
    if (waiter) {
      auto h = std::exchange(waiter, {});
      executor->post([h] { h.resume(); });
    }
    return true;
  }
};
}  // namespace detail

template <class T>
class Resumer {
 public:
  Resumer() = default;
  explicit Resumer(std::shared_ptr<detail::ContinuationState<T>> s) : state_(std::move(s)) {}

  template <class U = T, class = std::enable_if_t<!std::is_void_v<U>>>
  bool resume(U v) const {
    if (!state_ || state_->finished) return false;
    state_->value.emplace(std::move(v));
    return state_->finish();
  }
  template <class U = T, class = std::enable_if_t<std::is_void_v<U>>>
  bool resume() const {
    if (!state_ || state_->finished) return false;
    state_->value.emplace();
    return state_->finish();
  }
  bool fail(std::exception_ptr e) const {
    if (!state_ || state_->finished) return false;
    state_->error = std::move(e);
    return state_->finish();
  }
  template <class E>
  bool fail(E e) const {
    return fail(std::make_exception_ptr(std::move(e)));
  }
  bool finished() const { return !state_ || state_->finished; }
  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  std::shared_ptr<detail::ContinuationState<T>> state_;
};

template <class T, class Start>
class ContinuationAwaiter {
 public:
  ContinuationAwaiter(Start start, bool cancellable, std::function<void()> onCancelled)
      : start_(std::move(start)),
        cancellable_(cancellable),
        state_(std::make_shared<detail::ContinuationState<T>>()) {
    state_->onCancelled = std::move(onCancelled);
  }

  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    state_->executor = &Executor::current();
    state_->waiter = h;
    Resumer<T> resumer(state_);
    if (cancellable_) {
      state_->cancellation = detail::cancellationOf(h);
      if (state_->cancellation) {
        std::weak_ptr<detail::ContinuationState<T>> weak = state_;
        auto id = state_->cancellation->onCancel([weak] {
          if (auto s = weak.lock()) {
            if (s->finished) return;
            s->cancelHandler = 0;
            auto after = s->onCancelled;
            Resumer<T>(s).fail(CancelledError());
            if (after) after();
          }
        });
        if (!state_->finished) state_->cancelHandler = id;
      }
    }
    if (state_->finished) return;
    try {
      start_(resumer);
    } catch (...) {
      // The start failed, perhaps after it stored the resumer somewhere. The
      // coroutine gets the exception through the one posted resumption, so a
      // late resume() or a cancellation can never resume it a second time.
      state_->error = std::current_exception();
      if (!state_->finished) state_->finish();
    }
  }
  T await_resume() {
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
  }

 private:
  Start start_;
  bool cancellable_;
  std::shared_ptr<detail::ContinuationState<T>> state_;
};

template <class T, class Start>
ContinuationAwaiter<T, std::decay_t<Start>> withContinuation(Start&& start) {
  return ContinuationAwaiter<T, std::decay_t<Start>>(std::forward<Start>(start), false, {});
}

// As withContinuation, but a cancellation of the task fails it with
// CancelledError; onCancelled (optional) then runs, for example to drop the
// request the continuation waited for.
template <class T, class Start>
ContinuationAwaiter<T, std::decay_t<Start>> withCancellableContinuation(
    Start&& start, std::function<void()> onCancelled = {}) {
  return ContinuationAwaiter<T, std::decay_t<Start>>(std::forward<Start>(start), true,
                                                     std::move(onCancelled));
}

// Sleeps on the current executor's clock; a cancelled task ends the sleep at once
// with CancelledError (also when it was cancelled before it slept).
Task<void> sleepFor(Duration d);

// ---------------------------------------------------------------------------
// Unstructured tasks.

template <class T>
class TaskHandle;

namespace detail {

template <class T>
struct HandleState {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  std::shared_ptr<CancellationState> cancellation = std::make_shared<CancellationState>();
  bool done = false;
  std::optional<Stored> value;
  std::exception_ptr error;
  std::vector<Resumer<void>> waiters;
  std::vector<std::function<void()>> doneCallbacks;

  void complete() {
    done = true;
    auto ws = std::move(waiters);
    for (auto& w : ws) w.resume();
    auto cbs = std::move(doneCallbacks);
    for (auto& cb : cbs) cb();
  }
};

struct DriverPromise;
struct Driver {
  using promise_type = DriverPromise;
  std::coroutine_handle<DriverPromise> handle;
};
struct DriverPromise : PromiseBase {
  Driver get_return_object() noexcept {
    return Driver{std::coroutine_handle<DriverPromise>::from_promise(*this)};
  }
  std::suspend_always initial_suspend() noexcept { return {}; }
  std::suspend_never final_suspend() noexcept { return {}; }
  void return_void() noexcept {}
  void unhandled_exception() noexcept { std::terminate(); }
};

}  // namespace detail

template <class T>
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::HandleState<T>> s) : state_(std::move(s)) {}

  explicit operator bool() const { return static_cast<bool>(state_); }
  void cancel() const {
    if (state_) state_->cancellation->cancel();
  }
  bool cancelled() const { return state_ && state_->cancellation->cancelled(); }
  bool done() const { return state_ && state_->done; }
  bool failed() const { return state_ && state_->done && state_->error; }
  std::exception_ptr error() const { return state_ ? state_->error : nullptr; }

  // The finished task's value; rethrows its error. Only when done().
  decltype(auto) get() const {
    if (!state_ || !state_->done) throw std::logic_error("task not finished");
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<T>) return (*state_->value);
  }

  // Runs fn once the task has finished (at once when it already has).
  void whenDone(std::function<void()> fn) const {
    if (state_->done) {
      fn();
    } else {
      state_->doneCallbacks.push_back(std::move(fn));
    }
  }

  // Awaits the task's end (it keeps running when the awaiter is cancelled).
  Task<T> value() const { return waitFor(state_); }

 private:
  static Task<T> waitFor(std::shared_ptr<detail::HandleState<T>> s) {
    if (!s->done) {
      // A named lambda (see sleepFor): GCC 12 destroys lambda temporaries of a
      // co_await expression twice.
      auto start = [s](Resumer<void> r) { s->waiters.push_back(r); };
      co_await withContinuation<void>(start);
    }
    if (s->error) std::rethrow_exception(s->error);
    if constexpr (!std::is_void_v<T>) {
      co_return *s->value;
    }
  }

  std::shared_ptr<detail::HandleState<T>> state_;
};

namespace detail {
template <class T>
Driver drive(Task<T> task, std::shared_ptr<HandleState<T>> state) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      state->value.emplace();
    } else {
      state->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    state->error = std::current_exception();
  }
  state->complete();
}

}  // namespace detail

// Starts `task` as an unstructured task: it begins on the current executor after
// what was posted before it, and runs to its end unless it observes cancellation.
template <class T>
TaskHandle<T> spawn(Task<T> task) {
  auto state = std::make_shared<detail::HandleState<T>>();
  task.handle().promise().cancellation = state->cancellation;
  auto driver = detail::drive<T>(std::move(task), state);
  driver.handle.promise().cancellation = state->cancellation;
  auto h = driver.handle;
  Executor::current().post([h] { h.resume(); });
  return TaskHandle<T>(state);
}

// ---------------------------------------------------------------------------
// Outcomes: a task's end as a value. A `catch` block cannot co_await, so code
// that answers a failure with more asynchronous work takes the outcome first:
//
//   Outcome<Json> reply = co_await outcomeOf(send(operation, params));
//   if (reply.error) { co_await report(reply.error); co_return; }
//   use(*reply.value);

template <class T>
struct Outcome {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  std::optional<Stored> value;  // set exactly when the task ended normally
  std::exception_ptr error;     // what the task threw otherwise
};

template <class T>
Task<Outcome<T>> outcomeOf(Task<T> task) {
  Outcome<T> outcome;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      outcome.value.emplace();
    } else {
      outcome.value.emplace(co_await task);
    }
  } catch (...) {
    outcome.error = std::current_exception();
  }
  co_return outcome;
}

}  // namespace velmiro
