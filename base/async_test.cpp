#include <gtest/gtest.h>
#include <glib.h>
#include <unistd.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/executor.h"
#include "base/task.h"

using namespace velmiro;
using namespace std::chrono_literals;

namespace {

// A stand-in for a call whose answer arrives through a callback table, the
// way IPC replies do: the reply, a time-out and a cancellation race.
struct PendingCalls {
  std::map<int, Resumer<std::string>> table;
  Resumer<std::string> take(int id) {
    auto it = table.find(id);
    if (it == table.end()) return {};
    auto r = it->second;
    table.erase(it);
    return r;
  }
};

Task<std::string> callWithTimeout(PendingCalls* calls, int id, Duration timeout, int* resumes) {
  auto& ex = Executor::current();
  std::string value = co_await withCancellableContinuation<std::string>(
      [&](Resumer<std::string> r) {
        calls->table[id] = r;
        ex.schedule(timeout, [calls, id] {
          if (auto r = calls->take(id)) r.fail(std::runtime_error("timeout"));
        });
      },
      [calls, id] { calls->take(id); });
  ++*resumes;
  co_return value;
}

TEST(Continuation, FirstOfReplyTimeoutAndCancellationWins) {
  struct Case {
    const char* name;
    bool replyFirst;
    bool cancelFirst;
    std::string expect;
  };
  const Case cases[] = {
      {"reply", true, false, "reply"},
      {"timeout", false, false, "timeout"},
      {"cancel", false, true, "cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualExecutor ex;
    PendingCalls calls;
    int resumes = 0;
    auto handle = spawn(callWithTimeout(&calls, 7, 30s, &resumes));
    ex.runUntilIdle();
    ASSERT_EQ(calls.table.size(), 1u);
    auto raw = calls.table.at(7);  // a late copy, kept past the table
    if (c.replyFirst) {
      EXPECT_TRUE(calls.take(7).resume("reply"));
    } else if (c.cancelFirst) {
      handle.cancel();
    }
    ex.advance(31s);
    // Everyone else arrives late and loses.
    EXPECT_FALSE(raw.resume("late"));
    EXPECT_FALSE(raw.fail(std::runtime_error("late")));
    handle.cancel();
    ex.advance(1s);
    ASSERT_TRUE(handle.done());
    EXPECT_TRUE(calls.table.empty());
    std::string outcome;
    try {
      outcome = handle.get();
    } catch (const CancelledError&) {
      outcome = "cancelled";
    } catch (const std::exception& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, c.expect);
    EXPECT_EQ(resumes, outcome == "reply" ? 1 : 0) << "the coroutine resumed exactly once";
  }
}

// A start that stores its resumer and then fails (a send that throws after
// the call was put into the table).
Task<int> failingStart(std::vector<Resumer<int>>* kept, std::string* caught) {
  try {
    co_await withCancellableContinuation<int>([kept](Resumer<int> r) {
      kept->push_back(r);
      throw std::runtime_error("send failed");
    });
  } catch (const std::runtime_error& e) {
    *caught = e.what();
  }
  co_await sleepFor(1h);
  co_return 1;
}

TEST(Continuation, AStartThatThrowsEndsTheContinuation) {
  for (bool cancelAfterwards : {false, true}) {
    SCOPED_TRACE(cancelAfterwards ? "late cancel" : "late resume");
    VirtualExecutor ex;
    std::vector<Resumer<int>> kept;
    std::string caught;
    auto handle = spawn(failingStart(&kept, &caught));
    ex.runUntilIdle();
    EXPECT_EQ(caught, "send failed");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].finished());
    // The kept resumer is stale: it must not resume the task, which now sleeps.
    EXPECT_FALSE(kept[0].resume(5));
    ex.runUntilIdle();
    EXPECT_FALSE(handle.done());
    if (cancelAfterwards) {
      handle.cancel();
      ex.runUntilIdle();
      ASSERT_TRUE(handle.done());
      EXPECT_THROW(handle.get(), CancelledError);
    } else {
      ex.advance(1h);
      ASSERT_TRUE(handle.done());
      EXPECT_EQ(handle.get(), 1);
    }
  }
}

Task<int> sleeper(int* stage) {
  *stage = 1;
  co_await sleepFor(1h);
  *stage = 2;
  co_return 5;
}

TEST(Sleep, CancellingASleepingTaskEndsItAtOnce) {
  VirtualExecutor ex;
  int stage = 0;
  auto handle = spawn(sleeper(&stage));
  ex.runUntilIdle();
  EXPECT_EQ(stage, 1);
  EXPECT_EQ(ex.pendingTimers(), 1u);
  handle.cancel();
  ex.runUntilIdle();
  ASSERT_TRUE(handle.done());
  EXPECT_THROW(handle.get(), CancelledError);
  EXPECT_EQ(stage, 1);
  EXPECT_EQ(ex.pendingTimers(), 0u) << "the sleep's timer is dropped";
}

