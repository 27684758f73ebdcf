// TandemryHost: started on demand as the login-item agent of its parent app.
#include <glib-unix.h>
#include <signal.h>

#include <cstdlib>

#include "base/executor.h"
#include "base/glib_ptr.h"
#include "platform/bundle/disk_bundle.h"
#include "platform/ipc/ipc.h"
#include "host/tandemry_host.h"
#include "shared/computer_service_contract.h"

extern char** environ;

using namespace velmiro;

int main() {
  MainExecutor executor;
  auto bundle = platform::DiskBundle::main();
  auto identifier = bundle ? bundle->identifier() : std::nullopt;
  if (!identifier) return 1;
  ComputerServiceContract::Environment environment;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) environment[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Only the agent launch serves; started any other way the host does nothing.
  if (!ComputerServiceContract::isAgentLaunch(*identifier, environment)) return 0;

  auto& ipc = platform::ipc::systemIpc();
  std::shared_ptr<platform::ipc::Listener> listener;
  try {
    listener = ipc.listen(*identifier);
  } catch (const platform::ipc::IpcError&) {
    return 1;
  }
  host::TandemryHost host(*bundle, ipc, [](int status) { std::exit(status); });
  host.setStopListening([listener] { listener->invalidate(); });
  host.setAcceptPending([listener] { listener->acceptPending(); });
  // Stopped from outside (a restart of the agent): the socket goes too.
  GSourcePtr terminate(g_unix_signal_source_new(SIGTERM));
  g_source_set_callback(
      terminate.get(),
      [](gpointer data) -> gboolean {
        static_cast<platform::ipc::Listener*>(data)->invalidate();
        std::exit(0);
      },
      listener.get(), nullptr);
  g_source_attach(terminate.get(), executor.context());
  listener->setAcceptHandler(
      [&host](const std::shared_ptr<platform::ipc::Connection>& c) { return host.shouldAccept(c); });
  listener->resume();
  host.start();
  executor.run();
  return 0;
}
