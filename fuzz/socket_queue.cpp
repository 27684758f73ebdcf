// The socket transport's output queue under a connection with an output
// limit: a peer on the other end of a real socket pair sends calls (answered
// at once, or held and answered later, with replies of chosen sizes), reads
// some of what it is owed or none, sends half frames, lets time pass and
// leaves, as the input bytes say. Whatever it does, the connection never owes
// it more than twice its limit while it is open, every reply reaches it whole
// and at most once, and a call that waited while the connection stopped
// reading is taken once the peer has read.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>

#include "base/executor.h"
#include "platform/ipc/connection_core.h"
#include "platform/ipc/socket_transport.h"
#include "platform/ipc/wire.h"

using namespace velmiro;
using namespace velmiro::platform::ipc;

namespace {

// The socket transport, seen from outside: what it owes after each send.
class Watched final : public Transport {
 public:
  explicit Watched(int fd) : inner_(fd) {}
  void start(std::function<void(std::string_view)> onBytes, std::function<void()> onClosed) override {
    inner_.start(std::move(onBytes), std::move(onClosed));
  }
  bool send(std::string bytes) override { return inner_.send(std::move(bytes)); }
  void close() override { inner_.close(); }
  std::size_t unsent() const override { return inner_.unsent(); }
  void setReading(bool reading) override { inner_.setReading(reading); }
  void whenDrained(std::function<void()> drained) override { inner_.whenDrained(std::move(drained)); }

 private:
  SocketTransport inner_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static VirtualExecutor* executor = new VirtualExecutor();
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  int buffer = 16384;
  ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  int peer = pair[1];
  Watched* transport = nullptr;
  auto connection = std::make_shared<CoreConnection>(
      [&transport, fd = pair[0]](std::function<void(Established)> done) {
        auto t = std::make_unique<Watched>(fd);
        transport = t.get();
        done({std::move(t), PeerCredentials{}});
      },
      nullptr);
  std::size_t limit = 4096;
  connection->setOutputLimit(limit);
  std::vector<std::pair<Reply, std::size_t>> held;
  std::size_t replySize = 100;
  bool answerAll = false;  // at the end: nothing more is held
  connection->setExportedHandler([&](const std::string& selector, std::string, Reply reply) {
    if (selector == "hold" && !answerAll) {
      held.emplace_back(reply, replySize);
    } else {
      reply(std::string(replySize, 'r'));
    }
  });
  connection->resume();

  std::uint64_t nextId = 1;
  std::set<std::uint64_t> sent, answered;
  wire::FrameReader reader(1 << 22);
  bool peerOpen = true;
  // Until the peer sends half a frame, its calls are whole frames and each
  // reply must match one of them; after that its stream is garbage.
  bool clean = true;
  // The bytes read.
  auto readSome = [&](std::size_t most) {
    char chunk[8192];
    std::size_t total = 0;
    while (most > 0) {
      ssize_t n = ::recv(peer, chunk, std::min(most, sizeof chunk), MSG_DONTWAIT);
      if (n <= 0) break;
      most -= static_cast<std::size_t>(n);
      total += static_cast<std::size_t>(n);
      reader.append(std::string_view(chunk, static_cast<std::size_t>(n)));
      while (auto frame = reader.next()) {
        // Whole, for a call that was made, and once.
        if (frame->kind == wire::Kind::Call) __builtin_trap();
        if (clean && (!sent.contains(frame->id) || !answered.insert(frame->id).second)) __builtin_trap();
      }
      if (reader.failed()) __builtin_trap();
    }
    return total;
  };
  for (std::size_t at = 0; at + 1 < size && peerOpen; at += 2) {
    std::uint8_t op = data[at] % 9, arg = data[at + 1];
    switch (op) {
      case 0:
      case 1: {
        std::string frame = wire::encode({wire::Kind::Call, nextId, op == 0 ? "echo" : "hold", "x"});
        ssize_t n = ::send(peer, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(frame.size())) {
          sent.insert(nextId);
        } else if (n > 0) {
          clean = false;  // a full socket took part of the frame: half a frame, as below
        }
        ++nextId;
        break;
      }
      case 2:
        for (auto& [reply, bytes] : held) reply(std::string(bytes, 'h'));
        held.clear();
        break;
      case 3:
        readSome(static_cast<std::size_t>(arg) * 256);
        break;
      case 4:
        replySize = static_cast<std::size_t>(arg) * 64 + 1;
        break;
      case 5:
        executor->advance(std::chrono::milliseconds(arg * 40));
        break;
      case 6: {
        std::string half = wire::encode({wire::Kind::Call, nextId++, "echo", std::string(arg, 'p')});
        ::send(peer, half.data(), 1 + arg % (half.size() - 1), MSG_NOSIGNAL | MSG_DONTWAIT);
        clean = false;
        break;
      }
      case 7:
        limit = 1024 + static_cast<std::size_t>(arg) * 128;
        connection->setOutputLimit(limit);
        break;
      case 8:
        if (arg % 4 == 0) {
          ::shutdown(peer, SHUT_WR);
          peerOpen = false;
        }
        break;
    }
    executor->runUntilIdle();
    if (connection->valid() && transport && transport->unsent() > 2 * limit) __builtin_trap();
  }
  // The peer reads everything it is owed: every held reply and every call
  // still waiting then comes through.
  answerAll = true;
  for (auto& [reply, bytes] : held) reply(std::string(bytes, 'h'));
  held.clear();
  for (int round = 0; round < 10000 && connection->valid(); ++round) {
    std::size_t read = readSome(1 << 20);
    executor->runUntilIdle();
    if (connection->valid() && transport->unsent() > 2 * limit) __builtin_trap();
    if (read == 0 && transport->unsent() == 0) break;
  }
  // A connection that is still open has taken every call and answered it.
  if (clean && peerOpen && connection->valid() && answered.size() != sent.size()) __builtin_trap();
  connection->invalidate();
  executor->runUntilIdle();
  connection.reset();
  executor->runUntilIdle();
  ::close(peer);
  executor->advance(std::chrono::seconds(10));
  return 0;
}
