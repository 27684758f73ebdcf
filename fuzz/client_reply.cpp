// The app's checks of what comes back: a host's reply to an envelope (first
// byte even) and the revocation command's answer (first byte odd).
#include <cstdint>
#include <string>

#include <velmiro/build_settings.h>

#include "app/connection/computer_revocation_command.h"
#include "app/connection/tandemry_client.h"
#include "app/connection/tandemry_error.h"
#include "app/connection/testing/client_access.h"
#include "base/executor.h"
#include "platform/bundle/testing/fake_bundle.h"
#include "platform/ipc/testing/fake_ipc.h"
#include "platform/process/testing/fake_process.h"
#include "platform/user/testing/fake_user_services.h"
#include "platform/user/user.h"

using namespace velmiro;
namespace ipc = velmiro::platform::ipc;

namespace {

const std::string kApp = "/Apps/Velmiro.app";
const std::string kService = std::string(build_settings::kAppIdentifier) + ".computer-agent";

struct Setup {
  VirtualExecutor executor;
  ipc::FakeIpcSystem fake;
  platform::FakeProcessLauncher launcher;
  platform::FakeUserServices user;
  std::shared_ptr<platform::FakeBundle> bundle = std::make_shared<platform::FakeBundle>(kApp);
  std::shared_ptr<ipc::Listener> listener;
  std::string answer;
  std::unique_ptr<TandemryClient> client;

  Setup() {
    bundle->set("CFBundleIdentifier", platform::PlistValue(std::string(build_settings::kAppIdentifier)));
    bundle->set("CFBundleShortVersionString", platform::PlistValue(std::string("1.4")));
    bundle->set("CFBundleVersion", platform::PlistValue(std::string("140")));
    ipc::CodeRequirement identity{kService, build_settings::kTeamIdentifier};
    fake.bundleIdentities[TandemryClient::hostBundle(kApp).string()] = identity;
    fake.processIdentities[fake.servicePeer.pid] = identity;
    fake.agents[TandemryClient::launchDescription(kApp).string()] = ipc::AgentStatus::NotRegistered;
    fake.onDemand[kService] = [this] {
      listener = fake.listen(kService);
      listener->setAcceptHandler([this](const std::shared_ptr<ipc::Connection>& c) {
        c->setExportedHandler([this](const std::string&, std::string, ipc::Reply reply) { reply(answer); });
        return true;
      });
      listener->resume();
    };
    client = std::make_unique<TandemryClient>(TandemryClient::Environment{&fake, &launcher, &user, bundle});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup* s = new Setup();
  if (size < 1) return 0;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    s->answer = bytes;
    auto task = spawn(TandemryClientTestAccess::performEnvelope(*s->client, "status", Json::object()));
    s->executor.runUntilIdle();
    if (!task.done()) __builtin_trap();  // every answer is judged at once
    try {
      Json reply = task.get();
      if (!reply.is_object()) __builtin_trap();
    } catch (const TandemryError&) {
    }
    if (s->client->pendingEnvelopes() != 0) __builtin_trap();
  } else {
    std::string_view operation =
        data[0] % 4 == 1 ? ComputerRevocationCommand::kRead : ComputerRevocationCommand::kRecord;
    try {
      std::string token = ComputerRevocationCommand::tokenFromAnswer(bytes, operation);
      if (!ComputerRevocationCommand::isToken(token)) __builtin_trap();
    } catch (const TandemryError&) {
    } catch (const JsonFormatError&) {
    }
  }
  return 0;
}
