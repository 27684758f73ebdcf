#include "platform/ipc/testing/fake_ipc.h"

#include <unistd.h>

namespace velmiro::platform::ipc {

namespace {

// Two ends of an in-memory stream.
struct Pipe {
  struct End {
    std::function<void(std::string_view)> onBytes;
    std::function<void()> onClosed;
    std::deque<std::string> early;  // bytes that arrived before start()
    bool started = false;
    bool closed = false;
  };
  End ends[2];
  bool open = true;
};

class PipeTransport final : public Transport {
 public:
  PipeTransport(std::shared_ptr<Pipe> pipe, int side)
      : pipe_(std::move(pipe)), side_(side), executor_(Executor::current()) {}
  ~PipeTransport() override { close(); }

  void start(std::function<void(std::string_view)> onBytes, std::function<void()> onClosed) override {
    auto& me = pipe_->ends[side_];
    me.onBytes = std::move(onBytes);
    me.onClosed = std::move(onClosed);
    me.started = true;
    auto early = std::move(me.early);
    me.early.clear();
    for (auto& bytes : early) deliver(pipe_, side_, std::move(bytes), executor_);
    if (!pipe_->open) closeEnd(pipe_, side_, executor_);
  }

  bool send(std::string bytes) override {
    if (!pipe_->open || pipe_->ends[side_].closed) return false;
    int other = 1 - side_;
    if (!pipe_->ends[other].started) {
      pipe_->ends[other].early.push_back(std::move(bytes));
    } else {
      deliver(pipe_, other, std::move(bytes), executor_);
    }
    return true;
  }

  void close() override {
    if (pipe_->ends[side_].closed) return;
    pipe_->ends[side_].closed = true;
    pipe_->ends[side_].onBytes = nullptr;
    pipe_->ends[side_].onClosed = nullptr;
    if (!pipe_->open) return;
    pipe_->open = false;
    closeEnd(pipe_, 1 - side_, executor_);
  }

 private:
  static void deliver(std::shared_ptr<Pipe> pipe, int side, std::string bytes, Executor& ex) {
    ex.post([pipe, side, bytes = std::move(bytes)] {
      auto& end = pipe->ends[side];
      if (end.closed || !end.onBytes) return;
      auto f = end.onBytes;
      f(bytes);
    });
  }
  static void closeEnd(std::shared_ptr<Pipe> pipe, int side, Executor& ex) {
    if (!pipe->ends[side].started) return;  // start() reports it
    ex.post([pipe, side] {
      auto& end = pipe->ends[side];
      if (end.closed) return;
      end.closed = true;
      auto f = std::move(end.onClosed);
      end.onClosed = nullptr;
      end.onBytes = nullptr;
      if (f) f();
    });
  }

  std::shared_ptr<Pipe> pipe_;
  int side_;
  Executor& executor_;
};

}  // namespace

class FakeListener final : public Listener {
 public:
  void setAcceptHandler(AcceptHandler handler) override { accept = std::move(handler); }
  void resume() override { resumed = true; }
  void invalidate() override {
    resumed = false;
    invalidated = true;
    for (auto& c : LiveSet(*live)) c->invalidate();
  }

