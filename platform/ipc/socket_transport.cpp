#include "platform/ipc/socket_transport.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmiro::platform::ipc {

namespace {

void setNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

SocketTransport::SocketTransport(int fd)
    : fd_(fd),
      executor_(Executor::current()),
      context_(g_main_context_ref(executor_.context())),
      writer_(context_.get(), [this] { closed(); }) {
  setNonBlocking(fd_);
  writer_.attach(fd_, FdWriter::Kind::socket);
  writer_.setEmptied([this] { notifyDrained(); });
}

SocketTransport::~SocketTransport() { close(); }

void SocketTransport::start(std::function<void(std::string_view)> onBytes, std::function<void()> onClosed) {
  onBytes_ = std::move(onBytes);
  onClosed_ = std::move(onClosed);
  started_ = true;
  setReading(!readingStopped_);
}

void SocketTransport::setReading(bool reading) {
  readingStopped_ = !reading;
  if (fd_ < 0 || !started_) return;
  if (!reading) {
    reading_.stop();
  } else if (!reading_.active()) {
    reading_.start(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), context_.get(), this,
                   [](void* self, GIOCondition) { static_cast<SocketTransport*>(self)->readable(); });
  }
}

bool SocketTransport::send(std::string bytes) {
  if (fd_ < 0) return false;
  if (!writer_.write(bytes)) return false;
  // The socket may have taken the whole queue at once, with no wait for it.
  if (writer_.empty()) notifyDrained();
  return true;
}

void SocketTransport::whenDrained(std::function<void()> drained) {
  onDrained_ = std::move(drained);
  if (unsent() == 0) notifyDrained();
}

void SocketTransport::notifyDrained() {
  if (!onDrained_) return;
  // Posted: the owner hears of it outside its own send().
  executor_.post(guard_.wrap([this] {
    if (unsent() > 0 || fd_ < 0) return;  // more came meanwhile: wait for it to go
    if (auto drained = std::exchange(onDrained_, nullptr)) drained();
  }));
}

void SocketTransport::close() {
  reading_.stop();
  writer_.clear();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  onDrained_ = nullptr;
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

}  // namespace velmiro::platform::ipc
