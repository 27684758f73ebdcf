// Connections between the programs of the system: named services that a
// program listens on, services that a host starts for itself, remote calls
// with exactly-once replies, and the identity checks made on every peer.
//
//   auto c = ipc.connectToService("com.example.agent");
//   c->setCodeRequirement({"com.example.agent", "TEAMID"});
//   c->setInvalidationHandler([] { ... });
//   c->resume();
//   c->call("perform:reply:", bytes, onReply, onError);   // one of the two runs, once
//
// Everything a connection or listener reports (replies, errors, incoming calls,
// handlers) runs on the executor that was current when it was created.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/executor.h"
#include "base/task.h"
#include "platform/ipc/code_requirement.h"

namespace velmiro::platform::ipc {

// Who is at the other end of a connection.
struct PeerCredentials {
  uid_t uid = 0;  // effective user id
  gid_t gid = 0;
  pid_t pid = 0;
};

enum class ErrorKind {
  PeerLost,       // the other side went away, or the connection broke
  Invalidated,    // this side invalidated the connection
  Refused,        // the peer failed the code requirement
  Unavailable,    // nobody listens and nothing could be started
  NotHandled,     // the peer does not handle the selector
  ReplyDropped,   // the peer released the call without replying
  TooLarge,       // the call is larger than the connection's frame limit
};

class IpcError : public std::runtime_error {
 public:
  IpcError(ErrorKind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

// The reply to one incoming call. Call it once; later calls are ignored. When the
// last copy is destroyed without a reply, the caller gets ReplyDropped.
class Reply {
 public:
  struct State;
  Reply() = default;
  explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void operator()(std::string payload) const;
  bool answered() const;

 private:
  std::shared_ptr<State> state_;
};

struct Reply::State {
  std::function<void(std::string)> send;  // sends the reply frame
  std::function<void()> drop;             // tells the caller nobody replied
  bool answered = false;
  ~State();
};

using ExportedHandler =
    std::function<void(const std::string& selector, std::string payload, Reply reply)>;

// Largest frame (a call or reply with its header) a connection accepts by
// default. A peer that sends a longer one loses the connection.
inline constexpr std::size_t kDefaultFrameLimit = 1 << 20;
// Output waiting for the peer past which a connection stops reading from it, by
// default (see setOutputLimit).
inline constexpr std::size_t kDefaultOutputLimit = 4 << 20;
// How long a frame may take from its first byte to its last. A peer that
// starts a frame and does not finish it in time loses the connection.
inline constexpr Duration kFrameDeadline = std::chrono::seconds(5);

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using ReplyHandler = std::function<void(std::string payload)>;
  using ErrorHandler = std::function<void(const IpcError&)>;

  virtual ~Connection();

  // Configuration, before resume().
  virtual void setExportedHandler(ExportedHandler handler) = 0;
  virtual void setInvalidationHandler(std::function<void()> handler) = 0;
  virtual void setInterruptionHandler(std::function<void()> handler) = 0;
  // The peer must satisfy the requirement before any of its calls or replies is
  // delivered and before any of our calls is sent; a peer that fails it is cut
  // off (pending calls fail with Refused, then the handlers run).
  virtual void setCodeRequirement(CodeRequirement requirement) = 0;
  virtual void setFrameLimit(std::size_t bytes) = 0;
  // Bytes sent and not yet taken by the peer past which the connection reads
  // nothing more from the peer (its calls wait unread) until all of them are
  // taken; past twice as many the peer is dropped (PeerLost). So a peer that
  // never reads its replies costs at most that much. Any time.
  virtual void setOutputLimit(std::size_t bytes) = 0;
  // Runs once when the connection is open and its peer has passed the
  // requirement, before any of the peer's calls is delivered; never for a peer
  // that failed it or a connection that could not be made.
  virtual void setEstablishedHandler(std::function<void()> handler) = 0;

  // Starts the connection: connects, checks the peer, delivers its calls.
  virtual void resume() = 0;
  // Ends the connection: pending calls fail with Invalidated, then the
  // invalidation handler runs (once, posted). Idempotent.
  virtual void invalidate() = 0;
  virtual bool valid() const = 0;

  // Calls the peer. Exactly one of onReply and onError runs, posted: the first of
  // the reply, peer loss and invalidation wins. Calls made before resume() wait.
  // Releasing the last reference to a connection ends it without running the
  // handlers of its pending calls (invalidate() first to have them fail).
  virtual void call(std::string selector, std::string payload, ReplyHandler onReply,
                    ErrorHandler onError) = 0;
  // The same as a task; throws IpcError.
  Task<std::string> call(std::string selector, std::string payload);

  // The peer's credentials, once known (for accepted connections at once).
  virtual std::optional<PeerCredentials> peer() const = 0;
};

class Listener {
 public:
  // Decides on a new connection: configure it and return true to accept it
  // (the listener then resumes it), false to refuse it (it is closed unresumed).
  // The connection's peer() is known.
  using AcceptHandler = std::function<bool(const std::shared_ptr<Connection>&)>;
  virtual ~Listener();
  virtual void setAcceptHandler(AcceptHandler handler) = 0;
  virtual void resume() = 0;
  virtual void invalidate() = 0;
  // Offers every connection that is already waiting to be accepted, at once
  // (an owner about to stop listening takes in those that came just before).
  virtual void acceptPending() {}
};

// Launch descriptions of login-item agents (our small launchd).
enum class AgentStatus { NotRegistered = 0, Enabled = 1, RequiresApproval = 2, NotFound = 3 };

class IpcSystem {
 public:
  virtual ~IpcSystem();

