// Test support (velmiro_base_testing): bounded waits on a real main context.
#include "base/testing/run_until.h"

#include <glib.h>

namespace velmiro::testing {

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  gint64 end = g_get_monotonic_time() + limit.count() * 1000;
  while (!done()) {
    if (g_get_monotonic_time() >= end) return false;
    // Wake at least every 10 ms so the limit is kept even with nothing to do.
    bool fired = false;
    guint tick = g_timeout_add(10, [](gpointer f) { *static_cast<bool*>(f) = true; return G_SOURCE_REMOVE; }, &fired);
    g_main_context_iteration(nullptr, TRUE);
    if (!fired) g_source_remove(tick);
  }
  return true;
}

bool runUntil(MainExecutor& executor, const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    // A tick, so that the iteration below returns even when nothing else happens.
    GSource* tick = g_timeout_source_new(20);
    g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, executor.context());
    g_main_context_iteration(executor.context(), TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return done();
}

}  // namespace velmiro::testing
