// The byte stream of a connection over a connected Unix stream socket, on the
// executor's main context: received bytes are delivered as they come (unless
// reading is stopped), and the bytes sent wait in an output queue until the
// socket takes them. The queue itself has no bound: its owner reads unsent()
// after each send and stops reading, or closes, past its own limit.
#pragma once

#include <glib.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/executor.h"
#include "base/glib_ptr.h"
#include "base/lifetime.h"
#include "platform/ipc/connection_core.h"
#include "platform/ipc/fd_watch.h"
#include "platform/process/fd_writer.h"

namespace velmiro::platform::ipc {

class SocketTransport final : public Transport {
 public:
  // Takes over the descriptor (made non-blocking here).
  explicit SocketTransport(int fd);
  ~SocketTransport() override;

  void start(std::function<void(std::string_view)> onBytes, std::function<void()> onClosed) override;
  bool send(std::string bytes) override;
  void close() override;
  std::size_t unsent() const override { return writer_.size(); }
  void setReading(bool reading) override;
  void whenDrained(std::function<void()> drained) override;

 private:
  void readable();
  void closed();
  void notifyDrained();

  int fd_;
  Executor& executor_;
  GMainContextPtr context_;
  FdWatch reading_;
  FdWriter writer_;  // the output queue
  bool started_ = false;
  bool readingStopped_ = false;
  std::function<void(std::string_view)> onBytes_;
  std::function<void()> onClosed_;
  std::function<void()> onDrained_;
  LifetimeGuard guard_;  // last: ends first
};

}  // namespace velmiro::platform::ipc
