// TandemryHost: the login-item agent. It accepts the desktop app of the same
// user, validates and relays its requests to its own service, adds its version
// to every reply, keeps the service (and the runtime) alive while the runtime
// reports itself active, and exits when nothing uses it. All state lives on the
// main context.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/executor.h"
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
  const std::shared_ptr<platform::ipc::Connection>& service() const { return service_; }

  static constexpr Duration kRequestTimeout = std::chrono::seconds(32);
  static constexpr Duration kIdleInterval = std::chrono::seconds(2);
  static constexpr std::size_t kMaxPending = 32;

 private:
  struct Pending {
    std::string id;
    ReplyFn reply;
  };

  std::shared_ptr<platform::ipc::Connection> connect();
  void serviceLost(const std::weak_ptr<platform::ipc::Connection>& connection);
  void adopt(std::shared_ptr<platform::ipc::Connection> connection);
  void clientGone(const std::weak_ptr<platform::ipc::Connection>& connection);
  void detachService(std::function<void()> reply);
  void handleCall(const std::string& selector, std::string payload, platform::ipc::Reply reply);
  void finish(const Uuid& key, const std::string& response);
  void retire(std::weak_ptr<platform::ipc::Connection> probed);
  void tick();

  Executor& executor_;
  const platform::Bundle& bundle_;
  platform::ipc::IpcSystem& ipc_;
  std::function<void(int)> exit_;

  std::shared_ptr<platform::ipc::Connection> client_;
  std::shared_ptr<platform::ipc::Connection> service_;
  std::map<Uuid, Pending> pending_;
  bool retiring_ = false;
  bool initializing_ = false;
  bool checkingLifecycle_ = false;
  TimerId idleTimer_ = 0;
  std::optional<ComputerHostVersion> version_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmiro::host
