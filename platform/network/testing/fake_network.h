// The network's path as tests switch it.
#pragma once

#include <memory>

#include "platform/network/network_monitor.h"

namespace velmiro::platform {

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
