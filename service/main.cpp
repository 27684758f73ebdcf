// Tandemry: the service its host starts. It serves the host that started it
// and ends once that host is gone and the runtime has stopped.
#include <cstdlib>

#include "base/executor.h"
#include "platform/bundle/disk_bundle.h"
#include "platform/ipc/ipc.h"
#include "platform/process/process.h"
#include "service/computer_service.h"

using namespace velmiro;

int main() {
  MainExecutor executor;
  auto bundle = platform::DiskBundle::main();
  if (!bundle) return 1;
  auto& ipc = platform::ipc::systemIpc();
  std::string parent = bundle->infoString("OrvanesParentBundleIdentifier").value_or("");
  service::ComputerService service(*bundle, platform::systemProcessLauncher(),
                                   service::installedRuntime(bundle->path().string(), parent, ipc));
  std::shared_ptr<platform::ipc::Listener> listener;
  try {
    listener = ipc.hostedServiceListener([&service] {
      // The host is gone: stop the runtime, then end with it.
      service.stopController([] { std::exit(0); });
    });
  } catch (const platform::ipc::IpcError&) {
    return 1;
  }
  listener->setAcceptHandler(
      [&service](const std::shared_ptr<platform::ipc::Connection>& c) { return service.shouldAccept(c); });
  listener->resume();
  executor.run();
  return 0;
}
