// tandemry-request: sends one request to the connection host the way the
// desktop app does, prints the reply and detaches.
//
//   tandemry-request OPERATION ['PARAMS-JSON']   a request envelope with a fresh id
//   tandemry-request --raw 'ENVELOPE'            these bytes, unchanged
//
// It lives in the app bundle (the host accepts only its parent app): it
// registers the host agent when needed, checks the host bundle, connects to
// the host's service name (which starts the host on demand) and prints the
// reply on standard output. Exit status: 0 for a "result", 1 for an "error" or
// a failure, 2 for bad usage.
#include <cstdio>
#include <string>

#include "base/executor.h"
#include "base/json.h"
#include "base/uuid.h"
#include "platform/bundle/disk_bundle.h"
#include "platform/ipc/ipc.h"
#include "shared/computer_protocols.h"
#include "shared/computer_service_contract.h"

using namespace velmiro;
namespace ipc = velmiro::platform::ipc;

namespace {

int fail(const std::string& why) {
  std::fprintf(stderr, "tandemry-request: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: tandemry-request OPERATION ['PARAMS-JSON'] | --raw 'ENVELOPE'\n");
    return 2;
  }
  std::string first = argv[1];
  std::string request;
  if (first == "--raw") {
    if (argc != 3) return 2;
    request = argv[2];
  } else {
    auto params = parseJson(argc == 3 ? argv[2] : "{}");
    if (!params || !params->is_object()) {
      std::fprintf(stderr, "tandemry-request: PARAMS-JSON must be a JSON object\n");
      return 2;
    }
    Json envelope = {{"version", 1}, {"id", Uuid::random().str()}, {"operation", first}, {"params", *params}};
    request = envelope.dump();
  }

  MainExecutor executor;
  auto app = platform::DiskBundle::main();
  auto identifier = app ? app->identifier() : std::nullopt;
  if (!identifier) return fail("not inside the app bundle");
  std::string name = *identifier + ".computer-agent";
  auto required = ComputerServiceContract::requirement(name);
  if (!required) return fail("bad bundle identifier");
  ipc::CodeRequirement requirement{required->identifier, required->teamIdentifier};
  std::string hostBundle = (app->path() / "Contents/Library/LoginItems/TandemryHost.app").string();
  if (!ipc::systemIpc().bundleSatisfies(hostBundle, requirement)) return fail("the host app is not genuine");
  std::string description = (app->path() / "Contents/Library/LaunchAgents/Tandemry.plist").string();
  try {
    if (ipc::systemIpc().agentStatus(description) != ipc::AgentStatus::Enabled) {
      ipc::systemIpc().registerAgent(description);
    }
  } catch (const ipc::IpcError& e) {
    return fail(std::string("cannot register the host: ") + e.what());
  }

  auto connection = ipc::systemIpc().connectToService(name);
  connection->setCodeRequirement(requirement);
  connection->resume();
  int status = 1;
  bool answered = false;
  auto detachAndQuit = [&] {
    connection->call(
        ComputerProtocols::kDetach, "", [&](std::string) { executor.quit(); },
        [&](const ipc::IpcError&) { executor.quit(); });
    executor.schedule(std::chrono::seconds(13), [&] { executor.quit(); });
  };
  connection->call(
      ComputerProtocols::kPerform, request,
      [&](std::string reply) {
        if (answered) return;
        answered = true;
        std::printf("%s\n", reply.c_str());
        auto parsed = parseJson(reply);
        status = parsed && parsed->is_object() && objectAt(*parsed, "result") ? 0 : 1;
        detachAndQuit();
      },
      [&](const ipc::IpcError& e) {
        if (answered) return;
        answered = true;
        fail(std::string("no reply: ") + e.what());
        executor.quit();
      });
  executor.schedule(std::chrono::seconds(32), [&] {
    if (answered) return;
    answered = true;
    fail("timeout");
    executor.quit();
  });
  executor.run();
  std::fflush(stdout);
  return status;
}
