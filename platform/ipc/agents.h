// Login-item agents: our small launchd. An app bundle carries a launch
// description (an XML property list: "Label", "BundleProgram" relative to the
// app bundle, "MachServices" a dictionary of service names); registering it
// writes a record into the user's agent registry; connecting to one of its
// service names while nothing listens starts the program with XPC_SERVICE_NAME
// set to the label.
#pragma once

#include <filesystem>
#include <optional>
#include <sys/types.h>
#include <string>
#include <vector>

#include "base/task.h"
#include "platform/ipc/ipc.h"

namespace velmiro::platform::ipc {

struct AgentRecord {
  std::string label;
  std::string program;  // absolute path
  std::vector<std::string> services;
  std::string description;  // the launch description it was registered from
};

// The registry folder: $XDG_CONFIG_HOME/velmiro/launch-agents (~/.config/...).
std::string agentRegistryDirectory();

// Reads a launch description; throws IpcError (Unavailable) with the reason,
// also when its program would lie outside the app bundle that holds it.
AgentRecord readLaunchDescription(const std::string& descriptionPath);

// The app bundle of a launch description (four folders up).
std::filesystem::path appOfDescription(const std::string& descriptionPath);
// Whether the record's program lies inside the app bundle of its launch
// description: only a program of the bundle that was checked is started.
bool programInsideBundle(const AgentRecord& record);

AgentStatus agentStatus(const std::string& descriptionPath);
void registerAgent(const std::string& descriptionPath);
// Removes the record and stops the process that listens on each of its service
// names, whatever its executable has become (SIGTERM, then
// SIGKILL after 5 s) so that the next connection starts the registered program.
Task<void> unregisterAgent(std::string descriptionPath);

// The process that holds the lock of a service name: it listens on the name,
// or is about to (a listener takes the lock before it binds its socket).
// `pid` is the one written in the lock file; none while it is unreadable.
// `listened`: that process holds the lock and has had its socket in place
// (its lock file says so); otherwise it is still on its way, or the pid is
// one an earlier holder left and the new one has not written over yet.
struct NameHolder {
  std::optional<pid_t> pid;
  bool listened = false;
};
std::optional<NameHolder> nameHolder(const std::string& service);

// The registered agent that serves a service name.
std::optional<AgentRecord> findAgentForService(const std::string& serviceName);

}  // namespace velmiro::platform::ipc
