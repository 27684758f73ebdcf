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

bool FdWriter::write(std::string_view bytes) {
  pending_.append(bytes);
  return flush();
}

void FdWriter::clear() {
  writable_.reset();
  pending_.clear();
}

bool FdWriter::flush() {
  while (!pending_.empty()) {
    ssize_t n = kind_ == Kind::socket ? ::send(fd_, pending_.data(), pending_.size(), MSG_NOSIGNAL)
                                      : ::write(fd_, pending_.data(), pending_.size());
    if (n > 0) {
      pending_.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (!writable_) {
        writable_.reset(g_unix_fd_source_new(fd_, static_cast<GIOCondition>(G_IO_OUT | G_IO_ERR | G_IO_HUP)));
        g_source_set_callback(writable_.get(), G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer self) -> gboolean {
                                auto* writer = static_cast<FdWriter*>(self);
                                if (!writer->flush()) {
                                  writer->writable_.reset();
                                  // The handler may end the writer: nothing of it is touched after.
                                  auto failed = writer->failed_;
                                  if (failed) failed();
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
  writable_.reset();
  return true;
}

}  // namespace velmiro::platform
