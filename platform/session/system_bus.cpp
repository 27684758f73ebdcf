// systemBusMayExist (session_checks.h) in a file of its own: the lean runs ask
// it without taking the X server's code or GIO with it.
#include <unistd.h>

#include <cstdlib>

#include "platform/session/session_checks.h"

namespace velmiro::platform::session {

bool systemBusMayExist() {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  return (address && *address) || access("/run/dbus/system_bus_socket", F_OK) == 0 ||
         access("/var/run/dbus/system_bus_socket", F_OK) == 0;
}

}  // namespace velmiro::platform::session
