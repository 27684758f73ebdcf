// The address of a socket named after a service in the socket folder, whatever
// the folder's length. A Unix socket address holds at most 107 bytes of path:
// when the folder and the name do not fit, the same socket file is reached
// through an open descriptor of the folder, as /proc/self/fd/N/NAME, for as
// long as the address lives.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

namespace velmiro::platform::ipc {

class SocketAddress {
 public:
  SocketAddress(const std::string& directory, const std::string& name);
  ~SocketAddress();
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;

  // False when not even the short form fits (or the folder cannot be opened);
  // why() then says so.
  bool valid() const { return valid_; }
  const std::string& why() const { return why_; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t length() const { return sizeof address_; }

 private:
  sockaddr_un address_{};
  int directoryFd_ = -1;
  bool valid_ = false;
  std::string why_;
};

}  // namespace velmiro::platform::ipc
