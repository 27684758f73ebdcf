// A source that watches a descriptor, as g_unix_fd_source_new() makes one (its
// callback a GUnixFDSourceFunc), except that it stays in its context's poll set
// while its callback runs.
//
// GLib takes a source out of the poll set for the time of its callback and puts
// it back afterwards, and each of the two steps wakes the context: one wake-up
// and one more turn of the loop for every read of a socket or a pipe. This one
// is taken out only when the context is turned again from inside its own
// callback (a nested loop): there it is held until the callback returns, so its
// callback never runs inside itself, as with GLib's own.
#pragma once

#include <glib.h>

namespace velmiro {

// A new source (the caller owns the reference) that is ready when `fd` is ready
// for `condition`; set its callback with g_source_set_callback() and
// G_SOURCE_FUNC() of a GUnixFDSourceFunc.
GSource* newFdSource(int fd, GIOCondition condition);

}  // namespace velmiro
