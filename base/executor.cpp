#include "base/executor.h"

#include <glib.h>

#include <stdexcept>

namespace velmiro {

namespace {
thread_local Executor* tCurrent = nullptr;
}

Executor::Executor(GMainContext* context) : context_(context), previous_(tCurrent) {
  tCurrent = this;
}

Executor::~Executor() {
  stopPosting();
  if (tCurrent == this) tCurrent = previous_;
}

void Executor::stopPosting() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    dropped.swap(posted_);
    if (postSource_) {
      g_source_destroy(postSource_);
      g_source_unref(postSource_);
      postSource_ = nullptr;
    }
  }
  // Destroyed outside the lock: a destructor that posts must not deadlock.
}

Executor& Executor::current() {
  if (!tCurrent) throw std::logic_error("no executor on this thread");
  return *tCurrent;
}

Executor* Executor::currentOrNull() { return tCurrent; }

void Executor::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  posted_.push_back(std::move(fn));
  if (!postSource_) {
    postSource_ = g_idle_source_new();
    g_source_set_priority(postSource_, G_PRIORITY_DEFAULT);
    g_source_set_callback(postSource_, &Executor::dispatchPosted, this, nullptr);
    g_source_attach(postSource_, context_);
  }
}

int Executor::dispatchPosted(void* self) {
  // Work the batch posts runs in the same turn of the loop, for a few rounds: a
  // chain of continuations (a reply resuming a task that resumes its caller)
  // then costs one turn of the loop, not one per link. The bound keeps a chain
  // that never ends from holding off the context's other sources.
  auto* executor = static_cast<Executor*>(self);
  for (int round = 0; round < kPostedRoundsPerTurn && executor->drainPosted(); ++round) {
  }
  return G_SOURCE_REMOVE;
}

bool Executor::drainPosted() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(posted_);
    if (postSource_) {
      // The source is being dispatched (or drained by hand): it will not run again.
      g_source_destroy(postSource_);
      g_source_unref(postSource_);
      postSource_ = nullptr;
    }
  }
  for (auto& fn : batch) fn();
  return !batch.empty();
}

// MainExecutor --------------------------------------------------------------

struct MainExecutor::Timer {
  MainExecutor* owner;
  TimerId id;
  std::function<void()> fn;
};

MainExecutor::MainExecutor(bool useDefaultContext)
    : Executor(useDefaultContext ? g_main_context_ref(g_main_context_default())
                                 : g_main_context_new()),
      ownsContext_(!useDefaultContext) {
  if (ownsContext_) g_main_context_push_thread_default(context());
  loop_ = g_main_loop_new(context(), FALSE);
}

MainExecutor::~MainExecutor() {
  stopPosting();
  for (auto& [id, source] : timers_) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  timers_.clear();
  g_main_loop_unref(loop_);
  if (ownsContext_) g_main_context_pop_thread_default(context());
  g_main_context_unref(context());
}

TimerId MainExecutor::schedule(Duration after, std::function<void()> fn) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(after).count();
  if (ms < 0) ms = 0;
  TimerId id = nextId_++;
  GSource* source = g_timeout_source_new(static_cast<guint>(ms));
  auto* timer = new Timer{this, id, std::move(fn)};
  g_source_set_callback(source, &MainExecutor::fireTimer, timer,
                        [](gpointer p) { delete static_cast<Timer*>(p); });
  g_source_attach(source, context());
  timers_[id] = source;
  return id;
}

int MainExecutor::fireTimer(void* data) {
  auto* timer = static_cast<Timer*>(data);
  auto it = timer->owner->timers_.find(timer->id);
  if (it != timer->owner->timers_.end()) {
    g_source_unref(it->second);
    timer->owner->timers_.erase(it);
  }
  auto fn = std::move(timer->fn);
  fn();
  return G_SOURCE_REMOVE;
}

void MainExecutor::cancelTimer(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  g_source_destroy(it->second);
  g_source_unref(it->second);
  timers_.erase(it);
}

TimePoint MainExecutor::now() const {
  return TimePoint(std::chrono::microseconds(g_get_monotonic_time()));
}

void MainExecutor::run() { g_main_loop_run(loop_); }

void MainExecutor::quit() { g_main_loop_quit(loop_); }

// VirtualExecutor -----------------------------------------------------------

VirtualExecutor::VirtualExecutor() : Executor(g_main_context_new()) {
  g_main_context_push_thread_default(context());
}

VirtualExecutor::~VirtualExecutor() {
  // Work left in the queue would run below, after the test's own objects are
  // gone; it is dropped, as the real executor drops it.
  stopPosting();
  timers_.clear();
  // Let sources that were destroyed while pending release their data.
  while (g_main_context_iteration(context(), FALSE)) {
  }
  g_main_context_pop_thread_default(context());
  g_main_context_unref(context());
}

TimerId VirtualExecutor::schedule(Duration after, std::function<void()> fn) {
  if (after < Duration::zero()) after = Duration::zero();
  TimerId id = nextId_++;
  TimePoint due = now_ + after;
  timers_.emplace(std::make_pair(due, id), std::move(fn));
  dueById_[id] = due;
  return id;
}

void VirtualExecutor::cancelTimer(TimerId id) {
  auto it = dueById_.find(id);
  if (it == dueById_.end()) return;
  timers_.erase(std::make_pair(it->second, id));
  dueById_.erase(it);
}

void VirtualExecutor::runUntilIdle() {
  for (;;) {
    bool ran = drainPosted();
    while (g_main_context_iteration(context(), FALSE)) ran = true;
    if (!ran) return;
  }
}

void VirtualExecutor::advance(Duration d) {
  TimePoint target = now_ + d;
  runUntilIdle();
  while (!timers_.empty() && timers_.begin()->first.first <= target) {
    auto node = timers_.extract(timers_.begin());
    dueById_.erase(node.key().second);
    now_ = node.key().first;
    node.mapped()();
    runUntilIdle();
  }
  now_ = target;
  runUntilIdle();
}

bool VirtualExecutor::advanceUntil(const std::function<bool()>& done, Duration limit) {
  TimePoint end = now_ + limit;
  runUntilIdle();
  while (!done()) {
    if (timers_.empty()) return false;
    TimePoint due = timers_.begin()->first.first;
    if (due > end) return false;
    auto node = timers_.extract(timers_.begin());
    dueById_.erase(node.key().second);
    if (due > now_) now_ = due;
    node.mapped()();
    runUntilIdle();
  }
  return true;
}

bool VirtualExecutor::runUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds realLimit) {
  bool expired = false;
  GSource* guard = g_timeout_source_new(static_cast<guint>(realLimit.count()));
  g_source_set_callback(
      guard,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(guard, context());
  runUntilIdle();
  while (!done() && !expired) {
    g_main_context_iteration(context(), TRUE);
    runUntilIdle();
  }
  g_source_destroy(guard);
  g_source_unref(guard);
  return done();
}

}  // namespace velmiro
