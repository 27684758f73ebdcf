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
  bool empty() const { return size() == 0; }
  // The bytes still waiting for the descriptor.
  std::size_t size() const { return pending_.size() - written_; }
  // `emptied` runs each time a write resumed from the context has written the
  // last waiting byte (never from within write()). It may destroy the writer.
  void setEmptied(std::function<void()> emptied) { emptied_ = std::move(emptied); }

 private:
  bool flush();

  GMainContextPtr context_;
  std::function<void()> failed_;
  std::function<void()> emptied_;
  int fd_ = -1;
  Kind kind_ = Kind::stream;
  // The queue: the first written_ bytes are written already and leave it in
  // bulk, not after each partial write.
  std::string pending_;
  std::size_t written_ = 0;
  GAttachedSource writable_;
};

}  // namespace velmiro::platform
