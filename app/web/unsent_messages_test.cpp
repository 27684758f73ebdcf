#include "app/web/unsent_messages.h"

#include <gtest/gtest.h>

#include "base/executor.h"
#include "platform/network/testing/fake_network.h"
#include "platform/web/testing/fake_web.h"

namespace velmiro {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::seconds;

// The resend loop on a fake page in virtual time: the page answers the outbox
// check as `holds` says, and every step is recorded with its time.
class UnsentMessagesLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    view->setURL("https://app.example.com/chat");
    view->answerScript = [this](const std::string& script) {
      platform::ScriptResult r;
      if (script == UnsentMessages::script) {
        ++checks;
        r.value = holds(elapsed());
      } else if (script == UnsentMessages::onlineEvent) {
        events.push_back(elapsed());
      }
      return r;
    };
  }
  Seconds elapsed() const { return std::chrono::duration_cast<Seconds>(executor.now() - t0); }
  TaskHandle<void> run() {
    auto start = [this] {
      starts.push_back(elapsed());
      checksAtStart.push_back(checks);
    };
    auto finish = [this] { finishes.push_back(elapsed()); };
    return spawn(UnsentMessages::send(view, *WebOrigin::from(Url::parse("https://app.example.com")), start, finish,
                                      network.factory()));
  }

  VirtualExecutor executor;
  TimePoint t0 = executor.now();
  std::shared_ptr<platform::FakeWebView> view =
      std::make_shared<platform::FakeWebView>(platform::WebViewConfiguration{}, nullptr);
  platform::FakeNetwork network;
  std::function<bool(Seconds)> holds = [](Seconds) { return true; };
  int checks = 0;
  std::vector<Seconds> starts, finishes, events;
  std::vector<int> checksAtStart;
};

TEST_F(UnsentMessagesLoop, AnOutboxThatEmptiesEndsTheLoopAfterFinish) {
  holds = [](Seconds t) { return t < 25s; };
  auto handle = run();
  executor.advance(10min);
  ASSERT_TRUE(handle.done());
  EXPECT_EQ(starts, std::vector<Seconds>{2s});
  EXPECT_EQ(finishes, std::vector<Seconds>{25s});
  // At the round's start and after the 10th and 20th checks.
  EXPECT_EQ(events, (std::vector<Seconds>{2s, 12s, 22s}));
  EXPECT_EQ(checks, 23);  // one a second from 3 s on
  EXPECT_EQ(network.monitorsStarted, 1);
  EXPECT_EQ(network.monitorsAlive, 0);
}

TEST_F(UnsentMessagesLoop, FailedRoundsOf60ChecksBackOffUpTo60Minutes) {
  auto handle = run();
  ASSERT_TRUE(executor.advanceUntil([&] { return starts.size() == 10; }, 48h));
  EXPECT_FALSE(handle.done());
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(checksAtStart[i + 1] - checksAtStart[i], 60);
    EXPECT_EQ(finishes[i] - starts[i], 60s);
  }
  std::vector<Seconds> waits;
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) waits.push_back(starts[i + 1] - finishes[i]);
  EXPECT_EQ(waits, (std::vector<Seconds>{1min, 2min, 4min, 8min, 16min, 32min, 60min, 60min, 60min}));
  handle.cancel();
  executor.runUntilIdle();
  EXPECT_TRUE(handle.done());
  EXPECT_EQ(network.monitorsAlive, 0);
}

TEST_F(UnsentMessagesLoop, TheNetworkGatesRoundsAndItsReturnEndsABackOffWait) {
  network.satisfied = false;
  auto handle = run();
  executor.advance(100s);
  EXPECT_TRUE(starts.empty());
  network.satisfied = true;
  executor.advance(3s);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_LE(starts[0], 102s);

  // Five failed rounds bring a 16-minute wait; the network goes for 2 minutes in it.
  ASSERT_TRUE(executor.advanceUntil([&] { return finishes.size() == 5; }, 24h));
  Seconds fifth = finishes.back();
  executor.advance(1min);
  network.satisfied = false;
  executor.advance(2min);
  network.satisfied = true;
  ASSERT_TRUE(executor.advanceUntil([&] { return starts.size() == 6; }, 1h));
  EXPECT_LE(starts.back() - fifth, 3min + 4s);
  // The back-off was not reset: the next wait is 32 minutes.
  ASSERT_TRUE(executor.advanceUntil([&] { return starts.size() == 7; }, 2h));
  EXPECT_EQ(starts[6] - finishes[5], 32min);
  handle.cancel();
  executor.runUntilIdle();
}

TEST_F(UnsentMessagesLoop, PagesOffTheOriginOrLoadingNeverCountAndCancellingSkipsFinish) {
  view->setURL("https://elsewhere.example.com/");
  auto handle = run();
  ASSERT_TRUE(executor.advanceUntil([&] { return !finishes.empty(); }, 1h));
  EXPECT_EQ(finishes[0], 62s);
  EXPECT_EQ(checks, 0);  // never asked: a foreign page cannot answer for the app
  view->setURL("https://app.example.com/");
  view->setLoading(true);
  ASSERT_TRUE(executor.advanceUntil([&] { return finishes.size() == 2; }, 1h));
  EXPECT_EQ(checks, 0);
  handle.cancel();
  executor.runUntilIdle();

  // Cancelled in the middle of a round: it stops without finish.
  view->setLoading(false);
  finishes.clear();
  starts.clear();
  t0 = executor.now();
  auto second = run();
  executor.advance(10s);
  ASSERT_EQ(starts.size(), 1u);
  second.cancel();
  executor.advance(5min);
  EXPECT_TRUE(second.done());
  EXPECT_FALSE(second.failed());
  EXPECT_TRUE(finishes.empty());
  EXPECT_EQ(starts.size(), 1u);
}

}  // namespace
}  // namespace velmiro
