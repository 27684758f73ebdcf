// Tandemry: the host's service. It owns the JavaScript runtime, starts it with
// its fixed environment, writes each request to it as one line, hands back the
// reply line with the same "id", and stops it when asked, when its host goes
// away, or when the runtime misbehaves. All state lives on the main context.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/executor.h"
#include "base/lifetime.h"
#include "base/uuid.h"
#include "platform/bundle/bundle.h"
#include "platform/ipc/ipc.h"
#include "platform/process/process.h"

namespace velmiro::service {

// Everything a runtime start needs, resolved anew before each start.
struct RuntimeLaunch {
  std::string executable;      // the helper app's "Quorvel Kovrel Runtime"
  std::string script;          // its "embedded.js"
  std::string home;            // its HOME, and where it starts when that is a folder
  std::map<std::string, std::string> environment;  // the whole environment
};

class StartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Resolves the launch; throws StartError (or any std::exception) when the runtime
// cannot be started.
using RuntimeLocator = std::function<RuntimeLaunch()>;

// The locator of the installed system: the helper app next to this service's
// bundle, checked against its code requirement; the user's record; the state
// directory made private; the API origin.
RuntimeLocator installedRuntime(std::string serviceBundlePath, std::string parentIdentifier,
                                platform::ipc::IpcSystem& ipc);

// The state directory of the runtime for a parent identifier:
// <user data directory>/Quorvel/Tandemry/<parent identifier>.
std::string stateDirectory(const std::string& parentIdentifier);

class ComputerService {
 public:
  using ReplyFn = std::function<void(std::string)>;

  ComputerService(const platform::Bundle& serviceBundle, platform::ProcessLauncher& launcher,
                  RuntimeLocator locator);
  ~ComputerService();

  // Listener delegate: checks the service's parent identifier and the peer's
  // user, sets the requirement for the host, exports the service.
  bool shouldAccept(const std::shared_ptr<platform::ipc::Connection>& connection);

  void perform(std::string request, ReplyFn reply);
  void initialize(std::function<void(bool)> reply);
  void lifecycle(ReplyFn reply);
  void detach(std::function<void()> reply);
  void shutdown(std::function<void()> reply);

  // Stops the runtime: closes its input, terminates it after 10 s, kills it 2 s
  // later; completion runs once no runtime runs any more.
  void stopController(std::function<void()> completion = {});

  static std::string failure(const std::string& code, const std::string& id);

  // For tests and the entry point.
  bool runtimeRunning() const { return process_ && process_->running(); }
  bool stopping() const { return stopping_ != nullptr; }
  std::size_t pendingCount() const { return pending_.size(); }
  const std::shared_ptr<platform::ipc::Connection>& client() const { return client_; }

  static constexpr Duration kRequestTimeout = std::chrono::seconds(30);
  static constexpr Duration kStopGrace = std::chrono::seconds(10);
  static constexpr Duration kTerminateGrace = std::chrono::seconds(2);
  static constexpr std::size_t kMaxPending = 32;
  static constexpr std::size_t kBufferLimit = 131072;

 private:
  void adopt(std::shared_ptr<platform::ipc::Connection> connection);
  void clientGone(const std::weak_ptr<platform::ipc::Connection>& connection);
  void handleCall(const std::string& selector, std::string payload, platform::ipc::Reply reply);
  void startController();
  void output(std::string chunk, Uuid generation);
  void terminated(Uuid generation);
  void controllerStopped();
  void stopEscalate(platform::ChildProcess* runtime, int stage);
  void stopFinished(platform::ChildProcess* runtime);
  void finishShutdown();
  // Starts the runtime for the requests that came while one stopped.
  void startDeferred();
  void fail(const std::string& id, ReplyFn reply);

  Executor& executor_;
  const platform::Bundle& bundle_;
  platform::ProcessLauncher& launcher_;
  RuntimeLocator locator_;

  std::unique_ptr<platform::ChildProcess> process_;
  std::string buffer_;
  // A request's entry carries a serial of its own, so that the time-out of an
  // earlier request with the same id never ends a later one.
  struct Pending {
    ReplyFn reply;
    std::uint64_t serial = 0;
    TimerId timer = 0;
  };
  std::map<std::string, Pending> pending_;
  // Requests that came while a runtime stopped (they are pending too), in order.
  struct Deferred {
    std::string id;
    std::uint64_t serial = 0;
    std::string bytes;
  };
  std::vector<Deferred> deferred_;
  // Removes an entry and its timer; yields its reply.
  ReplyFn take(std::map<std::string, Pending>::iterator entry);
  std::uint64_t nextSerial_ = 1;
  Uuid generation_ = Uuid::random();
  std::shared_ptr<platform::ipc::Connection> client_;
  std::unique_ptr<platform::ChildProcess> stopping_;
  TimerId stopTimer_ = 0;
  std::vector<std::function<void()>> shutdownReplies_;
  LifetimeGuard guard_;  // last: ends first
};

}  // namespace velmiro::service
