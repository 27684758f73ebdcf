#include "app/connection/computer_host_preparation.h"

#include <gtest/gtest.h>

#include <deque>
#include <variant>

#include "app/connection/tandemry_error.h"

using namespace velmiro;
using namespace std::chrono_literals;

namespace {

const ComputerHostVersion kExpected{"1.4", "140"};

// A scripted host: each probe takes the next answer (a version, absent, or an
// error) after 10 ms; restarts are counted.
struct Host {
  using Answer = std::variant<std::optional<ComputerHostVersion>, std::exception_ptr>;
  std::deque<Answer> answers;
  int probes = 0;
  int restarts = 0;
  std::exception_ptr restartError;

  static Task<std::optional<ComputerHostVersion>> probe(Host* host) {
    host->probes += 1;
    co_await sleepFor(10ms);
    Answer a = host->answers.front();
    host->answers.pop_front();
    if (auto* e = std::get_if<std::exception_ptr>(&a)) std::rethrow_exception(*e);
    co_return std::get<std::optional<ComputerHostVersion>>(a);
  }
  static Task<void> restart(Host* host) {
    host->restarts += 1;
    co_await sleepFor(10ms);
    if (host->restartError) std::rethrow_exception(host->restartError);
  }
  ComputerHostPreparation::ReadVersion reader() {
    return [this] { return probe(this); };
  }
  ComputerHostPreparation::Restart restarter() {
    return [this] { return restart(this); };
  }
  // One ensure of the expected version through this host, under way.
  TaskHandle<void> ensure(ComputerHostPreparation& preparation) {
    return spawn(preparation.ensure(kExpected, reader(), restarter()));
  }
};

// A preparation over a scripted host, in virtual time.
class ComputerHostPreparationTest : public ::testing::Test {
 protected:
  VirtualExecutor ex;
  Host host;
  ComputerHostPreparation preparation;
};

std::exception_ptr probeUnavailable() {
  return std::make_exception_ptr(ComputerHostProbeError());
}

// The outcome of one ensure: "ok" or the kind of error.
std::string outcome(const TaskHandle<void>& t) {
  try {
    t.get();
    return "ok";
  } catch (const ComputerHostProbeError&) {
    return "probe";
  } catch (const HostVersionMismatchError&) {
    return "mismatch";
  } catch (const TandemryError& e) {
    return e.code();
  }
}

TEST(ComputerHostPreparation, Cases) {
  struct Case {
    const char* name;
    std::vector<Host::Answer> answers;
    bool restartFails;
    std::string expected;
    int probes, restarts;
  } cases[] = {
      {"expected at once", {kExpected}, false, "ok", 1, 0},
      {"older build, same version", {ComputerHostVersion{"1.4", "139"}, kExpected}, false, "ok", 2, 1},
      {"no version", {std::nullopt, kExpected}, false, "ok", 2, 1},
      {"unreachable", {probeUnavailable(), kExpected}, false, "ok", 2, 1},
      {"timeout", {std::make_exception_ptr(TandemryError::timeout())}, false, "timeout", 1, 0},
      {"still absent", {std::nullopt, std::nullopt}, false, "mismatch", 2, 1},
      {"still other", {ComputerHostVersion{"1.3", "130"}, ComputerHostVersion{"1.3", "130"}}, false, "mismatch", 2, 1},
      {"unreachable after restart", {std::nullopt, probeUnavailable()}, false, "probe", 2, 1},
      {"restart fails", {std::nullopt}, true, "background_disabled", 1, 1},
  };
  for (const auto& c : cases) {
    VirtualExecutor ex;
    Host host;
    host.answers.assign(c.answers.begin(), c.answers.end());
    if (c.restartFails) host.restartError = std::make_exception_ptr(TandemryError::backgroundDisabled());
    ComputerHostPreparation preparation;
    auto t = host.ensure(preparation);
    ASSERT_TRUE(ex.advanceUntil([&] { return t.done(); })) << c.name;
    EXPECT_EQ(outcome(t), c.expected) << c.name;
    EXPECT_EQ(host.probes, c.probes) << c.name;
    EXPECT_EQ(host.restarts, c.restarts) << c.name;
    EXPECT_EQ(preparation.ready(), c.expected == "ok") << c.name;
    EXPECT_FALSE(preparation.preparing()) << c.name;
  }
}

TEST_F(ComputerHostPreparationTest, ReadySkipsAndInvalidateProbesAgain) {
  host.answers = {kExpected};
  auto first = host.ensure(preparation);
  ASSERT_TRUE(ex.advanceUntil([&] { return first.done(); }));
  auto second = host.ensure(preparation);
  ex.runUntilIdle();
  EXPECT_EQ(outcome(second), "ok");
  EXPECT_EQ(host.probes, 1);

  preparation.invalidate();
  host.answers = {kExpected};
  auto third = host.ensure(preparation);
  ASSERT_TRUE(ex.advanceUntil([&] { return third.done(); }));
  EXPECT_EQ(host.probes, 2);
}

TEST_F(ComputerHostPreparationTest, CallersShareOneAttempt) {
  host.answers = {probeUnavailable(), std::nullopt};
  auto a = host.ensure(preparation);
  auto b = host.ensure(preparation);
  ASSERT_TRUE(ex.advanceUntil([&] { return a.done() && b.done(); }));
  EXPECT_EQ(outcome(a), "mismatch");
  EXPECT_EQ(outcome(b), "mismatch");
  EXPECT_EQ(host.probes, 2);
  EXPECT_EQ(host.restarts, 1);

  // A failed attempt leaves nothing behind: the next one restarts again.
  host.answers = {std::nullopt, kExpected};
  auto c = host.ensure(preparation);
  ASSERT_TRUE(ex.advanceUntil([&] { return c.done(); }));
  EXPECT_EQ(outcome(c), "ok");
  EXPECT_EQ(host.restarts, 2);
}

TEST_F(ComputerHostPreparationTest, InvalidateDuringAttemptThatSucceeds) {
  host.answers = {kExpected};
  auto a = host.ensure(preparation);
  ex.advance(5ms);
  preparation.invalidate();
  ASSERT_TRUE(ex.advanceUntil([&] { return a.done(); }));
  EXPECT_TRUE(preparation.ready());
}

}  // namespace
