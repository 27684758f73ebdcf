// The two protocols between the desktop app, the connection host and its
// service, as selectors of the IPC layer. Payloads: perform carries a request
// envelope and answers a reply envelope; shutdown and detach carry and answer
// nothing; initialize answers one byte, 1 (YES) or 0 (NO); lifecycle answers a
// reply envelope.
#pragma once

#include <cstddef>
#include <string>

#include "shared/computer_service_contract.h"

namespace velmiro::ComputerProtocols {

// OrvanesComputerServiceProtocol (app to host, and host to service).
inline constexpr const char* kPerform = "perform:reply:";
inline constexpr const char* kShutdown = "shutdownWithReply:";
inline constexpr const char* kDetach = "detachWithReply:";
// OrvanesComputerRuntimeProtocol adds (host to service only):
inline constexpr const char* kInitialize = "initializeWithReply:";
inline constexpr const char* kLifecycle = "lifecycleWithReply:";

// The largest IPC frames each side takes, near the envelope limits: a frame's
// header and the longest selector fit in kFrameRoom. A call carries at most one
// request envelope; a reply of the service at most twice the reply limit (the
// most the service holds of its runtime's output: the host answers a reply over
// the limit with "invalid_reply", and a peer that sends more loses the
// connection).
inline constexpr std::size_t kFrameRoom = 64;
inline constexpr std::size_t kCallFrameLimit = ComputerServiceContract::requestLimit + kFrameRoom;
inline constexpr std::size_t kServiceReplyFrameLimit = 2 * ComputerServiceContract::responseLimit + kFrameRoom;
// The most a client can be owed at once: a reply at its limit for each of its
// requests the host relays at a time.
inline constexpr std::size_t kClientReplyFrame = ComputerServiceContract::responseLimit + kFrameRoom;

// The payload of a BOOL reply.
inline std::string boolPayload(bool value) { return std::string(1, value ? '\x01' : '\x00'); }
inline bool boolFromPayload(const std::string& payload) { return payload == std::string(1, '\x01'); }

}  // namespace velmiro::ComputerProtocols
