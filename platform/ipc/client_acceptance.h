// Accepting the one client of a host or service: the peer runs as this user and
// must satisfy a code requirement; its calls and its loss reach the owner, and
// the owner adopts it once it has passed that check (never before, and never
// one that is already gone), for as long as the owner is alive.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/lifetime.h"
#include "platform/ipc/ipc.h"

namespace velmiro::platform::ipc {

struct ClientRouting {
  // An incoming call, with the connection it came from.
  std::function<void(const std::weak_ptr<Connection>& from, const std::string& selector,
                     std::string payload, Reply reply)>
      call;
  std::function<void(const std::weak_ptr<Connection>&)> gone;
  std::function<void(std::shared_ptr<Connection>)> adopt;
};

// False (and nothing set) when the peer is unknown or of another user. The
// routing runs only while `owner` is alive.
bool acceptSameUserClient(const std::shared_ptr<Connection>& connection, const CodeRequirement& requirement,
                          LifetimeGuard::Token owner, ClientRouting routing);

}  // namespace velmiro::platform::ipc
