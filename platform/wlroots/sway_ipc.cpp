#include "platform/wlroots/sway_ipc.h"

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace velmiro::platform::wayland {
namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t kHeader = sizeof kMagic + 8;
// Replies larger than this are not read (a tree of thousands of windows is
// still far below it).
constexpr std::uint32_t kLargestReply = 64u << 20;

using Clock = std::chrono::steady_clock;

// Waits for the descriptor until the deadline; false when it passed.
bool ready(int fd, short events, Clock::time_point deadline) {
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) return false;
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, static_cast<int>(left));
    if (n > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool sendAll(int fd, const char* data, std::size_t size, Clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < size) {
    if (!ready(fd, POLLOUT, deadline)) return false;
    ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool readAll(int fd, char* data, std::size_t size, Clock::time_point deadline) {
  std::size_t got = 0;
  while (got < size) {
    if (!ready(fd, POLLIN, deadline)) return false;
    ssize_t n = recv(fd, data + got, size - got, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::unique_ptr<SwayIpc> SwayIpc::connect(const std::string& socketPath) {
  sockaddr_un address{};
  if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) return nullptr;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return nullptr;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
  // A local socket connects at once or not at all.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<SwayIpc>(new SwayIpc(fd));
}

std::unique_ptr<SwayIpc> SwayIpc::connectToSession() {
  const char* path = std::getenv("SWAYSOCK");
  if (!path || !*path) return nullptr;
  return connect(path);
}

SwayIpc::~SwayIpc() { close(); }

void SwayIpc::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<Json> SwayIpc::request(SwayMessage type, const std::string& payload, std::chrono::milliseconds limit) {
  if (fd_ < 0 || payload.size() > kLargestReply) return std::nullopt;
  auto deadline = Clock::now() + limit;
  std::vector<char> message(kHeader + payload.size());
  std::memcpy(message.data(), kMagic, sizeof kMagic);
  auto length = static_cast<std::uint32_t>(payload.size());
  auto kind = static_cast<std::uint32_t>(type);
  std::memcpy(message.data() + sizeof kMagic, &length, 4);
  std::memcpy(message.data() + sizeof kMagic + 4, &kind, 4);
  std::memcpy(message.data() + kHeader, payload.data(), payload.size());
  char header[kHeader];
  if (!sendAll(fd_, message.data(), message.size(), deadline) || !readAll(fd_, header, kHeader, deadline)) {
    close();
    return std::nullopt;
  }
  std::uint32_t replyLength = 0;
  std::uint32_t replyType = 0;
  std::memcpy(&replyLength, header + sizeof kMagic, 4);
  std::memcpy(&replyType, header + sizeof kMagic + 4, 4);
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0 || replyType != kind || replyLength > kLargestReply) {
    close();
    return std::nullopt;
  }
  // The body grows as it arrives: a header that claims more than the peer
  // sends costs no more memory than what it sent.
  std::string body;
  constexpr std::size_t kPiece = 64 * 1024;
  while (body.size() < replyLength) {
    std::size_t piece = std::min<std::size_t>(kPiece, replyLength - body.size());
    std::size_t at = body.size();
    body.resize(at + piece);
    if (!readAll(fd_, body.data() + at, piece, deadline)) {
      close();
      return std::nullopt;
    }
  }
  return parseJson(body);
}

bool SwayIpc::command(const std::string& commands) {
  auto reply = request(SwayMessage::runCommand, commands);
  if (!reply || !reply->is_array() || reply->empty()) return false;
  for (const auto& outcome : *reply) {
    if (boolAt(outcome, "success") != true) return false;
  }
  return true;
}

bool swayAnswers(const std::string& socketPath, std::chrono::milliseconds limit) {
  std::optional<Json> version;
  const char* session = std::getenv("SWAYSOCK");
  if (session && socketPath == session) {
    version = sessionSwayRequest(SwayMessage::getVersion, "", limit);
  } else if (auto ipc = SwayIpc::connect(socketPath)) {
    version = ipc->request(SwayMessage::getVersion, "", limit);
  }
  return version && version->is_object() && version->contains("major");
}

namespace {

// Whether sway still holds its end: on a connection that subscribed to no
// events sway sends nothing unasked, so anything to read is its end closing.
bool stillOpen(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

struct SessionConnection {
  std::mutex mutex;
  std::string path;
  std::unique_ptr<SwayIpc> ipc;
};

// Never destroyed: a thread left behind at exit may still be using it.
SessionConnection& sessionConnection() {
  static auto* connection = new SessionConnection;
  return *connection;
}

// Runs `use` on the session's connection, opened first where it has to be,
// while no other thread uses it; `none` when no sway listens.
template <typename Use, typename Result>
Result withSessionConnection(Use use, Result none) {
  const char* path = std::getenv("SWAYSOCK");
  if (!path || !*path) return none;
  SessionConnection& shared = sessionConnection();
  std::lock_guard lock(shared.mutex);
  if (!shared.ipc || shared.ipc->descriptor() < 0 || shared.path != path || !stillOpen(shared.ipc->descriptor())) {
    shared.ipc = SwayIpc::connect(path);
    shared.path = path;
  }
  if (!shared.ipc) return none;
  return use(*shared.ipc);
}

}  // namespace

std::optional<Json> sessionSwayRequest(SwayMessage type, const std::string& payload,
                                       std::chrono::milliseconds limit) {
  return withSessionConnection([&](SwayIpc& ipc) { return ipc.request(type, payload, limit); },
                               std::optional<Json>());
}

bool sessionSwayCommand(const std::string& commands) {
  return withSessionConnection([&](SwayIpc& ipc) { return ipc.command(commands); }, false);
}

std::optional<SwayPeer> sessionSwayPeer() {
  return withSessionConnection(
      [](SwayIpc& ipc) -> std::optional<SwayPeer> {
        ucred peer{};
        socklen_t length = sizeof peer;
        if (getsockopt(ipc.descriptor(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return SwayPeer{};
        return SwayPeer{peer};
      },
      std::optional<SwayPeer>());
}

std::string windowCriteria(std::uint32_t window) { return "[con_id=" + std::to_string(window) + "]"; }

}  // namespace velmiro::platform::wayland
