// Test support: waits on a real main context for conditions that no event
// announces (a file that appears, a process that ends), checking them at least
// every 20 ms, with a wall-clock limit.
#pragma once

#include <chrono>
#include <functional>

#include "base/executor.h"

namespace velmiro::testing {

// Iterates the default main context (where GTK, libsoup servers and GSubprocess
// deliver) until done() holds or `limit` of real time has passed; tells whether
// done() held.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Iterates the executor's main context until done() holds or `limit` of real
// time has passed; tells whether done() held.
bool runUntil(MainExecutor& executor, const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace velmiro::testing
