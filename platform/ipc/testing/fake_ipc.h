// An in-memory IPC system for tests: services, hosted services, agents and
// code identities live in this object; frames go through the same connection
// logic (limits, exactly-once answers, identity gate) as on a real socket, and
// every delivery is posted to the executor.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/ipc/connection_core.h"
#include "platform/ipc/ipc.h"

namespace velmiro::platform::ipc {

class FakeListener;

class FakeIpcSystem final : public IpcSystem {
 public:
  FakeIpcSystem();
  ~FakeIpcSystem() override;

  std::shared_ptr<Listener> listen(const std::string& serviceName) override;
  std::shared_ptr<Listener> hostedServiceListener(std::function<void()> hostGone) override;
  std::shared_ptr<Connection> connectToService(const std::string& serviceName) override;
  std::shared_ptr<Connection> connectToHostedService(const std::string& bundlePath,
                                                     const std::string& serviceName) override;
  AgentStatus agentStatus(const std::string& descriptionPath) override;
  void registerAgent(const std::string& descriptionPath) override;
  Task<void> unregisterAgent(const std::string& descriptionPath) override;
  bool bundleSatisfies(const std::string& bundlePath, const CodeRequirement& requirement) override;

  // What each side sees of the other: a listener's peers are clients, a
  // client's peer is the service.
  PeerCredentials clientPeer;
  PeerCredentials servicePeer;
  // Code identity of each pid (what its bundle declares).
  std::map<pid_t, CodeRequirement> processIdentities;
  // Code identity of bundles on disk.
  std::map<std::string, CodeRequirement> bundleIdentities;
  // Runs when a client connects to a name nobody listens on (an on-demand
  // start); it may listen on the name.
  std::map<std::string, std::function<void()>> onDemand;
  // The hosted service that connectToHostedService(…, name) starts: it gets the
  // hosted listener (as the service's main would) when the host connects.
  std::map<std::string, std::function<void(std::shared_ptr<Listener>)>> hostedServices;
  // Launch descriptions that exist, with their status.
  std::map<std::string, AgentStatus> agents;
  // Registration fails (status unchanged) while set.
  bool failRegistration = false;

  // The number of connections made to a name or hosted service so far.
  int connectionsTo(const std::string& name) const;

  struct Shared;  // internal

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace velmiro::platform::ipc
