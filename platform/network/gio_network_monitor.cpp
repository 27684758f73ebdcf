#include <gio/gio.h>

#include "platform/network/network_monitor.h"

namespace velmiro::platform {
namespace {

class GioNetworkPathMonitor final : public NetworkPathMonitor {
 public:
  GioNetworkPathMonitor() : monitor_(G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default()))) {}
  ~GioNetworkPathMonitor() override { g_object_unref(monitor_); }
  bool isSatisfied() const override { return g_network_monitor_get_network_available(monitor_); }

 private:
  GNetworkMonitor* monitor_;
};

}  // namespace

std::unique_ptr<NetworkPathMonitor> makeNetworkPathMonitor() { return std::make_unique<GioNetworkPathMonitor>(); }

}  // namespace velmiro::platform
