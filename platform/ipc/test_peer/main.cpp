// A peer program for the IPC layer's tests.
//
//   peer serve NAME [IDENTIFIER TEAM]   listen on NAME (requiring IDENTIFIER/TEAM of clients)
//   peer                                as a hosted service (started by its host over a
//                                       socket pair; exits when the host is gone), or else
//                                       as an on-demand agent listening on $XPC_SERVICE_NAME
//
// Selectors: "echo" replies the payload; "pid" the process id; "env" the value
// of the environment variable named by the payload; "hang" never replies;
// "drop" releases the call unanswered; "exit" ends the process unanswered;
// "big" replies that many bytes.
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/executor.h"
#include "platform/ipc/ipc.h"

using namespace velmiro;
using namespace velmiro::platform::ipc;

namespace {

std::vector<Reply> hanging;

void handle(const std::string& selector, std::string payload, Reply reply) {
  if (selector == "echo") {
    reply(payload);
  } else if (selector == "pid") {
    reply(std::to_string(::getpid()));
  } else if (selector == "env") {
    const char* value = g_getenv(payload.c_str());
    reply(value ? value : "");
  } else if (selector == "hang") {
    hanging.push_back(reply);
  } else if (selector == "drop") {
  } else if (selector == "exit") {
    ::_exit(7);
  } else if (selector == "big") {
    reply(std::string(std::stoul(payload), 'b'));
  }
}

}  // namespace

int main(int argc, char** argv) {
  MainExecutor executor;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::shared_ptr<Listener> listener;
  std::optional<CodeRequirement> requirement;
  try {
    if (!args.empty() && args[0] == "serve" && args.size() >= 2) {
      listener = systemIpc().listen(args[1]);
      if (args.size() == 4) requirement = CodeRequirement{args[2], args[3]};
    } else if (args.empty() && g_getenv("VELMIRO_IPC_SERVICE_FD")) {
      listener = systemIpc().hostedServiceListener([] { ::_exit(0); });
    } else if (args.empty() && g_getenv("XPC_SERVICE_NAME")) {
      listener = systemIpc().listen(g_getenv("XPC_SERVICE_NAME"));
    } else {
      return 2;
    }
  } catch (const IpcError& e) {
    std::fprintf(stderr, "peer: %s\n", e.what());
    return 4;
  }
  listener->setAcceptHandler([requirement](const std::shared_ptr<Connection>& c) {
    if (requirement) c->setCodeRequirement(*requirement);
    c->setExportedHandler(handle);
    return true;
  });
  listener->resume();
  std::printf("ready\n");
  std::fflush(stdout);
  executor.run();
  return 0;
}
