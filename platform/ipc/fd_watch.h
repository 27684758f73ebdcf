// A watch on a descriptor, attached to a main context: while it is started,
// its callback runs on that context whenever the descriptor is ready for the
// condition. Stopping it (or destroying it) removes it from the context, so a
// callback never runs for an owner that is gone. Owned by the object it calls
// (it holds the object's address): neither copied nor moved.
#pragma once

#include <glib-unix.h>
#include <glib.h>

#include "base/fd_source.h"
#include "base/glib_ptr.h"

namespace velmiro::platform::ipc {

class FdWatch {
 public:
  using Callback = void (*)(void* owner, GIOCondition condition);

  FdWatch() = default;
  FdWatch(const FdWatch&) = delete;
  FdWatch& operator=(const FdWatch&) = delete;
  ~FdWatch() { stop(); }

  // Starts watching (a started watch is stopped first).
  void start(int fd, GIOCondition condition, GMainContext* context, void* owner, Callback callback) {
    stop();
    owner_ = owner;
    callback_ = callback;
    source_.reset(newFdSource(fd, condition));
    g_source_set_callback(source_.get(), G_SOURCE_FUNC(+[](gint, GIOCondition ready, gpointer self) -> gboolean {
                            auto* watch = static_cast<FdWatch*>(self);
                            watch->callback_(watch->owner_, ready);
                            return G_SOURCE_CONTINUE;
                          }),
                          this, nullptr);
    g_source_attach(source_.get(), context);
  }

  void stop() { source_.reset(); }

  bool active() const { return source_ != nullptr; }

 private:
  GAttachedSource source_;
  void* owner_ = nullptr;
  Callback callback_ = nullptr;
};

}  // namespace velmiro::platform::ipc
