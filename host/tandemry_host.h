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
#include "platform/log/log.h"
#include "shared/computer_protocols.h"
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

  // The host's limits on the clients it is not serving. A client that calls
  // while another is served waits for its turn with its calls held: at most
  // kMaxWaiting clients, kMaxPending calls each and kMaxHeldCalls in all. A
  // call past these is answered at once with "host_restarting" (the client
  // retries it a little later) and one diagnostics line says why. A client
  // that is neither served nor waiting (it made no call yet, or its calls were
  // answered so) stands by; at most kMaxStandby do, the longest silent one
  // gives way to a new one (its next call is answered "host_restarting" and
  // its connection then ends; at most kMaxStandby wait for that), and one
  // silent for kStandbyDeadline is let go.
  static constexpr std::size_t kMaxWaiting = 64;
  static constexpr std::size_t kMaxHeldCalls = 128;
  static constexpr std::size_t kMaxStandby = 256;
  static constexpr Duration kStandbyDeadline = std::chrono::seconds(10);
  // The served client is let go when it has sent nothing and is owed nothing
  // for this long while others wait.
  static constexpr Duration kServedIdleDeadline = std::chrono::seconds(2);
  // Output owed to a peer before the host stops reading from it (and twice
  // that before it drops it): the served client may be owed a reply at the
  // limit for each relayed request, the others only short answers.
  static constexpr std::size_t kServedOutputLimit = kMaxPending * ComputerProtocols::kClientReplyFrame;
  static constexpr std::size_t kWaitingOutputLimit = 16384;

  // Where the diagnostics lines go (the system log by default).
  void setLogger(std::shared_ptr<platform::Logger> logger) { logger_ = std::move(logger); }
  std::size_t heldCalls() const { return heldCalls_; }
  std::size_t standbyClients() const { return standby_.size(); }
  std::size_t leavingClients() const { return leaving_.size(); }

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
  // A client that called while another was served: its calls wait.
  struct Waiting {
    std::shared_ptr<platform::ipc::Connection> connection;
    std::vector<Call> calls;
  };

  std::shared_ptr<platform::ipc::Connection> connect();
  void serviceLost(const std::weak_ptr<platform::ipc::Connection>& connection);
  void adopt(std::shared_ptr<platform::ipc::Connection> connection);
  void clientGone(const std::weak_ptr<platform::ipc::Connection>& connection);
  // Sends detachWithReply: to the service; `reply` runs on its answer or its
  // failure.
  void sendDetach(std::function<void()> reply);
  void received(const std::weak_ptr<platform::ipc::Connection>& from, const std::string& selector,
                std::string payload, platform::ipc::Reply reply);
  void handleCall(const std::string& selector, std::string payload, platform::ipc::Reply reply);
  // Holds a waiting client's call, or turns it away past the limits.
  void hold(Waiting& waiting, Call call);
  // Answers a call at once as the host would while it retires.
  void turnAway(const char* reason, Call call);
  void serve(std::shared_ptr<platform::ipc::Connection> connection);
  void serveNextClient();
  // Detaches the client that left from the service, then serves the next one.
  void handOver();
  // Lets the served client go (it stays silent while others wait).
  void dropServed();
  void armSweep();
  void sweep();
  void exitNow(int status);
  void finish(std::uint64_t key, const std::string& response);
  // The reply with "hostVersion" set to the host's own (removed when the host
  // has none); none when it is not a JSON object.
  std::optional<std::string> withHostVersion(std::string_view reply) const;
  void retire(std::weak_ptr<platform::ipc::Connection> probed);
  void tick();

  Executor& executor_;
  const platform::Bundle& bundle_;
  platform::ipc::IpcSystem& ipc_;
  std::function<void(int)> exit_;

  std::shared_ptr<platform::ipc::Connection> client_;
  TimePoint clientActive_{};  // the served client's last call or answer
  std::deque<Waiting> waiting_;
  std::size_t heldCalls_ = 0;
  // Clients standing by, with the time of their last call (or arrival).
  std::map<std::shared_ptr<platform::ipc::Connection>, TimePoint> standby_;
  // Clients that gave way to newer ones, with the time they did: their next
  // call is answered "host_restarting", then they are let go.
  std::map<std::shared_ptr<platform::ipc::Connection>, TimePoint> leaving_;
  TimerId sweepTimer_ = 0;
  std::shared_ptr<platform::Logger> logger_;
  std::size_t turnedAway_ = 0;  // calls answered "host_restarting" since the last line
  std::optional<TimePoint> lastTurnAwayLine_;
  std::function<void()> stopListening_;
  std::function<void()> acceptPending_;
  std::shared_ptr<platform::ipc::Connection> service_;
  // Keyed by a number of the host's own, fresh for each relayed request (two
  // requests may carry the same "id"); it never leaves the process.
  std::map<std::uint64_t, Pending> pending_;
  std::uint64_t nextKey_ = 1;
  bool retiring_ = false;
  bool initializing_ = false;
  bool checkingLifecycle_ = false;
  // A client left and its detach is not answered yet: nobody is served.
  bool handingOver_ = false;
  std::uint64_t handovers_ = 0;
  TimerId idleTimer_ = 0;
  std::optional<ComputerHostVersion> version_;
  std::string versionMember_;  // "hostVersion":{...} as it goes into every reply
  LifetimeGuard guard_;  // last: ends first
};

}  // namespace velmiro::host