TEST(Sleep, CancelledBeforeSleepingNeverSleeps) {
  VirtualExecutor ex;
  int stage = 0;
  auto handle = spawn(sleeper(&stage));
  handle.cancel();
  ex.runUntilIdle();
  ASSERT_TRUE(handle.done());
  EXPECT_THROW(handle.get(), CancelledError);
  EXPECT_EQ(ex.pendingTimers(), 0u);
}

TEST(VirtualTime, LongTimeOutPassesWithoutWaiting) {
  VirtualExecutor ex;
  int stage = 0;
  auto started = std::chrono::steady_clock::now();
  auto handle = spawn(sleeper(&stage));
  ex.advance(59min + 59s);
  EXPECT_FALSE(handle.done());
  ex.advance(1s);
  ASSERT_TRUE(handle.done());
  EXPECT_EQ(handle.get(), 5);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(VirtualTime, TimersFireInTimeOrderThenSchedulingOrder) {
  VirtualExecutor ex;
  std::string order;
  ex.schedule(2s, [&] { order += "c"; });
  ex.schedule(1s, [&] { order += "a"; });
  ex.schedule(1s, [&] { order += "b"; });
  auto id = ex.schedule(1500ms, [&] { order += "x"; });
  ex.cancelTimer(id);
  ex.advance(2s);
  EXPECT_EQ(order, "abc");
}

Task<std::string> readLine(int fd) {
  GInputStream* in = g_unix_input_stream_new(fd, TRUE);
  std::string data;
  char buf[64];
  for (;;) {
    auto n = co_await withContinuation<gssize>([&](Resumer<gssize> r) {
      auto* box = new Resumer<gssize>(r);
      g_input_stream_read_async(
          in, buf, sizeof buf, G_PRIORITY_DEFAULT, nullptr,
          [](GObject* src, GAsyncResult* res, gpointer p) {
            auto* rr = static_cast<Resumer<gssize>*>(p);
            rr->resume(g_input_stream_read_finish(G_INPUT_STREAM(src), res, nullptr));
            delete rr;
          },
          box);
    });
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.find('\n') != std::string::npos) break;
  }
  g_object_unref(in);
  co_return data;
}

TEST(VirtualTime, RealPipesStillWork) {
  VirtualExecutor ex;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto handle = spawn(readLine(fds[0]));
  ex.runUntilIdle();
  EXPECT_FALSE(handle.done());
  ASSERT_EQ(write(fds[1], "hello\n", 6), 6);
  EXPECT_TRUE(ex.runUntil([&] { return handle.done(); }, 5000ms));
  EXPECT_EQ(handle.get(), "hello\n");
  close(fds[1]);
}

Task<int> child(int* seen) {
  co_await sleepFor(10s);
  *seen += 1;
  co_return 2;
}

Task<int> parent(int* seen) {
  int a = co_await child(seen);
  int b = co_await child(seen);
  co_return a + b;
}

TEST(Task, AwaitedTasksInheritCancellation) {
  VirtualExecutor ex;
  int seen = 0;
  auto handle = spawn(parent(&seen));
  ex.advance(10s);
  EXPECT_EQ(seen, 1);
  handle.cancel();
  ex.advance(1min);
  ASSERT_TRUE(handle.done());
  EXPECT_THROW(handle.get(), CancelledError);
  EXPECT_EQ(seen, 1);
}

Task<int> awaitOther(TaskHandle<int> other) { co_return co_await other.value() + 1; }

TEST(Task, HandlesCanBeAwaitedAndFinishInOrder) {
  VirtualExecutor ex;
  int seen = 0;
  auto first = spawn(parent(&seen));
  auto second = spawn(awaitOther(first));
  EXPECT_TRUE(ex.advanceUntil([&] { return second.done(); }));
  EXPECT_EQ(second.get(), 5);
}

Task<int> answerOrThrow(bool fail) {
  co_await sleepFor(1s);
  if (fail) throw std::runtime_error("refused");
  co_return 7;
}

Task<void> sleepThenThrow(bool fail) {
  co_await sleepFor(1s);
  if (fail) throw std::runtime_error("refused");
}

// Each outcome of a value task and of a void task, seen by an awaiter that never throws.
Task<std::vector<std::string>> outcomes() {
  std::vector<std::string> seen;
  Outcome<int> value = co_await outcomeOf(answerOrThrow(false));
  seen.push_back(value.error ? "error" : std::to_string(*value.value));
  Outcome<int> failed = co_await outcomeOf(answerOrThrow(true));
  seen.push_back(failed.value ? "value" : "error");
  Outcome<void> done = co_await outcomeOf(sleepThenThrow(false));
  seen.push_back(done.value && !done.error ? "done" : "error");
  Outcome<void> thrown = co_await outcomeOf(sleepThenThrow(true));
  try {
    if (thrown.error) std::rethrow_exception(thrown.error);
  } catch (const std::runtime_error& e) {
    seen.push_back(e.what());
  }
  co_return seen;
}

