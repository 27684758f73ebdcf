// The two protocols between the desktop app, the connection host and its
// service, as selectors of the IPC layer. Payloads: perform carries a request
// envelope and answers a reply envelope; shutdown and detach carry and answer
// nothing; initialize answers one byte, 1 (YES) or 0 (NO); lifecycle answers a
// reply envelope.
#pragma once

#include <string>

namespace velmiro::ComputerProtocols {

// OrvanesComputerServiceProtocol (app to host, and host to service).
inline constexpr const char* kPerform = "perform:reply:";
inline constexpr const char* kShutdown = "shutdownWithReply:";
inline constexpr const char* kDetach = "detachWithReply:";
// OrvanesComputerRuntimeProtocol adds (host to service only):
inline constexpr const char* kInitialize = "initializeWithReply:";
inline constexpr const char* kLifecycle = "lifecycleWithReply:";

// The payload of a BOOL reply.
inline std::string boolPayload(bool value) { return std::string(1, value ? '\x01' : '\x00'); }
inline bool boolFromPayload(const std::string& payload) { return payload == std::string(1, '\x01'); }

}  // namespace velmiro::ComputerProtocols
