// TandemryHost's checks: the envelope a client sends (first byte even) and the
// reply its service gives (first byte odd), over the in-memory IPC system.
#include <unistd.h>

#include <cstdint>
#include <string>

#include <velmiro/build_settings.h>

#include "base/executor.h"
#include "base/json.h"
#include "host/tandemry_host.h"
#include "host/testing/host_install.h"
#include "platform/bundle/testing/fake_bundle.h"
#include "platform/ipc/testing/fake_ipc.h"
#include "shared/computer_protocols.h"

using namespace velmiro;
namespace ipc = velmiro::platform::ipc;

namespace {

using host::testing::kHostPath;
using host::testing::kServiceName;

struct Setup {
  VirtualExecutor executor;
  ipc::FakeIpcSystem fake;
  platform::FakeBundle bundle{kHostPath};
  std::unique_ptr<host::TandemryHost> host;
  std::string answer;  // what the service replies to the next perform

  Setup() {
    host::testing::fakeInstall(bundle, fake);
    fake.hostedServices[kServiceName] = [this](std::shared_ptr<ipc::Listener> l) {
      l->setAcceptHandler([this](const std::shared_ptr<ipc::Connection>& c) {
        c->setExportedHandler([this](const std::string& selector, std::string, ipc::Reply reply) {
          if (selector == ComputerProtocols::kPerform) reply(answer);
        });
        return true;
      });
    };
    host = std::make_unique<host::TandemryHost>(bundle, fake, [](int) {});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup* s = new Setup();
  if (size < 1) return 0;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string request = R"({"version":1,"id":"f","operation":"status","params":{}})";
  if (data[0] % 2 == 0) {
    request = bytes;
    s->answer = R"({"version":1,"id":"f","result":{}})";
  } else {
    s->answer = bytes;
  }
  int replies = 0;
  s->host->perform(request, [&replies](std::string reply) {
    ++replies;
    // Whatever came in, what goes out is one JSON object signed with the version.
    auto parsed = parseJson(reply);
    if (!parsed || !parsed->is_object() || !parsed->contains("hostVersion")) __builtin_trap();
  });
  s->executor.runUntilIdle();
  if (replies != 1 || s->host->pendingCount() != 0) __builtin_trap();
  return 0;
}
