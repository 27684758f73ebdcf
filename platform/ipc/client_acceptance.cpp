#include "platform/ipc/client_acceptance.h"

#include <unistd.h>

namespace velmiro::platform::ipc {

bool acceptSameUserClient(const std::shared_ptr<Connection>& connection,
                          const CodeRequirement& requirement, std::shared_ptr<bool> alive, ClientRouting routing) {
  auto peer = connection->peer();
  if (!peer || peer->uid != ::getuid()) return false;
  connection->setCodeRequirement(requirement);
  std::weak_ptr<Connection> weak = connection;
  connection->setExportedHandler(
      [alive, weak, call = std::move(routing.call)](const std::string& selector, std::string payload,
                                                    Reply reply) {
        if (*alive) call(weak, selector, std::move(payload), std::move(reply));
      });
  connection->setInvalidationHandler([alive, weak, gone = std::move(routing.gone)] {
    if (*alive) gone(weak);
  });
  // Adopted only once it has passed the identity check and while it is still
  // open: a peer that fails the check, or that connects and leaves at once,
  // must never displace the client being served.
  connection->setEstablishedHandler([alive, weak, adopt = std::move(routing.adopt)] {
    auto c = weak.lock();
    if (*alive && c && c->valid()) adopt(std::move(c));
  });
  return true;
}

}  // namespace velmiro::platform::ipc
