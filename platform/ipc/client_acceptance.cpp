#include "platform/ipc/client_acceptance.h"

#include <unistd.h>

namespace velmiro::platform::ipc {

bool acceptSameUserClient(const std::shared_ptr<Connection>& connection,
                          const CodeRequirement& requirement, Executor& executor,
                          std::shared_ptr<bool> alive, ClientRouting routing) {
  auto peer = connection->peer();
  if (!peer || peer->uid != ::getuid()) return false;
  connection->setCodeRequirement(requirement);
  connection->setExportedHandler(
      [alive, call = std::move(routing.call)](const std::string& selector, std::string payload,
                                              Reply reply) {
        if (*alive) call(selector, std::move(payload), std::move(reply));
      });
  std::weak_ptr<Connection> weak = connection;
  connection->setInvalidationHandler([alive, weak, gone = std::move(routing.gone)] {
    if (*alive) gone(weak);
  });
  executor.post([alive, connection, adopt = std::move(routing.adopt)] {
    if (*alive) adopt(connection);
  });
  return true;
}

}  // namespace velmiro::platform::ipc
