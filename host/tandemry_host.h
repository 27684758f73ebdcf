// TandemryHost: the login-item agent. It accepts the desktop app of the same
// user, validates and relays its requests to its own service, adds its version
// to every reply, keeps the service (and the runtime) alive while the runtime
// reports itself active, and exits when nothing uses it. All state lives on the
// main context.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.h"
#include "base/lifetime.h"
#include "base/uuid.h"
#include "platform/bundle/bundle.h"
#include "platform/ipc/ipc.h"
#include "shared/computer_host_version.h"

namespace velmiro::host {

class TandemryHost {
 public:
  using ReplyFn = std::function<void(std::string)>;

  // `exit` ends the process with a status (the entry point passes std::exit).
  TandemryHost(const platform::Bundle& hostBundle, platform::ipc::IpcSystem& ipc,
               std::function<void(int)> exit);
  ~TandemryHost();

  // Starts the idle timer and the service (initializeWithReply:).
  void start();
  // Ends listening on the service name (closes and removes the socket, gives
  // up the name); the host calls it before it retires or exits, so that a new
  // client starts a new host instead of meeting one that is going away.
  void setStopListening(std::function<void()> stop) { stopListening_ = std::move(stop); }
  // Takes in the connections already waiting on the listener; the host calls
  // it right before it decides to retire, so a client that connected just then
  // is served instead of cut off.
  void setAcceptPending(std::function<void()> accept) { acceptPending_ = std::move(accept); }
  // Listener delegate: the parent app of the same user only.
  bool shouldAccept(const std::shared_ptr<platform::ipc::Connection>& connection);

  void perform(std::string request, ReplyFn reply);
  void detach(std::function<void()> reply);
  void shutdown(std::function<void()> reply);
  // The idle check: exits or retires when nothing uses the host.
  void stopIfUnused();

  // The error envelope for a code, with "hostVersion".
  std::string failure(const std::string& code, const std::string& id) const;

  bool busy() const;
  bool retiring() const { return retiring_; }
  std::size_t pendingCount() const { return pending_.size(); }
  const std::shared_ptr<platform::ipc::Connection>& client() const { return client_; }
  std::size_t waitingClients() const { return waiting_.size(); }
  const std::shared_ptr<platform::ipc::Connection>& service() const { return service_; }

  static constexpr Duration kRequestTimeout = std::chrono::seconds(32);
  static constexpr Duration kIdleInterval = std::chrono::seconds(2);
  static constexpr std::size_t kMaxPending = 32;
  // Clients that wait for their turn while another is served.
  static constexpr std::size_t kMaxWaiting = 64;

 private:
  struct Pending {
    std::string id;
    ReplyFn reply;
    TimerId timer = 0;
  };
  struct Call {
    std::string selector;
    std::string payload;
    platform::ipc::Reply reply;
  };
  // A client that connected while another was served: its calls wait.
  struct Waiting {
    std::shared_ptr<platform::ipc::Connection> connection;
    std::vector<Call> calls;
  };

  std::shared_ptr<platform::ipc::Connection> connect();
  void serviceLost(const std::weak_ptr<platform::ipc::Connection>& connection);
  void adopt(std::shared_ptr<platform::ipc::Connection> connection);
  void clientGone(const std::weak_ptr<platform::ipc::Connection>& connection);
  void detachService(std::function<void()> reply);
  // Sends detachWithReply: to the service; `reply` runs on its answer, and on
  // its failure too when `replyOnError`.
  void sendDetach(std::function<void()> reply, bool replyOnError);
  void received(const std::weak_ptr<platform::ipc::Connection>& from, const std::string& selector,
                std::string payload, platform::ipc::Reply reply);
  void handleCall(const std::string& selector, std::string payload, platform::ipc::Reply reply);
  void serveNextClient();
  void exitNow(int status);
  void finish(const Uuid& key, const std::string& response);
  void retire(std::weak_ptr<platform::ipc::Connection> probed);
  void tick();

  Executor& executor_;
  const platform::Bundle& bundle_;
  platform::ipc::IpcSystem& ipc_;
  std::function<void(int)> exit_;

  std::shared_ptr<platform::ipc::Connection> client_;
  std::deque<Waiting> waiting_;
  std::function<void()> stopListening_;
  std::function<void()> acceptPending_;
  std::shared_ptr<platform::ipc::Connection> service_;
  std::map<Uuid, Pending> pending_;
  bool retiring_ = false;
  bool initializing_ = false;
  bool checkingLifecycle_ = false;
  TimerId idleTimer_ = 0;
  std::optional<ComputerHostVersion> version_;
  LifetimeGuard guard_;  // last: ends first
};

}  // namespace velmiro::host
