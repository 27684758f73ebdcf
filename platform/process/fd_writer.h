// Bytes for a non-blocking descriptor (a pipe, a stream socket): written at
// once as far as the descriptor takes them, the rest, in order, when the main
// context finds it writable again.
#pragma once

#include <glib.h>

#include "base/glib_ptr.h"

#include <functional>
#include <string>
#include <string_view>

namespace velmiro::platform {

class FdWriter {
 public:
  // How the descriptor is written: a socket with MSG_NOSIGNAL, so that a peer
  // that went away fails the write instead of raising SIGPIPE.
  enum class Kind { stream, socket };

  // `failed` runs when a write resumed from the context fails (the reader went
  // away, or another error); a write called directly reports its failure by
  // its result instead. It may destroy the writer.
  FdWriter(GMainContext* context, std::function<void()> failed);
  ~FdWriter();
  FdWriter(const FdWriter&) = delete;
  FdWriter& operator=(const FdWriter&) = delete;

  // The descriptor to write, which the caller keeps and sets non-blocking.
  void attach(int fd, Kind kind);
  // Queues the bytes after those still waiting and writes what the descriptor
  // takes now; false when a write failed.
  bool write(std::string_view bytes);
  // Drops the waiting bytes and the wait for the descriptor (before it closes).
  void clear();
  bool empty() const { return pending_.empty(); }

 private:
  bool flush();

  GMainContextPtr context_;
  std::function<void()> failed_;
  int fd_ = -1;
  Kind kind_ = Kind::stream;
  std::string pending_;
  GAttachedSource writable_;
};

}  // namespace velmiro::platform