  // Listens on a service name. Throws IpcError (Unavailable) when another
  // process already listens on it or the name is not valid.
  virtual std::shared_ptr<Listener> listen(const std::string& serviceName) = 0;
  // In a hosted service: the listener for the one connection of the host that
  // started it. `hostGone` runs after that connection has ended and its
  // handlers have run (a service ends with its host: exit there).
  virtual std::shared_ptr<Listener> hostedServiceListener(std::function<void()> hostGone) = 0;

  // A connection to a named service. When nothing listens on the name and a
  // registered agent serves it, the agent is started (with XPC_SERVICE_NAME set
  // to its label) and the connection waits for it to listen.
  virtual std::shared_ptr<Connection> connectToService(const std::string& serviceName) = 0;
  // Starts the hosted service in the bundle at bundlePath (its main executable,
  // with XPC_SERVICE_NAME = serviceName) over a socket pair and returns the
  // connection to it. The service ends when this process or the connection ends.
  virtual std::shared_ptr<Connection> connectToHostedService(const std::string& bundlePath,
                                                             const std::string& serviceName) = 0;

  // Agents, by the path of their launch description inside an app bundle.
  virtual AgentStatus agentStatus(const std::string& descriptionPath) = 0;
  // Registers the agent; throws IpcError (Unavailable) with the reason.
  virtual void registerAgent(const std::string& descriptionPath) = 0;
  virtual Task<void> unregisterAgent(const std::string& descriptionPath) = 0;

  // Whether the bundle on disk satisfies the requirement (static check).
  virtual bool bundleSatisfies(const std::string& bundlePath, const CodeRequirement& requirement) = 0;
};

// The IPC system of this machine (Unix domain sockets).
IpcSystem& systemIpc();

// Checks of code identity on this machine.
// Whether the bundle at bundlePath declares the identifier and team identifier
// and holds its main executable.
bool bundleOnDiskSatisfies(const std::string& bundlePath, const CodeRequirement& requirement);
// Whether the running process's executable (/proc/PID/exe) lies in
// Contents/MacOS of a bundle that satisfies the requirement.
bool processSatisfies(pid_t pid, const CodeRequirement& requirement);

// Service names: letters, digits, ".", "-" and "_", 1 to 96 characters.
bool isValidServiceName(const std::string& name);

}  // namespace velmiro::platform::ipc
