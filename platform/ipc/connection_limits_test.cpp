// A connection's limits over a real socket pair, in virtual time: the test
// plays the peer on the other end by hand.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/executor.h"
#include "platform/ipc/connection_core.h"
#include "platform/ipc/socket_transport.h"
#include "platform/ipc/wire.h"

using namespace velmiro;
using namespace velmiro::platform::ipc;
using namespace std::chrono_literals;

namespace {

struct ConnectionLimits : ::testing::Test {
  VirtualExecutor ex;
  int peer = -1;
  std::shared_ptr<CoreConnection> connection;
  std::vector<Reply> held;  // calls answered later
  int calls = 0;
  int invalidations = 0;
  std::size_t replyBytes = 40000;

  void SetUp() override {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    peer = pair[1];
    int ours = pair[0];
    // A known socket buffer: how much the kernel holds does not depend on the machine.
    int buffer = 65536;
    ASSERT_EQ(::setsockopt(ours, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer), 0);
    connection = std::make_shared<CoreConnection>(
        [ours](std::function<void(Established)> done) {
          done({std::make_unique<SocketTransport>(ours), PeerCredentials{}});
        },
        nullptr);
    connection->setExportedHandler([this](const std::string& selector, std::string, Reply reply) {
      ++calls;
      if (selector == "hold") {
        held.push_back(reply);
      } else {
        reply(std::string(replyBytes, 'r'));
      }
    });
    connection->setInvalidationHandler([this] { ++invalidations; });
    connection->resume();
  }
  void TearDown() override {
    connection.reset();
    ex.runUntilIdle();
    if (peer >= 0) ::close(peer);
  }

  void send(const std::string& bytes) { ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size()); }
  static std::string call(std::uint64_t id, const std::string& selector = "echo") {
    return wire::encode({wire::Kind::Call, id, selector, "x"});
  }
  // Reads what is there without waiting; the bytes read.
  std::size_t drain() {
    std::size_t total = 0;
    char buffer[65536];
    for (;;) {
      ssize_t n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) return total;
      total += static_cast<std::size_t>(n);
    }
  }
};

// Past its output limit the connection takes no more calls from a peer that
// does not read; once the peer has taken it all, the calls that waited go on.
TEST_F(ConnectionLimits, APeerThatDoesNotReadIsNotReadEither) {
  connection->setOutputLimit(65536);
  std::string many;
  for (int i = 1; i <= 100; ++i) many += call(i);
  send(many);
  ex.runUntilIdle();
  EXPECT_LT(calls, 20);  // the socket's buffer, the limit and one reply
  EXPECT_EQ(invalidations, 0);
  std::size_t total = 0;
  const std::size_t all = 100 * (wire::kHeaderBytes + replyBytes);
  for (int round = 0; round < 1000 && total < all; ++round) {
    total += drain();
    ex.runUntilIdle();
  }
  EXPECT_EQ(calls, 100);
  EXPECT_EQ(total, all);
  EXPECT_EQ(invalidations, 0);
}

// The queue may empty within a send, when the peer has read everything
// meanwhile: the calls that waited go on then too.
TEST_F(ConnectionLimits, AQueueThatEmptiesWithinASendLetsTheWaitingCallsGoOn) {
  connection->setOutputLimit(16384);
  replyBytes = 12000;
  std::string frames = call(1, "hold");
  for (int i = 2; i <= 60; ++i) frames += call(i);
  send(frames);
  ex.runUntilIdle();
  ASSERT_LT(calls, 60);  // it stopped reading
  // The peer takes everything; before the context hears of it, a reply goes out.
  drain();
  held.at(0)("late");
  ex.runUntilIdle();
  for (int round = 0; round < 1000 && calls < 60; ++round) {
    drain();
    ex.runUntilIdle();
  }
  EXPECT_EQ(calls, 60);
  EXPECT_EQ(invalidations, 0);
}

// Replies owed past twice the limit drop the peer.
TEST_F(ConnectionLimits, APeerOwedTwiceTheLimitIsDropped) {
  connection->setOutputLimit(65536);
  std::string holds;
  for (int i = 1; i <= 20; ++i) holds += call(i, "hold");
  send(holds);
  ex.runUntilIdle();
  ASSERT_EQ(calls, 20);
  for (auto& reply : held) reply(std::string(replyBytes, 'r'));
  ex.runUntilIdle();
  EXPECT_EQ(invalidations, 1);
  EXPECT_FALSE(connection->valid());
}

// A frame begun and not finished within the deadline ends the connection;
// one finished in time does not, nor does a peer that sends nothing at all.
TEST_F(ConnectionLimits, AFrameMustBeFinishedWithinItsDeadline) {
  std::string frame = call(1);
  send(frame.substr(0, 5));
  ex.runUntilIdle();
  ex.advance(kFrameDeadline - 1ms);
  send(frame.substr(5));
  ex.runUntilIdle();
  EXPECT_EQ(calls, 1);
  ex.advance(kFrameDeadline * 3);
  EXPECT_EQ(invalidations, 0);

  // The next frame's deadline starts with its own first byte.
  send(call(2) + frame.substr(0, 3));
  ex.runUntilIdle();
  EXPECT_EQ(calls, 2);
  ex.advance(kFrameDeadline - 1ms);
  EXPECT_EQ(invalidations, 0);
  ex.advance(1ms);
  ex.runUntilIdle();
  EXPECT_EQ(invalidations, 1);
}

}  // namespace
