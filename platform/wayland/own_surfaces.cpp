#include "platform/wayland/own_surfaces.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace velmiro::platform::wayland {
namespace {

constexpr char kHide = 'h';
constexpr char kHidden = 'H';

std::optional<std::string> executableOf(const std::string& procEntry) {
  char buffer[PATH_MAX];
  ssize_t n = readlink((procEntry + "/exe").c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

sockaddr_un addressOf(const std::string& name, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Abstract: the first byte of the path is NUL.
  std::size_t size = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), size);
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
  return address;
}

// The processes whose overlay socket of this user is bound, from the list of
// the network namespace's Unix sockets (an abstract socket is reachable only
// from its own namespace: any other is none a capture could ask); none when
// the list cannot be read.
std::optional<std::vector<pid_t>> processesWithOverlaySockets() {
  FILE* list = std::fopen("/proc/net/unix", "re");
  if (!list) return std::nullopt;
  std::string prefix = "@" + ownSurfaceSocketName(getuid(), 0);
  prefix.pop_back();  // the "0": any process
  std::vector<pid_t> found;
  char line[512];
  while (std::fgets(line, sizeof line, list)) {
    const char* path = std::strrchr(line, ' ');
    if (!path || std::strncmp(path + 1, prefix.c_str(), prefix.size()) != 0) continue;
    char* end = nullptr;
    long pid = std::strtol(path + 1 + prefix.size(), &end, 10);
    if (pid <= 0 || !end || (*end != '\n' && *end != '\0')) continue;
    if (std::find(found.begin(), found.end(), pid) == found.end()) found.push_back(static_cast<pid_t>(pid));
  }
  std::fclose(list);
  return found;
}

// The other live processes of this executable that may show an overlay:
// those with an overlay socket, else (no socket list to read) every one.
std::vector<pid_t> sameProgram() {
  std::vector<pid_t> found;
  auto self = executableOf("/proc/self");
  if (!self) return found;
  pid_t own = getpid();
  if (auto candidates = processesWithOverlaySockets()) {
    for (pid_t pid : *candidates) {
      if (pid != own && executableOf("/proc/" + std::to_string(pid)) == self) found.push_back(pid);
    }
    return found;
  }
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (!end || *end || pid <= 0 || pid == own) continue;
    if (executableOf(std::string("/proc/") + entry->d_name) == self) found.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return found;
}

bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

}  // namespace

std::string ownSurfaceSocketName(uid_t uid, pid_t pid) {
  return "velmiro-overlay-" + std::to_string(uid) + "-" + std::to_string(pid);
}

OwnSurfacesHidden::OwnSurfacesHidden(std::chrono::steady_clock::time_point deadline)
    : OwnSurfacesHidden(deadline, sameProgram()) {}

OwnSurfacesHidden::OwnSurfacesHidden(std::chrono::steady_clock::time_point deadline,
                                     const std::vector<pid_t>& processes) {
  for (pid_t pid : processes) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    socklen_t length = 0;
    sockaddr_un address = addressOf(ownSurfaceSocketName(getuid(), pid), length);
    // A process of the program without an overlay has no socket.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      close(fd);
      continue;
    }
    // The name is not a secret: a socket bound by any other process (of
    // another user above all) is not the overlay's, and is not waited for.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid() || peer.pid != pid) {
      close(fd);
      continue;
    }
    connections_.push_back(fd);
  }
  // A constructor that throws runs no destructor: the connections close here.
  auto fail = [this](const char* what) {
    for (int fd : connections_) close(fd);
    connections_.clear();
    throw std::runtime_error(what);
  };
  char ask = kHide;
  for (int fd : connections_) {
    if (send(fd, &ask, 1, MSG_NOSIGNAL) != 1) fail("an overlay did not take the request");
  }
  for (int fd : connections_) {
    char answer = 0;
    if (!waitFor(fd, POLLIN, deadline) || recv(fd, &answer, 1, 0) != 1 || answer != kHidden) {
      fail("an overlay did not hide in time");
    }
  }
}

OwnSurfacesHidden::~OwnSurfacesHidden() {
  for (int fd : connections_) close(fd);
}

OwnSurfaceServer::OwnSurfaceServer(std::function<void(std::function<void()>)> hide, std::function<void()> show)
    : hide_(std::move(hide)), show_(std::move(show)) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  socklen_t length = 0;
  sockaddr_un address = addressOf(ownSurfaceSocketName(getuid(), getpid()), length);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return;
  }
  listener_ = fd;
}

OwnSurfaceServer::~OwnSurfaceServer() {
  *alive_ = false;
  for (int fd : clients_) close(fd);
  if (listener_ >= 0) close(listener_);
}

std::vector<int> OwnSurfaceServer::descriptors() const {
  std::vector<int> all = clients_;
  if (listener_ >= 0) all.push_back(listener_);
  return all;
}

void OwnSurfaceServer::serve() {
  if (listener_ < 0) return;
  while (true) {
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) break;
    // Only a capture may ask: a process of this user running this program
    // (the name is not a secret, and a connection held open keeps the
    // overlay hidden).
    ucred peer{};
    socklen_t size = sizeof peer;
    bool capture = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid() && peer.pid > 0;
    if (capture) {
      auto program = executableOf("/proc/" + std::to_string(peer.pid));
      capture = program && program == executableOf("/proc/self");
    }
    if (!capture) {
      close(fd);
      continue;
    }
    clients_.push_back(fd);
  }
  std::vector<int> gone;
  for (int fd : clients_) {
    char c = 0;
    ssize_t n = recv(fd, &c, 1, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      gone.push_back(fd);
    } else if (n == 1 && c == kHide) {
      waiting_.push_back(fd);
    }
  }
  for (int fd : gone) {
    close(fd);
    std::erase(clients_, fd);
    std::erase(waiting_, fd);
  }
  if (!waiting_.empty()) {
    if (hidden_) {
      confirm();
    } else if (!hiding_) {
      hiding_ = true;
      std::weak_ptr<bool> alive = alive_;
      hide_([this, alive] {
        if (alive.expired()) return;
        hiding_ = false;
        hidden_ = true;
        confirm();
        // Every capture may have gone meanwhile.
        if (clients_.empty()) {
          hidden_ = false;
          show_();
        }
      });
    }
  }
  if (clients_.empty() && hidden_) {
    hidden_ = false;
    show_();
  }
}

void OwnSurfaceServer::confirm() {
  char answer = kHidden;
  for (int fd : waiting_) send(fd, &answer, 1, MSG_NOSIGNAL);
  waiting_.clear();
}

}  // namespace velmiro::platform::wayland
