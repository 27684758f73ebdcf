// TandemryHost's clients, over the in-memory IPC system: clients connect,
// call (requests valid or not, detach, shutdown, selectors of no protocol),
// leave; the service answers the oldest relayed call or not; time passes; all
// as the input bytes say. Whatever they do, the waiting list, the held calls
// and the clients standing by stay within their limits, no call is answered
// twice, the host never exits with a client connected, and once every client
// has left and the service has answered, every call has had its one answer.
#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include <velmiro/build_settings.h>

#include "base/executor.h"
#include "host/tandemry_host.h"
#include "host/testing/host_install.h"
#include "platform/bundle/testing/fake_bundle.h"
#include "platform/ipc/testing/fake_ipc.h"
#include "shared/computer_protocols.h"

using namespace velmiro;
namespace ipc = velmiro::platform::ipc;
namespace protocols = velmiro::ComputerProtocols;
using host::TandemryHost;

namespace {

using host::testing::kHostName;
using host::testing::kHostPath;
using host::testing::kServiceName;

struct Run {
  VirtualExecutor executor;
  ipc::FakeIpcSystem fake;
  platform::FakeBundle bundle{kHostPath};
  std::unique_ptr<TandemryHost> host;
  std::shared_ptr<ipc::Listener> listener;
  std::deque<std::pair<std::string, ipc::Reply>> relayed;  // what the service got, unanswered
  std::vector<std::shared_ptr<ipc::Connection>> clients;
  std::map<int, int> answers;  // per call: how many answers it had
  int nextCall = 0;
  bool exited = false;

  Run() {
    host::testing::fakeInstall(bundle, fake);
    fake.hostedServices[kServiceName] = [this](std::shared_ptr<ipc::Listener> l) {
      l->setAcceptHandler([this](const std::shared_ptr<ipc::Connection>& c) {
        c->setExportedHandler([this](const std::string& selector, std::string, ipc::Reply reply) {
          if (selector == protocols::kInitialize) return reply(protocols::boolPayload(true));
          relayed.emplace_back(selector, std::move(reply));
        });
        return true;
      });
    };
    host = std::make_unique<TandemryHost>(bundle, fake, [this](int) { exited = true; });
    host->setLogger(nullptr);
    listener = fake.listen(kHostName);
    listener->setAcceptHandler([this](const std::shared_ptr<ipc::Connection>& c) { return host->shouldAccept(c); });
    listener->resume();
    host->start();
    executor.runUntilIdle();
  }

  void answerService(std::size_t count) {
    for (std::size_t i = 0; i < count && !relayed.empty(); ++i) {
      auto [selector, reply] = std::move(relayed.front());
      relayed.pop_front();
      if (selector == protocols::kPerform) {
        reply(R"({"version":1,"id":"x","result":{}})");
      } else if (selector == protocols::kLifecycle) {
        reply(R"({"version":1,"id":"l","result":{"active":true}})");
      } else {
        reply(std::string());
      }
    }
  }

  void call(std::size_t client, std::uint8_t kind) {
    if (clients.empty()) return;
    auto& c = clients[client % clients.size()];
    int id = nextCall++;
    answers[id] = 0;
    std::string selector = protocols::kPerform;
    std::string payload = R"({"version":1,"id":"r)" + std::to_string(id) + R"(","operation":"status","params":{}})";
    switch (kind % 6) {
      case 1: payload = "{"; break;
      case 2: selector = protocols::kDetach; payload.clear(); break;
      case 3: selector = protocols::kShutdown; payload.clear(); break;
      case 4: selector = "other:"; break;
      case 5: payload = std::string(20000, 'x'); break;  // over the frame limit: the connection ends
      default: break;
    }
    c->call(selector, payload, [this, id](std::string) { ++answers[id]; }, [this, id](const ipc::IpcError&) { ++answers[id]; });
  }

  void check() {
    if (host->waitingClients() > TandemryHost::kMaxWaiting) __builtin_trap();
    if (host->heldCalls() > TandemryHost::kMaxHeldCalls) __builtin_trap();
    if (host->standbyClients() > TandemryHost::kMaxStandby) __builtin_trap();
    for (auto& [id, n] : answers) {
      if (n > 1) __builtin_trap();
    }
    bool anyone = std::any_of(clients.begin(), clients.end(), [](auto& c) { return c->valid(); });
    if (exited && anyone) __builtin_trap();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Run run;
  for (std::size_t at = 0; at + 1 < size && !run.exited; at += 2) {
    std::uint8_t op = data[at] % 6, arg = data[at + 1];
    switch (op) {
      case 0:
        if (run.clients.size() < 300) {
          run.clients.push_back(run.fake.connectToService(kHostName));
          run.clients.back()->resume();
        }
        break;
      case 1:
      case 2:
        run.call(arg, data[at] / 6);
        break;
      case 3:
        if (!run.clients.empty()) run.clients[arg % run.clients.size()]->invalidate();
        break;
      case 4:
        run.answerService(1 + arg % 8);
        break;
      case 5:
        run.executor.advance(std::chrono::milliseconds(arg * 50));
        break;
    }
    run.executor.runUntilIdle();
    run.check();
  }
  // Everybody leaves; the service answers what it was asked; the time-outs pass.
  for (auto& c : run.clients) c->invalidate();
  for (int round = 0; round < 100 && !run.relayed.empty(); ++round) {
    run.answerService(run.relayed.size());
    run.executor.runUntilIdle();
  }
  run.executor.advance(TandemryHost::kRequestTimeout + std::chrono::seconds(1));
  run.answerService(run.relayed.size());
  run.executor.runUntilIdle();
  run.check();
  for (auto& [id, n] : run.answers) {
    if (n != 1) __builtin_trap();
  }
  return 0;
}
