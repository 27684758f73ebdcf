#include "platform/ipc/connection_core.h"

namespace velmiro::platform::ipc {

Transport::~Transport() = default;
Connection::~Connection() = default;
Listener::~Listener() = default;
IpcSystem::~IpcSystem() = default;

Reply::State::~State() {
  if (!answered && drop) drop();
}

void Reply::operator()(std::string payload) const {
  if (!state_ || state_->answered) return;
  state_->answered = true;
  if (state_->send) state_->send(std::move(payload));
}

bool Reply::answered() const { return !state_ || state_->answered; }

Task<std::string> Connection::call(std::string selector, std::string payload) {
  auto self = shared_from_this();
  co_return co_await withContinuation<std::string>([&](Resumer<std::string> r) {
    self->call(
        std::move(selector), std::move(payload), [r](std::string reply) { r.resume(std::move(reply)); },
        [r](const IpcError& e) { r.fail(e); });
  });
}

CoreConnection::CoreConnection(Connector connector, IdentityCheck check)
    : executor_(Executor::current()), connector_(std::move(connector)), check_(std::move(check)) {}

CoreConnection::~CoreConnection() {
  if (frameTimer_) executor_.cancelTimer(frameTimer_);
  // Released by its owner: the connection ends, and the handlers of calls still
  // pending are dropped unrun (their owner is going away with it).
  if (transport_) transport_->close();
}

void CoreConnection::setFrameLimit(std::size_t bytes) {
  frameLimit_ = bytes;
  reader_.setLimit(bytes);
}

void CoreConnection::setOutputLimit(std::size_t bytes) {
  outputLimit_ = bytes;
  checkOutput();
}

void CoreConnection::resume() {
  if (state_ != State::Idle) return;
  state_ = State::Connecting;
  std::weak_ptr<Connection> weak = shared_from_this();
  connector_([weak](Established e) {
    auto self = std::static_pointer_cast<CoreConnection>(weak.lock());
    if (!self) {
      if (e.transport) e.transport->close();
      return;
    }
    self->established(std::move(e));
  });
}

void CoreConnection::established(Established e) {
  if (state_ != State::Connecting) {
    if (e.transport) e.transport->close();
    return;
  }
  if (!e.transport) {
    fail(ErrorKind::Unavailable, "the service is not available");
    return;
  }
  transport_ = std::move(e.transport);
  peer_ = e.peer;
  if (requirement_ && !(check_ && check_(*peer_, *requirement_))) {
    fail(ErrorKind::Refused, "the peer does not satisfy the code requirement");
    return;
  }
  state_ = State::Open;
  std::weak_ptr<Connection> weak = shared_from_this();
  if (auto established = std::exchange(onEstablished_, nullptr)) {
    // Before the transport reads anything: the owner learns of the connection
    // before any of its calls arrives.
    auto keep = shared_from_this();
    established();
    if (state_ != State::Open) return;
  }
  transport_->start(
      [weak](std::string_view bytes) {
        if (auto self = std::static_pointer_cast<CoreConnection>(weak.lock())) self->received(bytes);
      },
      [weak] {
        if (auto self = std::static_pointer_cast<CoreConnection>(weak.lock())) {
          self->fail(ErrorKind::PeerLost, "the peer went away");
        }
      });
  auto outbox = std::move(outbox_);
  outbox_.clear();
  for (auto& bytes : outbox) transport_->send(std::move(bytes));
  checkOutput();
}

void CoreConnection::received(std::string_view bytes) {
  auto keep = shared_from_this();
  reader_.append(bytes);
  bool whole = false;
  // While the peer does not take its output, its frames wait here unread.
  while (state_ == State::Open && !congested_) {
    auto frame = reader_.next();
    if (reader_.failed()) {
      fail(ErrorKind::PeerLost, "the peer sent a frame over the limit or a malformed one");
      return;
    }
    if (!frame) break;
    whole = true;
    dispatch(std::move(*frame));
  }
  // A frame that began after the last whole one has its own deadline.
  if (whole && frameTimer_) {
    executor_.cancelTimer(frameTimer_);
    frameTimer_ = 0;
  }
  watchUnfinishedFrame();
}

void CoreConnection::watchUnfinishedFrame() {
  bool unfinished = state_ == State::Open && !congested_ && reader_.buffered() > 0;
  if (!unfinished) {
    if (frameTimer_) executor_.cancelTimer(frameTimer_);
    frameTimer_ = 0;
    return;
  }
  if (frameTimer_) return;
  std::weak_ptr<Connection> weak = shared_from_this();
  frameTimer_ = executor_.schedule(kFrameDeadline, [weak] {
    if (auto self = std::static_pointer_cast<CoreConnection>(weak.lock())) {
      self->frameTimer_ = 0;
      self->fail(ErrorKind::PeerLost, "the peer did not finish its frame in time");
    }
  });
}

void CoreConnection::checkOutput() {
  if (state_ != State::Open) return;
  std::size_t unsent = transport_->unsent();
  if (unsent > 2 * outputLimit_) {
    fail(ErrorKind::PeerLost, "the peer does not take its output");
    return;
  }
  if (unsent <= outputLimit_ || congested_) return;
  congested_ = true;
  transport_->setReading(false);
  watchUnfinishedFrame();
  std::weak_ptr<Connection> weak = shared_from_this();
  transport_->whenDrained([weak] {
    if (auto self = std::static_pointer_cast<CoreConnection>(weak.lock())) self->drained();
  });
}

void CoreConnection::drained() {
  if (state_ != State::Open || !congested_) return;
  congested_ = false;
  transport_->setReading(true);
  received({});
}

void CoreConnection::dispatch(wire::Frame frame) {
  switch (frame.kind) {
    case wire::Kind::Call: {
      std::uint64_t id = frame.id;
      if (!exported_) {
        sendFrame({wire::Kind::Error, id, "",
                   std::string(1, static_cast<char>(ErrorKind::NotHandled)) + "no exported object"});
        return;
      }
      std::weak_ptr<Connection> weak = shared_from_this();
      auto state = std::make_shared<Reply::State>();
      state->send = [weak, id](std::string payload) {
        if (auto self = std::static_pointer_cast<CoreConnection>(weak.lock())) {
          if (self->state_ == State::Open) self->sendFrame({wire::Kind::Reply, id, "", std::move(payload)});
        }
      };
      state->drop = [weak, id] {
        if (auto self = std::static_pointer_cast<CoreConnection>(weak.lock())) {
          if (self->state_ == State::Open) {
            self->sendFrame({wire::Kind::Error, id, "",
                             std::string(1, static_cast<char>(ErrorKind::ReplyDropped)) + "no reply"});
          }
        }
      };
      auto handler = exported_;
      handler(frame.selector, std::move(frame.payload), Reply(std::move(state)));
      return;
    }
    case wire::Kind::Reply: {
      auto it = pending_.find(frame.id);
      if (it == pending_.end()) return;  // answered already
      auto onReply = std::move(it->second.onReply);
      pending_.erase(it);
      if (onReply) onReply(std::move(frame.payload));
      return;
    }
    case wire::Kind::Error: {
      auto it = pending_.find(frame.id);
      if (it == pending_.end()) return;
      auto onError = std::move(it->second.onError);
      pending_.erase(it);
      ErrorKind kind = ErrorKind::PeerLost;
      std::string text = "remote error";
      if (!frame.payload.empty()) {
        auto k = static_cast<unsigned char>(frame.payload[0]);
        if (k <= static_cast<unsigned char>(ErrorKind::TooLarge)) kind = static_cast<ErrorKind>(k);
        text = frame.payload.substr(1);
      }
      if (onError) onError(IpcError(kind, text));
      return;
    }
  }
}

void CoreConnection::sendFrame(const wire::Frame& frame) {
  std::string bytes = wire::encode(frame);
  if (state_ == State::Open) {
    if (!transport_->send(std::move(bytes))) {
      fail(ErrorKind::PeerLost, "the peer went away");
      return;
    }
    checkOutput();
  } else if (state_ != State::Closed) {
    outbox_.push_back(std::move(bytes));
  }
}

void CoreConnection::call(std::string selector, std::string payload, ReplyHandler onReply,
                          ErrorHandler onError) {
  auto post = [this](ErrorHandler h, ErrorKind kind, std::string why) {
    executor_.post([h = std::move(h), kind, why] {
      if (h) h(IpcError(kind, why));
    });
  };
  if (state_ == State::Closed) {
    post(std::move(onError), closedKind_, "the connection is invalid");
    return;
  }
  if (wire::kHeaderBytes + selector.size() + payload.size() > frameLimit_ || selector.size() > 0xffff) {
    post(std::move(onError), ErrorKind::TooLarge, "the call is over the frame limit");
    return;
  }
  std::uint64_t id = nextId_++;
  pending_[id] = Pending{std::move(onReply), std::move(onError)};
  sendFrame({wire::Kind::Call, id, std::move(selector), std::move(payload)});
}

void CoreConnection::fail(ErrorKind kind, const std::string& why) {
  if (state_ == State::Closed) return;
  state_ = State::Closed;
  closedKind_ = kind;
  if (frameTimer_) executor_.cancelTimer(frameTimer_);
  frameTimer_ = 0;
  if (transport_) transport_->close();
  outbox_.clear();
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [id, p] : pending) {
    auto onError = std::move(p.onError);
    executor_.post([onError, kind, why] {
      if (onError) onError(IpcError(kind, why));
    });
  }
  auto interrupted = kind == ErrorKind::Invalidated ? nullptr : onInterrupted_;
  auto invalidated = onInvalidated_;
  auto hook = closedHook_;
  onInterrupted_ = nullptr;
  onInvalidated_ = nullptr;
  closedHook_ = nullptr;
  onEstablished_ = nullptr;
  exported_ = nullptr;
  executor_.post([interrupted, invalidated, hook] {
    if (interrupted) interrupted();
    if (invalidated) invalidated();
    if (hook) hook();
  });
}

void CoreConnection::invalidate() { fail(ErrorKind::Invalidated, "the connection was invalidated"); }

void CoreConnection::discard() {
  onInterrupted_ = nullptr;
  onInvalidated_ = nullptr;
  closedHook_ = nullptr;
  fail(ErrorKind::Invalidated, "the connection was refused");
}

void adoptConnection(const std::shared_ptr<CoreConnection>& connection, PeerCredentials peer,
                     const Listener::AcceptHandler& accept, const std::shared_ptr<LiveSet>& live,
                     std::function<void()> after) {
  // The handler sees the peer before it decides; nothing is read before then.
  connection->presetPeer(peer);
  if (!accept || !accept(connection)) {
    connection->discard();
    return;
  }
  live->insert(connection);
  std::weak_ptr<Connection> weak = connection;
  std::weak_ptr<LiveSet> weakLive = live;
  connection->setClosedHook([weak, weakLive, after] {
    auto c = weak.lock();
    auto set = weakLive.lock();
    if (c && set) set->erase(c);
    if (after) after();
  });
  connection->resume();
}

}  // namespace velmiro::platform::ipc
