#include "platform/ipc/socket_transport.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/executor.h"

namespace velmiro::platform::ipc {

namespace {

void setNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

SocketTransport::SocketTransport(int fd)
    : fd_(fd), context_(g_main_context_ref(Executor::current().context())) {
  setNonBlocking(fd_);
}

SocketTransport::~SocketTransport() { close(); }

void SocketTransport::start(std::function<void(std::string_view)> onBytes, std::function<void()> onClosed) {
  onBytes_ = std::move(onBytes);
  onClosed_ = std::move(onClosed);
  if (fd_ < 0) return;
  reading_.start(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), context_.get(), this,
                 [](void* self, GIOCondition) { static_cast<SocketTransport*>(self)->readable(); });
}

bool SocketTransport::send(std::string bytes) {
  if (fd_ < 0) return false;
  outgoing_ += bytes;
  return flush();
}

void SocketTransport::close() {
  reading_.stop();
  writing_.stop();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  outgoing_.clear();
}

void SocketTransport::readable() {
  char buffer[65536];
  ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    closed();
    return;
  }
  onBytes_(std::string_view(buffer, static_cast<std::size_t>(n)));
}

void SocketTransport::closed() {
  close();
  auto onClosed = std::move(onClosed_);
  onClosed_ = nullptr;
  if (onClosed) onClosed();
}

bool SocketTransport::flush() {
  while (!outgoing_.empty()) {
    ssize_t n = ::send(fd_, outgoing_.data(), outgoing_.size(), MSG_NOSIGNAL);
    if (n > 0) {
      outgoing_.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (!writing_.active()) {
        writing_.start(fd_, static_cast<GIOCondition>(G_IO_OUT | G_IO_ERR | G_IO_HUP), context_.get(), this,
                       [](void* self, GIOCondition) {
                         auto* transport = static_cast<SocketTransport*>(self);
                         if (!transport->flush()) transport->closed();
                       });
      }
      return true;
    }
    return false;
  }
  writing_.stop();
  return true;
}

}  // namespace velmiro::platform::ipc
