// Accepting the one client of a host or service: the peer runs as this user and
// must satisfy a code requirement; its calls and its loss reach the owner, and
// the owner adopts it on its own executor, for as long as the owner is alive.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/executor.h"
#include "platform/ipc/ipc.h"

namespace velmiro::platform::ipc {

struct ClientRouting {
  ExportedHandler call;
  std::function<void(const std::weak_ptr<Connection>&)> gone;
  std::function<void(std::shared_ptr<Connection>)> adopt;
};

// False (and nothing set) when the peer is unknown or of another user.
bool acceptSameUserClient(const std::shared_ptr<Connection>& connection,
                          const CodeRequirement& requirement, Executor& executor,
                          std::shared_ptr<bool> alive, ClientRouting routing);

}  // namespace velmiro::platform::ipc
