#include "platform/process/fd_writer.h"

#include <errno.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmiro::platform {

FdWriter::FdWriter(GMainContext* context, std::function<void()> failed)
    : context_(g_main_context_ref(context)), failed_(std::move(failed)) {}

FdWriter::~FdWriter() = default;

void FdWriter::attach(int fd, Kind kind) {
  clear();
  fd_ = fd;
  kind_ = kind;
}

namespace {

// Written bytes leave the front of the queue once they are this many and at
// least half of it; a queue this large gives its memory back when empty.
constexpr std::size_t kCompactBytes = 65536;

}  // namespace

bool FdWriter::write(std::string_view bytes) {
  if (empty()) {
    // Nothing waits: the bytes go straight from the caller's buffer, and only
    // what the descriptor does not take now is queued.
    while (!bytes.empty()) {
      ssize_t n = kind_ == Kind::socket ? ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                        : ::write(fd_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      return false;  // EPIPE (the reader closed its end or ended) or another error
    }
    if (bytes.empty()) return true;
  }
  pending_.append(bytes);
  return flush();
}

void FdWriter::clear() {
  writable_.reset();
  std::string().swap(pending_);
  written_ = 0;
}

bool FdWriter::flush() {
  while (size() > 0) {
    const char* from = pending_.data() + written_;
    ssize_t n = kind_ == Kind::socket ? ::send(fd_, from, size(), MSG_NOSIGNAL) : ::write(fd_, from, size());
    if (n > 0) {
      written_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (written_ >= kCompactBytes && written_ * 2 >= pending_.size()) {
        pending_.erase(0, written_);
        written_ = 0;
      }
      if (!writable_) {
        writable_.reset(g_unix_fd_source_new(fd_, static_cast<GIOCondition>(G_IO_OUT | G_IO_ERR | G_IO_HUP)));
        g_source_set_callback(writable_.get(), G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer self) -> gboolean {
                                auto* writer = static_cast<FdWriter*>(self);
                                if (!writer->flush()) {
                                  writer->writable_.reset();
                                  // The handler may end the writer: nothing of it is touched after.
                                  auto failed = writer->failed_;
                                  if (failed) failed();
                                } else if (writer->empty() && writer->emptied_) {
                                  auto emptied = writer->emptied_;
                                  emptied();
                                }
                                return G_SOURCE_CONTINUE;
                              }),
                              this, nullptr);
        g_source_attach(writable_.get(), context_.get());
      }
      return true;
    }
    // EPIPE (the reader closed its end or ended) or another error.
    return false;
  }
  if (pending_.capacity() > kCompactBytes) {
    std::string().swap(pending_);
  } else {
    pending_.clear();
  }
  written_ = 0;
  writable_.reset();
  return true;
}

}  // namespace velmiro::platform
