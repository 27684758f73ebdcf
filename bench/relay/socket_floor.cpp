// The floor under the relay: what its sockets alone cost.
//
//   velmiro-bench-socket-floor [--poll] HOPS N [REQUEST_BYTES REPLY_BYTES]
//
// Starts a chain of HOPS + 1 processes, each joined to the next by a Unix
// stream socket, like the road's client, host, service and runtime (HOPS 3).
// The first sends N length-prefixed requests of REQUEST_BYTES (default 130, a
// "status" envelope) one after the other; each process in the middle relays
// the bytes on unchanged, and the last answers each with REPLY_BYTES (default
// 330, a "status" reply with the host's version), which travel back the same
// way. Nothing is parsed, every read blocks: no cost of the road's own is in it.
// With --poll every process waits in poll() before each read, as an event loop
// does: the floor an event-driven relay can reach.
// Prints "requests N failed F total_us T first100_us A last100_us B median_us M" like
// tandemry-request --repeat.
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/request/timings.h"

namespace {

bool usePoll = false;

bool readAll(int fd, char* at, std::size_t size) {
  while (size > 0) {
    if (usePoll) {
      pollfd wait{fd, POLLIN, 0};
      if (::poll(&wait, 1, -1) != 1) return false;
    }
    ssize_t n = ::read(fd, at, size);
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool writeAll(int fd, const char* at, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, at, size);
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// One message: a 4-byte length, then that many bytes.
bool readMessage(int fd, std::string& message) {
  std::uint32_t length = 0;
  if (!readAll(fd, reinterpret_cast<char*>(&length), sizeof length) || length > (1u << 20)) return false;
  message.resize(length);
  return readAll(fd, message.data(), length);
}

bool writeMessage(int fd, const std::string& message) {
  std::string framed(sizeof(std::uint32_t), '\0');
  auto length = static_cast<std::uint32_t>(message.size());
  std::memcpy(framed.data(), &length, sizeof length);
  framed += message;
  return writeAll(fd, framed.data(), framed.size());
}

// A process in the middle: requests from `before` go on to `after`, and the
// replies from `after` come back, until either side ends.
void relay(int before, int after) {
  std::string message;
  while (readMessage(before, message) && writeMessage(after, message) && readMessage(after, message) &&
         writeMessage(before, message)) {
  }
}

// The last process: each request must have arrived whole (its bytes unchanged
// on the way) before it is answered; a damaged one ends the chain.
void answer(int before, std::size_t requestBytes, std::size_t replyBytes) {
  std::string message, reply(replyBytes, 'r');
  while (readMessage(before, message) && message == std::string(requestBytes, 'q') && writeMessage(before, reply)) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--poll") == 0) {
    usePoll = true;
    --argc;
    ++argv;
  }
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: velmiro-bench-socket-floor [--poll] HOPS N [REQUEST_BYTES REPLY_BYTES]\n");
    return 2;
  }
  int hops = std::atoi(argv[1]);
  long count = std::atol(argv[2]);
  std::size_t requestBytes = argc == 5 ? std::strtoul(argv[3], nullptr, 10) : 130;
  std::size_t replyBytes = argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 330;
  if (hops < 1 || count < 1) {
    std::fprintf(stderr, "velmiro-bench-socket-floor: HOPS and N must be at least 1\n");
    return 2;
  }
  // pairs[i] joins process i (the client is 0) and process i + 1.
  std::vector<std::pair<int, int>> pairs;
  for (int i = 0; i < hops; ++i) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      std::perror("socketpair");
      return 1;
    }
    pairs.emplace_back(fds[0], fds[1]);
  }
  std::vector<pid_t> children;
  for (int i = 1; i <= hops; ++i) {
    pid_t pid = ::fork();
    if (pid < 0) {
      std::perror("fork");
      return 1;
    }
    if (pid == 0) {
      int before = pairs[i - 1].second;
      int after = i < hops ? pairs[i].first : -1;
      for (int j = 0; j < hops; ++j) {
        if (pairs[j].first != after && pairs[j].first != before) ::close(pairs[j].first);
        if (pairs[j].second != after && pairs[j].second != before) ::close(pairs[j].second);
      }
      if (after >= 0) {
        relay(before, after);
      } else {
        answer(before, requestBytes, replyBytes);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  int out = pairs[0].first;
  for (auto& [a, b] : pairs) {
    if (a != out) ::close(a);
    ::close(b);
  }

  using Clock = std::chrono::steady_clock;
  std::string request(requestBytes, 'q'), reply;
  std::vector<long> micros;
  long failed = 0;
  for (long i = 0; i < count; ++i) {
    auto begun = Clock::now();
    if (!writeMessage(out, request) || !readMessage(out, reply) || reply != std::string(replyBytes, 'r')) {
      ++failed;
      break;
    }
    micros.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begun).count());
  }
  ::close(out);
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
  velmiro::timings::printFigures("requests", count, failed, micros);
  return failed ? 1 : 0;
}