  AcceptHandler accept;
  bool resumed = false;
  bool invalidated = false;
  std::function<void()> hostGone;
  std::shared_ptr<LiveSet> live = std::make_shared<LiveSet>();
};

struct FakeIpcSystem::Shared {
  std::map<std::string, std::weak_ptr<FakeListener>> listeners;
  std::map<std::string, int> connections;
  FakeIpcSystem* owner = nullptr;
};

FakeIpcSystem::FakeIpcSystem() : shared_(std::make_shared<Shared>()) {
  shared_->owner = this;
  clientPeer = {::getuid(), ::getgid(), 2001};
  servicePeer = {::getuid(), ::getgid(), 2002};
}

FakeIpcSystem::~FakeIpcSystem() { shared_->owner = nullptr; }

std::shared_ptr<Listener> FakeIpcSystem::listen(const std::string& serviceName) {
  auto& slot = shared_->listeners[serviceName];
  auto existing = slot.lock();
  if (existing && !existing->invalidated) {
    throw IpcError(ErrorKind::Unavailable, "another process listens on " + serviceName);
  }
  auto listener = std::make_shared<FakeListener>();
  slot = listener;
  return listener;
}

std::shared_ptr<Listener> FakeIpcSystem::hostedServiceListener(std::function<void()> hostGone) {
  auto listener = std::make_shared<FakeListener>();
  listener->hostGone = std::move(hostGone);
  return listener;
}

static bool fakeIdentityCheck(FakeIpcSystem* owner, const PeerCredentials& peer,
                              const CodeRequirement& requirement) {
  if (!owner) return false;
  auto it = owner->processIdentities.find(peer.pid);
  return it != owner->processIdentities.end() && it->second == requirement;
}

// Makes the two ends of a connection: the caller's and the one offered to the listener.
static std::shared_ptr<Connection> pairTo(std::shared_ptr<FakeIpcSystem::Shared> shared, std::string name,
                                          bool hosted, std::string bundlePath) {
  std::weak_ptr<FakeIpcSystem::Shared> weak = shared;
  auto check = [weak](const PeerCredentials& p, const CodeRequirement& r) {
    auto s = weak.lock();
    return fakeIdentityCheck(s ? s->owner : nullptr, p, r);
  };
  return std::make_shared<CoreConnection>(
      [weak, name, hosted, bundlePath, check](std::function<void(Established)> done) {
        auto s = weak.lock();
        if (!s || !s->owner) return done({});
        FakeIpcSystem& ipc = *s->owner;
        std::shared_ptr<FakeListener> listener;
        if (hosted) {
          auto service = ipc.hostedServices.find(name);
          if (service == ipc.hostedServices.end()) return done({});
          listener = std::make_shared<FakeListener>();
          service->second(listener);
        } else {
          listener = s->listeners[name].lock();
          if (!listener || listener->invalidated) {
            auto demand = ipc.onDemand.find(name);
            if (demand != ipc.onDemand.end()) {
              auto start = demand->second;
              start();
            }
            listener = s->listeners[name].lock();
          }
        }
        if (!listener || listener->invalidated || (!hosted && !listener->resumed)) return done({});
        ++s->connections[name];
        auto pipe = std::make_shared<Pipe>();
        auto serverEnd = std::make_shared<std::unique_ptr<Transport>>(std::make_unique<PipeTransport>(pipe, 1));
        PeerCredentials clientPeer = ipc.clientPeer;
        auto server = std::make_shared<CoreConnection>(
            [serverEnd, clientPeer](std::function<void(Established)> d) {
              d({std::move(*serverEnd), clientPeer});
            },
            check);
        PeerCredentials servicePeer = ipc.servicePeer;
        auto gone = listener->hostGone;
        adoptConnection(server, clientPeer, listener->accept, listener->live, gone);
        done({std::make_unique<PipeTransport>(pipe, 0), servicePeer});
      },
      check);
}

std::shared_ptr<Connection> FakeIpcSystem::connectToService(const std::string& serviceName) {
  return pairTo(shared_, serviceName, false, "");
}

std::shared_ptr<Connection> FakeIpcSystem::connectToHostedService(const std::string& bundlePath,
                                                                  const std::string& serviceName) {
  return pairTo(shared_, serviceName, true, bundlePath);
}

AgentStatus FakeIpcSystem::agentStatus(const std::string& descriptionPath) {
  auto it = agents.find(descriptionPath);
  return it == agents.end() ? AgentStatus::NotFound : it->second;
}

void FakeIpcSystem::registerAgent(const std::string& descriptionPath) {
  auto it = agents.find(descriptionPath);
  if (it == agents.end()) throw IpcError(ErrorKind::Unavailable, "no launch description");
  if (failRegistration) throw IpcError(ErrorKind::Unavailable, "registration failed");
  it->second = AgentStatus::Enabled;
}

Task<void> FakeIpcSystem::unregisterAgent(const std::string& descriptionPath) {
  auto it = agents.find(descriptionPath);
  if (it != agents.end()) it->second = AgentStatus::NotRegistered;
  co_return;
}

bool FakeIpcSystem::bundleSatisfies(const std::string& bundlePath, const CodeRequirement& requirement) {
  auto it = bundleIdentities.find(bundlePath);
  return it != bundleIdentities.end() && it->second == requirement;
}

int FakeIpcSystem::connectionsTo(const std::string& name) const {
  auto it = shared_->connections.find(name);
  return it == shared_->connections.end() ? 0 : it->second;
}

}  // namespace velmiro::platform::ipc
