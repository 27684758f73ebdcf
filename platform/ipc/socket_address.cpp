#include "platform/ipc/socket_address.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace velmiro::platform::ipc {

namespace {

bool fill(sockaddr_un& address, const std::string& path) {
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

SocketAddress::SocketAddress(const std::string& directory, const std::string& name) {
  address_.sun_family = AF_UNIX;
  if (fill(address_, directory + "/" + name)) {
    valid_ = true;
    return;
  }
  directoryFd_ = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd_ < 0) {
    why_ = "cannot open the socket folder " + directory + ": " + std::strerror(errno);
    return;
  }
  if (fill(address_, "/proc/self/fd/" + std::to_string(directoryFd_) + "/" + name)) {
    valid_ = true;
    return;
  }
  why_ = "the socket name " + name + " does not fit a socket address, even through the folder's descriptor";
}

SocketAddress::~SocketAddress() {
  if (directoryFd_ >= 0) ::close(directoryFd_);
}

}  // namespace velmiro::platform::ipc
