// The byte stream of a connection over a connected Unix stream socket, on the
// executor's main context: received bytes are delivered as they come, and the
// bytes sent wait in an output queue until the socket takes them.
#pragma once

#include <glib.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/glib_ptr.h"
#include "platform/ipc/connection_core.h"
#include "platform/ipc/fd_watch.h"

namespace velmiro::platform::ipc {

class SocketTransport final : public Transport {
 public:
  // Takes over the descriptor (made non-blocking here).
  explicit SocketTransport(int fd);
  ~SocketTransport() override;

  void start(std::function<void(std::string_view)> onBytes, std::function<void()> onClosed) override;
  bool send(std::string bytes) override;
  void close() override;

 private:
  void readable();
  void closed();
  bool flush();

  int fd_;
  GMainContextPtr context_;
  FdWatch reading_;
  FdWatch writing_;
  std::string outgoing_;
  std::function<void(std::string_view)> onBytes_;
  std::function<void()> onClosed_;
};

}  // namespace velmiro::platform::ipc
