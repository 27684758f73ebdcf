// Test support: a fake service taking its well-known name on a bus.
#pragma once

#include <gio/gio.h>

namespace velmiro::testing {

// Asks the bus, and waits, for `name` on `bus` without queueing behind another
// owner; tells whether this connection is now its primary owner.
bool ownBusName(GDBusConnection* bus, const char* name);

}  // namespace velmiro::testing
