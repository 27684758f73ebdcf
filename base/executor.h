// The executor: the one place where work runs on a program's main thread.
//
// Every program has one executor bound to a GLib main context. Work posted to it
// runs in FIFO order on that context; timers fire on its clock. The real executor
// (MainExecutor) uses the monotonic clock; tests use VirtualExecutor, whose clock
// only moves when the test says so, while file descriptors attached to its main
// context (pipes, sockets, child watches) keep working for real.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GSource GSource;

namespace velmiro {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::time_point<Clock, Duration>;
using TimerId = std::uint64_t;

class Executor {
 public:
  virtual ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Runs fn soon on the executor's context, after everything posted before it.
  // Safe to call from any thread.
  void post(std::function<void()> fn);

  // Runs fn once `after` has passed on the executor's clock. Main thread only.
  virtual TimerId schedule(Duration after, std::function<void()> fn) = 0;
  // Cancels a timer that has not fired; unknown or fired ids are ignored.
  virtual void cancelTimer(TimerId id) = 0;
  // The executor's monotonic clock (system uptime for the real executor).
  virtual TimePoint now() const = 0;

  GMainContext* context() const { return context_; }

  // The executor of the calling thread (the one constructed last and still alive).
  static Executor& current();
  static Executor* currentOrNull();

 protected:
  explicit Executor(GMainContext* context);
  // Runs the posted work queue until it is empty; returns whether anything ran.
  bool drainPosted();
  // For destructors: drops the posted work that has not run and every later
  // post, so that no work runs while the executor is being torn down.
  void stopPosting();

 private:
  static int dispatchPosted(void* self);
  static constexpr int kPostedRoundsPerTurn = 8;

  GMainContext* context_;
  Executor* previous_;
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  GSource* postSource_ = nullptr;
  bool stopped_ = false;
};

// The real executor: the thread-default main context (the global default one
// when `useDefaultContext`, as GTK wants), timers on the monotonic clock.
class MainExecutor final : public Executor {
 public:
  explicit MainExecutor(bool useDefaultContext = true);
  ~MainExecutor() override;

  TimerId schedule(Duration after, std::function<void()> fn) override;
  void cancelTimer(TimerId id) override;
  TimePoint now() const override;

  // Runs the main loop until quit() is called.
  void run();
  void quit();

 private:
  struct Timer;
  static int fireTimer(void* data);

  GMainLoop* loop_;
  bool ownsContext_;
  TimerId nextId_ = 1;
  std::map<TimerId, GSource*> timers_;
};

// The test executor: a private main context for real file descriptors, and a
// virtual clock that moves only through advance() and advanceUntil().
class VirtualExecutor final : public Executor {
 public:
  VirtualExecutor();
  ~VirtualExecutor() override;

  TimerId schedule(Duration after, std::function<void()> fn) override;
  void cancelTimer(TimerId id) override;
  TimePoint now() const override { return now_; }

  // Runs posted work and ready file-descriptor events until nothing is ready.
  // Never blocks and never moves the clock.
  void runUntilIdle();

  // Moves the clock forward by d, firing due timers in time order with idle
  // processing between them.
  void advance(Duration d);

  // While done() is false: processes ready work; when nothing is ready, jumps the
  // clock to the next timer. Gives up when no timer is left or the clock would
  // pass `limit` from now. Returns done().
  bool advanceUntil(const std::function<bool()>& done,
                    Duration limit = std::chrono::hours(24));

  // Waits for real events (pipes, sockets, child exits) until done() holds or
  // `realLimit` of wall time has passed, with the virtual clock frozen.
  bool runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds realLimit = std::chrono::seconds(10));

  std::size_t pendingTimers() const { return timers_.size(); }

 private:
  TimePoint now_{};
  TimerId nextId_ = 1;
  // Ordered by due time, then by scheduling order.
  std::map<std::pair<TimePoint, TimerId>, std::function<void()>> timers_;
  std::map<TimerId, TimePoint> dueById_;
};

}  // namespace velmiro
