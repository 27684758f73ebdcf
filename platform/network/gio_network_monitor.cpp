// The network path on GIO: GNetworkMonitor's network-available.
#include <gio/gio.h>

#include "base/glib_ptr.h"
#include "platform/network/network_monitor.h"

namespace velmiro::platform {
namespace {

class GioNetworkPathMonitor final : public NetworkPathMonitor {
 public:
  GioNetworkPathMonitor() : monitor_(GRef<GNetworkMonitor>::share(g_network_monitor_get_default())) {}
  bool isSatisfied() const override { return g_network_monitor_get_network_available(monitor_.get()); }

 private:
  GRef<GNetworkMonitor> monitor_;
};

}  // namespace

std::unique_ptr<NetworkPathMonitor> makeNetworkPathMonitor() { return std::make_unique<GioNetworkPathMonitor>(); }

}  // namespace velmiro::platform
