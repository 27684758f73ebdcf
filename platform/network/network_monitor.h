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

// For tests: every monitor it makes reads one shared switch.
class FakeNetwork {
 public:
  bool satisfied = true;
  int monitorsStarted = 0;
  int monitorsAlive = 0;
  NetworkPathMonitorFactory factory() {
    return [this] { return std::unique_ptr<NetworkPathMonitor>(new Monitor(*this)); };
  }

 private:
  class Monitor final : public NetworkPathMonitor {
   public:
    explicit Monitor(FakeNetwork& n) : n_(n) {
      ++n_.monitorsStarted;
      ++n_.monitorsAlive;
    }
    ~Monitor() override { --n_.monitorsAlive; }
    bool isSatisfied() const override { return n_.satisfied; }

   private:
    FakeNetwork& n_;
  };
};

}  // namespace velmiro::platform