TEST(Task, OutcomeHoldsTheValueOrTheError) {
  VirtualExecutor ex;
  auto handle = spawn(outcomes());
  EXPECT_TRUE(ex.advanceUntil([&] { return handle.done(); }));
  EXPECT_EQ(handle.get(), (std::vector<std::string>{"7", "error", "done", "refused"}));
}

TEST(Executor, PostedWorkRunsInOrder) {
  VirtualExecutor ex;
  std::string order;
  ex.post([&] {
    order += "a";
    Executor::current().post([&] { order += "c"; });
  });
  ex.post([&] { order += "b"; });
  ex.runUntilIdle();
  EXPECT_EQ(order, "abc");
}

TEST(Executor, PostFromOtherThreadsWakesTheContextAndLosesNothing) {
  VirtualExecutor ex;
  std::vector<int> seen;
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ex, &seen, t] {
      for (int i = 0; i < kEach; ++i) ex.post([&seen, t, i] { seen.push_back(t * kEach + i); });
    });
  }
  // Blocks in the context until the posts wake it.
  EXPECT_TRUE(ex.runUntil([&] { return seen.size() == kThreads * kEach; }, 5000ms));
  for (auto& thread : threads) thread.join();
  ex.runUntilIdle();
  ASSERT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
  // Each thread's work runs in the order it was posted.
  std::vector<int> last(kThreads, -1);
  for (int value : seen) {
    EXPECT_GT(value % kEach, last[value / kEach]);
    last[value / kEach] = value % kEach;
  }
}

bool teardownWatchFired = false;

TEST(Executor, WorkLeftAtTheEndNeverRuns) {
  auto ran = std::make_shared<int>(0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    VirtualExecutor ex;
    ex.post([ran] { ++*ran; });
    // A file-descriptor callback that fires during the teardown and posts.
    GIOChannel* channel = g_io_channel_unix_new(fds[0]);
    GSource* watch = g_io_create_watch(channel, G_IO_IN);
    g_source_set_callback(
        // An IO watch calls a GIOFunc: the data is its third argument.
        watch, G_SOURCE_FUNC(+[](GIOChannel*, GIOCondition, gpointer p) -> gboolean {
          auto* counter = static_cast<std::shared_ptr<int>*>(p);
          teardownWatchFired = true;
          Executor::current().post([c = *counter] { ++*c; });
          return G_SOURCE_REMOVE;
        }),
        new std::shared_ptr<int>(ran), [](gpointer p) { delete static_cast<std::shared_ptr<int>*>(p); });
    g_source_attach(watch, ex.context());
    g_source_unref(watch);
    g_io_channel_unref(channel);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    close(fds[1]);
  }
  close(fds[0]);
  EXPECT_TRUE(teardownWatchFired);
  EXPECT_EQ(*ran, 0);
}

TEST(MainExecutor, AChainOfPostsRunsInFewTurnsAndLeavesTurnsToOtherSources) {
  MainExecutor ex(false);
  int links = 0;
  std::function<void()> link = [&] {
    if (++links < 40) Executor::current().post(link);
  };
  ex.post(link);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  bool read = false;
  GIOChannel* channel = g_io_channel_unix_new(fds[0]);
  GSource* watch = g_io_create_watch(channel, G_IO_IN);
  g_source_set_callback(watch, G_SOURCE_FUNC(+[](GIOChannel*, GIOCondition, gpointer p) -> gboolean {
                          *static_cast<bool*>(p) = true;
                          return G_SOURCE_REMOVE;
                        }),
                        &read, nullptr);
  g_source_attach(watch, ex.context());
  g_source_unref(watch);
  g_io_channel_unref(channel);

  // One turn runs several links of the chain, not one per turn, and not all of
  // them: the descriptor that was ready meanwhile had its turn too.
  g_main_context_iteration(ex.context(), FALSE);
  EXPECT_GT(links, 1);
  EXPECT_LT(links, 40);
  EXPECT_TRUE(read);
  int turns = 1;
  while (links < 40 && turns < 40) {
    g_main_context_iteration(ex.context(), FALSE);
    ++turns;
  }
  EXPECT_EQ(links, 40);
  EXPECT_LT(turns, 20);
  close(fds[0]);
  close(fds[1]);
}

TEST(MainExecutor, TimersUseTheMonotonicClock) {
  MainExecutor ex(false);
  auto start = ex.now();
  ex.schedule(20ms, [&] { ex.quit(); });
  ex.run();
  EXPECT_GE(ex.now() - start, 20ms);
}

}  // namespace
