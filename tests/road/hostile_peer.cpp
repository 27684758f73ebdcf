// A hostile peer of the host for the road tests: it speaks the IPC framing on
// the host's socket by hand and misbehaves in one of these ways. Copied into a
// bundle with the app's Info.plist, it passes the host's identity check, as
// any program of the same user could.
//
//   hostile-peer SOCKET flood            sends status requests without end and
//                                        never reads a reply
//   hostile-peer SOCKET calls N BYTES    sends N requests of BYTES each while
//                                        reading the replies; prints a line
//                                        "reply CODE" for each ("ok" for a
//                                        result), then "answered N"
//   hostile-peer SOCKET trickle          sends one request a byte a second
//   hostile-peer SOCKET idle             connects and sends nothing
//   hostile-peer SOCKET big BYTES        sends one frame of BYTES
//
// Each prints "connected" once connected and "closed" when the host ends the
// connection; it runs until then or until it is killed.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/json.h"
#include "platform/ipc/wire.h"

using namespace velmiro;
namespace wire = velmiro::platform::ipc::wire;

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string request(long i, std::size_t bytes = 0) {
  std::string head = R"({"version":1,"id":"h)" + std::to_string(i) + R"(","operation":"status","params":{"p":")";
  std::string tail = "\"}}";
  std::size_t pad = bytes > head.size() + tail.size() ? bytes - head.size() - tail.size() : 0;
  return head + std::string(pad, 'x') + tail;
}

std::string call(long i, std::size_t bytes = 0) {
  return wire::encode({wire::Kind::Call, static_cast<std::uint64_t>(i), "perform:reply:", request(i, bytes)});
}

// Writes everything; false once the host has closed the connection.
bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Waits until the host closes the connection, reading and dropping what comes.
void untilClosed(int fd) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  say("closed");
}

std::string codeOf(const std::string& payload) {
  auto reply = parseJson(payload).value_or(Json());
  if (objectAt(reply, "result")) return "ok";
  const Json* error = objectAt(reply, "error");
  return error ? stringAt(*error, "code").value_or("?") : "?";
}

// Sends the calls and reads the replies at the same time: the host may stop
// reading until its replies are taken.
void calls(int fd, long count, std::size_t bytes) {
  std::string out;
  for (long i = 0; i < count; ++i) out += call(i, bytes);
  std::size_t sent = 0;
  wire::FrameReader reader(1 << 20);
  long answered = 0;
  while (answered < count) {
    pollfd p{fd, static_cast<short>(POLLIN | (sent < out.size() ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, -1) < 0) continue;
    if (p.revents & POLLOUT) {
      ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[65536];
      ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        say("closed");
        return;
      }
      if (n < 0) continue;
      reader.append(std::string_view(buffer, static_cast<std::size_t>(n)));
      while (auto frame = reader.next()) {
        ++answered;
        say("reply " + (frame->kind == wire::Kind::Reply ? codeOf(frame->payload) : std::string("dropped")));
      }
    }
  }
  say("answered " + std::to_string(answered));
  untilClosed(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string path = argv[1], mode = argv[2];
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return 2;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    say("cannot connect");
    return 1;
  }
  say("connected");
  if (mode == "flood") {
    for (long i = 0; sendAll(fd, call(i)); ++i) {
    }
    say("closed");
  } else if (mode == "calls" && argc == 5) {
    calls(fd, std::stol(argv[3]), std::stoul(argv[4]));
  } else if (mode == "trickle") {
    std::string frame = call(0);
    for (char c : frame) {
      if (!sendAll(fd, std::string_view(&c, 1))) break;
      pollfd p{fd, POLLIN, 0};
      // A second between bytes, unless the host closes first.
      if (::poll(&p, 1, 1000) > 0) break;
    }
    untilClosed(fd);
  } else if (mode == "idle") {
    untilClosed(fd);
  } else if (mode == "big" && argc == 4) {
    std::size_t bytes = std::stoul(argv[3]);
    std::string frame = wire::encode({wire::Kind::Call, 1, "perform:reply:", std::string(bytes, 'x')});
    sendAll(fd, frame);
    untilClosed(fd);
  } else {
    return 2;
  }
  return 0;
}
