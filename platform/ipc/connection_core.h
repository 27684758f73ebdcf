// The part of a connection that every transport shares: pending calls and
// their exactly-once answers, incoming calls, the identity gate, framing
// limits and the order of the handlers.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/executor.h"
#include "platform/ipc/ipc.h"
#include "platform/ipc/wire.h"

namespace velmiro::platform::ipc {

// A byte stream to the peer.
class Transport {
 public:
  virtual ~Transport();
  // Begins delivering received bytes and the end of the stream (once) on the
  // executor's context.
  virtual void start(std::function<void(std::string_view)> onBytes,
                     std::function<void()> onClosed) = 0;
  // Queues bytes for the peer; false once the stream is closed.
  virtual bool send(std::string bytes) = 0;
  virtual void close() = 0;
  // Bytes queued for the peer that it has not taken yet.
  virtual std::size_t unsent() const { return 0; }
  // Stops (false) or resumes (true) delivering received bytes.
  virtual void setReading(bool reading) { (void)reading; }
  // Runs `drained` once, posted, as soon as nothing is unsent (at once when
  // nothing is). Replaces an earlier handler.
  virtual void whenDrained(std::function<void()> drained) { Executor::current().post(std::move(drained)); }
};

struct Established {
  std::unique_ptr<Transport> transport;  // null: could not connect
  PeerCredentials peer;
};

// Produces the transport when the connection is resumed; calls back once.
using Connector = std::function<void(std::function<void(Established)> done)>;
// Whether a peer satisfies a requirement.
using IdentityCheck = std::function<bool(const PeerCredentials&, const CodeRequirement&)>;

class CoreConnection final : public Connection {
 public:
  CoreConnection(Connector connector, IdentityCheck check);
  ~CoreConnection() override;

  void setExportedHandler(ExportedHandler handler) override { exported_ = std::move(handler); }
  void setInvalidationHandler(std::function<void()> h) override { onInvalidated_ = std::move(h); }
  void setInterruptionHandler(std::function<void()> h) override { onInterrupted_ = std::move(h); }
  void setCodeRequirement(CodeRequirement requirement) override { requirement_ = std::move(requirement); }
  void setFrameLimit(std::size_t bytes) override;
  void setOutputLimit(std::size_t bytes) override;
  void setEstablishedHandler(std::function<void()> h) override { onEstablished_ = std::move(h); }

  void resume() override;
  void invalidate() override;
  bool valid() const override { return state_ != State::Closed; }
  void call(std::string selector, std::string payload, ReplyHandler onReply,
            ErrorHandler onError) override;
  using Connection::call;
  std::optional<PeerCredentials> peer() const override { return peer_; }

  // Runs after the connection has closed and every handler has run.
  void setClosedHook(std::function<void()> hook) { closedHook_ = std::move(hook); }
  // The peer of an accepted connection, known before it is resumed.
  void presetPeer(PeerCredentials peer) { peer_ = peer; }
  // Closes without running any handler (a refused connection).
  void discard();

 private:
  enum class State { Idle, Connecting, Open, Closed };
  struct Pending {
    ReplyHandler onReply;
    ErrorHandler onError;
  };

  void established(Established e);
  void received(std::string_view bytes);
  void dispatch(wire::Frame frame);
  void sendFrame(const wire::Frame& frame);
  // After output was queued: stops reading past the output limit, drops the
  // peer past twice that.
  void checkOutput();
  void drained();
  // Starts or ends the deadline of a frame begun and not yet whole.
  void watchUnfinishedFrame();
  void fail(ErrorKind kind, const std::string& why);

  Executor& executor_;
  Connector connector_;
  IdentityCheck check_;
  State state_ = State::Idle;
  ErrorKind closedKind_ = ErrorKind::Invalidated;
  std::unique_ptr<Transport> transport_;
  std::optional<PeerCredentials> peer_;
  std::optional<CodeRequirement> requirement_;
  ExportedHandler exported_;
  std::function<void()> onInvalidated_, onInterrupted_, closedHook_, onEstablished_;
  std::size_t frameLimit_ = kDefaultFrameLimit;
  wire::FrameReader reader_{kDefaultFrameLimit};
  std::size_t outputLimit_ = kDefaultOutputLimit;
  bool congested_ = false;  // reading stopped until the peer takes its output
  TimerId frameTimer_ = 0;  // the deadline of the unfinished frame
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, Pending> pending_;
  std::deque<std::string> outbox_;  // frames queued before the peer was checked
};

// The connections a listener accepted, kept alive until they close.
using LiveSet = std::set<std::shared_ptr<Connection>>;

// Offers a new connection to a listener's handler (which sees its peer first);
// resumes and keeps an accepted one, discards a refused one. `after` runs once
// an accepted connection has closed and its handlers have run.
void adoptConnection(const std::shared_ptr<CoreConnection>& connection, PeerCredentials peer,
                     const Listener::AcceptHandler& accept, const std::shared_ptr<LiveSet>& live,
                     std::function<void()> after = {});

}  // namespace velmiro::platform::ipc
