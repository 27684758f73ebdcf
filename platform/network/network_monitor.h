// Whether the network path is usable: GIO's network monitor says whether the
// network is available (on Linux, whether there is a route to the internet).
#pragma once

#include <functional>
#include <memory>

namespace velmiro::platform {

class NetworkPathMonitor {
 public:
  virtual ~NetworkPathMonitor() = default;
  // The path's status at the last look: true when satisfied.
  virtual bool isSatisfied() const = 0;
};

using NetworkPathMonitorFactory = std::function<std::unique_ptr<NetworkPathMonitor>()>;

// A monitor of the system's network (GNetworkMonitor's network-available).
std::unique_ptr<NetworkPathMonitor> makeNetworkPathMonitor();

}  // namespace velmiro::platform
