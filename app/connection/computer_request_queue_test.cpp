#include "app/connection/computer_request_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velmiro;
using namespace std::chrono_literals;

namespace {

struct Trace {
  std::vector<std::string> events;
};

Task<int> step(Trace* trace, int id, Duration d, bool fail) {
  trace->events.push_back("start " + std::to_string(id));
  co_await sleepFor(d);
  trace->events.push_back("end " + std::to_string(id));
  if (fail) throw std::runtime_error("failed " + std::to_string(id));
  co_return id;
}

std::function<Task<int>()> op(Trace& trace, int id, Duration d, bool fail = false) {
  return [&trace, id, d, fail] { return step(&trace, id, d, fail); };
}

TEST(ComputerRequestQueue, StrictOrderAlsoWhenOneFails) {
  VirtualExecutor ex;
  ComputerRequestQueue queue;
  Trace trace;
  auto a = spawn(queue.run(op(trace, 1, 300ms, /*fail=*/true)));
  auto b = spawn(queue.run(op(trace, 2, 10ms)));
  auto c = spawn(queue.run(op(trace, 3, 0ms)));
  ASSERT_TRUE(ex.advanceUntil([&] { return c.done(); }));
  EXPECT_EQ(trace.events, (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2",
                                                    "start 3", "end 3"}));
  EXPECT_TRUE(a.failed());
  EXPECT_THROW(a.get(), std::runtime_error);
  EXPECT_EQ(b.get(), 2);
  EXPECT_EQ(c.get(), 3);
  EXPECT_EQ(queue.unfinished(), 0);
  EXPECT_TRUE(queue.idle());

  // An empty queue starts the next operation without waiting for anything.
  auto d = spawn(queue.run(op(trace, 4, 5ms)));
  ex.advance(5ms);
  ASSERT_TRUE(d.done());
  EXPECT_EQ(d.get(), 4);
}

TEST(ComputerRequestQueue, SixteenUnfinishedIncludingTheRunningOne) {
  VirtualExecutor ex;
  ComputerRequestQueue queue;
  Trace trace;
  std::vector<TaskHandle<int>> admitted;
  for (int i = 1; i <= 16; ++i) admitted.push_back(spawn(queue.run(op(trace, i, 100ms))));
  ex.runUntilIdle();
  auto refused = spawn(queue.run(op(trace, 17, 0ms)));
  ex.runUntilIdle();
  ASSERT_TRUE(refused.done());
  EXPECT_THROW(refused.get(), RequestQueueFullError);
  EXPECT_EQ(queue.unfinished(), 16);

  ex.advance(100ms);  // the first one finishes and returns to its caller
  ASSERT_TRUE(admitted[0].done());
  auto next = spawn(queue.run(op(trace, 18, 0ms)));
  ASSERT_TRUE(ex.advanceUntil([&] { return next.done(); }));
  EXPECT_EQ(next.get(), 18);
  for (const auto& e : trace.events) EXPECT_NE(e, "start 17");
  EXPECT_EQ(trace.events.back(), "end 18");
}

TEST(ComputerRequestQueue, CancelledCallerStillGetsItsTurnAndResult) {
  VirtualExecutor ex;
  ComputerRequestQueue queue;
  Trace trace;
  auto first = spawn(queue.run(op(trace, 1, 100ms)));
  auto second = spawn(queue.run(op(trace, 2, 100ms)));
  ex.runUntilIdle();
  second.cancel();
  ASSERT_TRUE(ex.advanceUntil([&] { return second.done(); }));
  EXPECT_EQ(second.get(), 2);
  EXPECT_EQ(trace.events, (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2"}));
}

}  // namespace
