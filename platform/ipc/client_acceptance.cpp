#include "platform/ipc/client_acceptance.h"

#include <unistd.h>

namespace velmiro::platform::ipc {

bool acceptSameUserClient(const std::shared_ptr<Connection>& connection, const CodeRequirement& requirement,
                          LifetimeGuard::Token owner, ClientRouting routing) {
  auto peer = connection->peer();
  if (!peer || peer->uid != ::getuid()) return false;
  connection->setCodeRequirement(requirement);
  std::weak_ptr<Connection> weak = connection;
  connection->setExportedHandler(
      [owner, weak, call = std::move(routing.call)](const std::string& selector, std::string payload,
                                                    Reply reply) {
        if (owner.alive()) call(weak, selector, std::move(payload), std::move(reply));
      });
  connection->setInvalidationHandler([owner, weak, gone = std::move(routing.gone)] {
    if (owner.alive()) gone(weak);
  });
  // Adopted only once it has passed the identity check and while it is still
  // open: a peer that fails the check, or that connects and leaves at once,
  // must never displace the client being served.
  connection->setEstablishedHandler([owner, weak, adopt = std::move(routing.adopt)] {
    auto c = weak.lock();
    if (owner.alive() && c && c->valid()) adopt(std::move(c));
  });
  return true;
}

}  // namespace velmiro::platform::ipc
