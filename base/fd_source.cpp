#include "base/fd_source.h"

#include <glib-unix.h>

namespace velmiro {

namespace {

struct FdSource {
  GSource source;
  int fd;
  gpointer tag;
  GIOCondition condition;
  bool running;  // its callback is under way
  bool held;     // taken out of the poll set by a nested turn of the loop
};

gboolean dispatchFd(GSource* source, GSourceFunc callback, gpointer data) {
  auto* self = reinterpret_cast<FdSource*>(source);
  if (!callback) return G_SOURCE_REMOVE;
  if (self->running) {
    // The callback turns the loop: hold the descriptor until it returns.
    g_source_modify_unix_fd(source, self->tag, static_cast<GIOCondition>(0));
    self->held = true;
    return G_SOURCE_CONTINUE;
  }
  GIOCondition ready = g_source_query_unix_fd(source, self->tag);
  self->running = true;
  // GLib holds a reference to the source while it dispatches it: `self` stays
  // valid even when the callback destroys the source.
  gboolean keep = reinterpret_cast<GUnixFDSourceFunc>(reinterpret_cast<void (*)()>(callback))(self->fd, ready, data);
  self->running = false;
  if (self->held) {
    self->held = false;
    if (!g_source_is_destroyed(source)) g_source_modify_unix_fd(source, self->tag, self->condition);
  }
  return keep;
}

GSourceFuncs fdSourceFuncs = {nullptr, nullptr, dispatchFd, nullptr, nullptr, nullptr};

}  // namespace

GSource* newFdSource(int fd, GIOCondition condition) {
  GSource* source = g_source_new(&fdSourceFuncs, sizeof(FdSource));
  auto* self = reinterpret_cast<FdSource*>(source);
  self->fd = fd;
  self->condition = condition;
  self->running = false;
  self->held = false;
  self->tag = g_source_add_unix_fd(source, fd, condition);
  g_source_set_can_recurse(source, TRUE);
  g_source_set_static_name(source, "velmiro fd");
  return source;
}

}  // namespace velmiro
