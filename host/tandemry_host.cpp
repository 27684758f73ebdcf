#include "host/tandemry_host.h"

#include <algorithm>

#include "base/json.h"
#include "platform/ipc/client_acceptance.h"
#include "shared/computer_protocols.h"
#include "shared/computer_service_contract.h"
#include "shared/request_envelope.h"

namespace velmiro::host {

using platform::ipc::Connection;
using platform::ipc::IpcError;
namespace contract = ComputerServiceContract;
namespace protocols = ComputerProtocols;

TandemryHost::TandemryHost(const platform::Bundle& hostBundle, platform::ipc::IpcSystem& ipc,
                           std::function<void(int)> exit)
    : executor_(Executor::current()),
      bundle_(hostBundle),
      ipc_(ipc),
      exit_(std::move(exit)),
      logger_(platform::systemLogger("inc.orvanes.macos", "TandemryHost")),
      version_(ComputerHostVersion::current(hostBundle)) {
  if (version_) versionMember_ = "\"hostVersion\":" + Json(version_->dictionary()).dump();
}

TandemryHost::~TandemryHost() {
  guard_.invalidate();
  if (idleTimer_) executor_.cancelTimer(idleTimer_);
  if (sweepTimer_) executor_.cancelTimer(sweepTimer_);
  for (auto& [key, p] : pending_) executor_.cancelTimer(p.timer);
}

bool TandemryHost::busy() const {
  return retiring_ || initializing_ || checkingLifecycle_ || client_ || handingOver_ || !waiting_.empty() ||
         !standby_.empty() || !leaving_.empty() || !pending_.empty();
}

void TandemryHost::exitNow(int status) {
  // Every way out gives up the name first, so no socket is left behind.
  if (auto stop = std::move(stopListening_)) stop();
  exit_(status);
}

std::string TandemryHost::failure(const std::string& code, const std::string& id) const {
  Json e = contract::errorEnvelope(code, id);
  if (version_) e["hostVersion"] = version_->dictionary();
  return e.dump();
}

void TandemryHost::start() {
  initializing_ = true;
  idleTimer_ = executor_.schedule(kIdleInterval, guard_.wrap([this] { tick(); }));
  std::shared_ptr<Connection> service;
  try {
    service = connect();
  } catch (const std::exception&) {
    initializing_ = false;
    stopIfUnused();
    return;
  }
  // The client that started the host on demand may connect only after the
  // service answered: the first idle check is the idle timer's, one idle
  // period after the start, or the one that follows the first client's leave.
  auto done = guard_.wrap([this] { initializing_ = false; });
  // The answer itself does not matter: it only ends the start-up phase.
  service->call(
      protocols::kInitialize, "", [done](std::string) mutable { done(); }, [done](const IpcError&) mutable { done(); });
}

void TandemryHost::tick() {
  idleTimer_ = executor_.schedule(kIdleInterval, guard_.wrap([this] { tick(); }));
  stopIfUnused();
}

std::shared_ptr<Connection> TandemryHost::connect() {
  if (service_) return service_;
  auto parent = bundle_.infoString("OrvanesParentBundleIdentifier");
  if (!parent) throw std::runtime_error("no parent identifier");
  std::string name = *parent + ".tandemry";
  auto required = contract::requirement(name);
  std::string servicePath = (bundle_.path() / "Contents/XPCServices/Tandemry.xpc").string();
  if (!required || !ipc_.bundleSatisfies(servicePath, *required)) {
    throw std::runtime_error("the service bundle is not what it must be");
  }
  auto connection = ipc_.connectToHostedService(servicePath, name);
  connection->setCodeRequirement(*required);
  connection->setFrameLimit(protocols::kServiceReplyFrameLimit);
  std::weak_ptr<Connection> weak = connection;
  connection->setInvalidationHandler(guard_.wrap([this, weak] { serviceLost(weak); }));
  // An interruption ends the connection and is handled as its invalidation.
  connection->setInterruptionHandler([weak] {
    if (auto c = weak.lock()) c->invalidate();
  });
  service_ = connection;
  connection->resume();
  return connection;
}

void TandemryHost::serviceLost(const std::weak_ptr<Connection>& connection) {
  auto c = connection.lock();
  if (c ? service_ != c : service_ != nullptr) return;
  service_ = nullptr;
  retiring_ = false;
  initializing_ = false;
  checkingLifecycle_ = false;
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [key, p] : pending) {
    executor_.cancelTimer(p.timer);
    p.reply(failure("unavailable", p.id));
  }
  // No detach can be answered any more: the next client's turn comes now.
  if (handingOver_) {
    handingOver_ = false;
    serveNextClient();
  }
}

bool TandemryHost::shouldAccept(const std::shared_ptr<Connection>& connection) {
  auto parent = bundle_.infoString("OrvanesParentBundleIdentifier");
  if (!parent) return false;
  auto required = contract::requirement(*parent);
  if (!required) return false;
  // A client sends calls of at most one request each.
  connection->setFrameLimit(protocols::kCallFrameLimit);
  connection->setOutputLimit(kWaitingOutputLimit);
  return platform::ipc::acceptSameUserClient(
      connection, *required, guard_.token(),
      {[this](const std::weak_ptr<Connection>& from, const std::string& selector, std::string payload,
              platform::ipc::Reply reply) { received(from, selector, std::move(payload), std::move(reply)); },
       [this](const std::weak_ptr<Connection>& gone) { clientGone(gone); },
       [this](std::shared_ptr<Connection> client) { adopt(std::move(client)); }});
}

// The host serves one client at a time. A client that comes while another is
// served waits for its turn instead of displacing it: a displaced client's
// requests would fail, and its recovery (a restart of the host) would stop
// the host for everybody. Past the limits of the waiting list its calls are
// answered "host_restarting", which the client retries, never with silence,
// which the client would take for a host that is gone.
void TandemryHost::adopt(std::shared_ptr<Connection> connection) {
  if (client_ == connection) return;
  if (!client_ && !handingOver_) {
    serve(std::move(connection));
    return;
  }
  if (standby_.size() >= kMaxStandby) {
    // The longest silent one gives way, but is not simply closed: its call
    // may be on its way, and a client whose call finds the connection gone
    // takes the host for dead and restarts it. Its calls are answered
    // "host_restarting" (which it retries, through a connection of its own
    // again) and the connection ends after the answer.
    auto silent = std::min_element(standby_.begin(), standby_.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    auto evicted = silent->first;
    standby_.erase(silent);
    if (leaving_.size() >= kMaxStandby) {
      auto oldest = std::min_element(leaving_.begin(), leaving_.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
      auto closed = oldest->first;
      leaving_.erase(oldest);
      closed->invalidate();
    }
    leaving_[std::move(evicted)] = executor_.now();
  }
  standby_[std::move(connection)] = executor_.now();
  armSweep();
}

void TandemryHost::serve(std::shared_ptr<Connection> connection) {
  client_ = std::move(connection);
  clientActive_ = executor_.now();
  client_->setOutputLimit(kServedOutputLimit);
}

void TandemryHost::received(const std::weak_ptr<Connection>& from, const std::string& selector,
                            std::string payload, platform::ipc::Reply reply) {
  auto c = from.lock();
  if (!c) return;
  Call call{selector, std::move(payload), std::move(reply)};
  if (c == client_) {
    clientActive_ = executor_.now();
    handleCall(call.selector, std::move(call.payload), std::move(call.reply));
    return;
  }
  for (auto& w : waiting_) {
    if (w.connection == c) {
      hold(w, std::move(call));
      return;
    }
  }
  if (auto leaving = leaving_.find(c); leaving != leaving_.end()) {
    leaving_.erase(leaving);
    turnAway("standby_limit", std::move(call));
    c->invalidate();
    return;
  }
  auto standing = standby_.find(c);
  if (standing == standby_.end()) return;
  if (!client_ && !handingOver_) {
    standby_.erase(standing);
    serve(c);
    handleCall(call.selector, std::move(call.payload), std::move(call.reply));
    return;
  }
  standing->second = executor_.now();
  if (waiting_.size() >= kMaxWaiting) return turnAway("waiting_clients_limit", std::move(call));
  if (heldCalls_ >= kMaxHeldCalls) return turnAway("held_calls_limit", std::move(call));
  standby_.erase(standing);
  waiting_.push_back(Waiting{c, {}});
  hold(waiting_.back(), std::move(call));
  armSweep();
}

void TandemryHost::hold(Waiting& waiting, Call call) {
  if (waiting.calls.size() >= kMaxPending) return turnAway("client_held_calls_limit", std::move(call));
  if (heldCalls_ >= kMaxHeldCalls) return turnAway("held_calls_limit", std::move(call));
  waiting.calls.push_back(std::move(call));
  ++heldCalls_;
}

void TandemryHost::turnAway(const char* reason, Call call) {
  if (call.selector == protocols::kPerform) {
    auto envelope = contract::checkRequestEnvelope(call.payload, contract::operations());
    call.reply(envelope ? failure("host_restarting", envelope->id) : failure("invalid_request", ""));
  } else if (call.selector == protocols::kDetach || call.selector == protocols::kShutdown) {
    // Nothing of this client's runs at the service, nothing to stop for it.
    call.reply(std::string());
  }
  // One line for a run of them: the first at once, then at most one every 10 s.
  ++turnedAway_;
  auto now = executor_.now();
  if (lastTurnAwayLine_ && now - *lastTurnAwayLine_ < std::chrono::seconds(10)) return;
  lastTurnAwayLine_ = now;
  if (logger_ && logger_->enabled(platform::LogLevel::Default)) {
    logger_->write(platform::LogLevel::Default,
                   std::string("stage=host_clients outcome=host_restarting reason=") + reason +
                       " waiting=" + std::to_string(waiting_.size()) + " held=" + std::to_string(heldCalls_) +
                       " turned_away=" + std::to_string(turnedAway_));
  }
  turnedAway_ = 0;
}

void TandemryHost::clientGone(const std::weak_ptr<Connection>& connection) {
  auto c = connection.lock();
  if (c && c != client_) {
    // A waiting client left before its turn: its calls go unanswered.
    std::erase_if(waiting_, [&](const Waiting& w) {
      if (w.connection != c) return false;
      heldCalls_ -= w.calls.size();
      return true;
    });
    standby_.erase(c);
    leaving_.erase(c);
    return;
  }
  if (c ? client_ != c : client_ != nullptr) return;
  client_ = nullptr;
  handOver();
}

void TandemryHost::dropServed() {
  auto served = std::move(client_);
  client_ = nullptr;
  // Its own invalidation finds it no longer served and changes nothing.
  served->invalidate();
  handOver();
}

// The next client is served once the service has answered the detach for the
// one that left: until then that detach counts among the service's pending
// requests, and the next client's calls relayed at once could find the
// service's limit reached by it and be refused. Meanwhile the clients that
// call wait in turn.
void TandemryHost::handOver() {
  if (retiring_ || !service_) {
    serveNextClient();
    return;
  }
  handingOver_ = true;
  std::uint64_t handover = ++handovers_;
  // Posted: when the detach fails because the service is gone, the loss of
  // the service is handled first, and the next client's calls go to a new one.
  auto next = [this, token = guard_.token(), handover] {
    if (!token.alive()) return;
    executor_.post(guard_.wrap([this, handover] {
      if (!handingOver_ || handover != handovers_) return;
      handingOver_ = false;
      serveNextClient();
      stopIfUnused();
    }));
  };
  sendDetach(next);
}

void TandemryHost::serveNextClient() {
  while (!client_ && !waiting_.empty()) {
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    heldCalls_ -= next.calls.size();
    if (!next.connection->valid()) continue;
    serve(next.connection);
    for (auto& call : next.calls) {
      if (client_ != next.connection) break;
      handleCall(call.selector, std::move(call.payload), std::move(call.reply));
    }
  }
}

void TandemryHost::armSweep() {
  if (sweepTimer_ || (waiting_.empty() && standby_.empty() && leaving_.empty())) return;
  sweepTimer_ = executor_.schedule(std::chrono::milliseconds(250), guard_.wrap([this] {
    sweepTimer_ = 0;
    sweep();
  }));
}

void TandemryHost::sweep() {
  auto now = executor_.now();
  if (client_ && !waiting_.empty() && pending_.empty() && now - clientActive_ >= kServedIdleDeadline) {
    dropServed();
  }
  for (auto it = standby_.begin(); it != standby_.end();) {
    if (now - it->second < kStandbyDeadline) {
      ++it;
      continue;
    }
    auto silent = it->first;
    it = standby_.erase(it);
    silent->invalidate();
  }
  for (auto it = leaving_.begin(); it != leaving_.end();) {
    if (now - it->second < kStandbyDeadline) {
      ++it;
      continue;
    }
    auto silent = it->first;
    it = leaving_.erase(it);
    silent->invalidate();
  }
  armSweep();
}

void TandemryHost::sendDetach(std::function<void()> reply) {
  service_->call(
      protocols::kDetach, "",
      [this, token = guard_.token(), reply](std::string) {
        reply();
        if (token.alive()) stopIfUnused();
      },
      [reply](const IpcError&) { reply(); });
}

void TandemryHost::handleCall(const std::string& selector, std::string payload,
                              platform::ipc::Reply reply) {
  if (selector == protocols::kPerform) {
    perform(std::move(payload), [reply](std::string bytes) { reply(std::move(bytes)); });
  } else if (selector == protocols::kDetach) {
    detach([reply] { reply(std::string()); });
  } else if (selector == protocols::kShutdown) {
    shutdown([reply] { reply(std::string()); });
  }
  // Other selectors are not part of the protocol: the reply is dropped unanswered.
}

void TandemryHost::perform(std::string request, ReplyFn reply) {
  auto invalid = [&] { reply(failure("invalid_request", "")); };
  // The pending limit comes before the envelope is even parsed.
  if (request.size() > contract::requestLimit || pending_.size() > kMaxPending - 1) return invalid();
  auto envelope = contract::checkRequestEnvelope(request, contract::operations());
  if (!envelope) return invalid();
  const std::string& requestId = envelope->id;

  if (retiring_) {
    reply(failure("host_restarting", requestId));
    return;
  }
  std::uint64_t key = nextKey_++;
  std::shared_ptr<Connection> service;
  try {
    service = connect();
  } catch (const std::exception&) {
    reply(failure("unavailable", requestId));
    return;
  }
  // Cancelled when the request ends: a timer per finished request would stay
  // in the loop for 32 s and slow every pass of it.
  TimerId timer = executor_.schedule(kRequestTimeout, guard_.wrap([this, key, requestId] {
    finish(key, failure("timeout", requestId));
  }));
  pending_[key] = Pending{requestId, std::move(reply), timer};
  // The bytes go on exactly as they came.
  service->call(
      protocols::kPerform, std::move(request),
      guard_.wrap([this, key, requestId](std::string answer) {
        if (answer.size() > contract::responseLimit) {
          finish(key, failure("invalid_reply", requestId));
        } else {
          finish(key, answer);
        }
      }),
      guard_.wrap([this, key, requestId](const IpcError&) { finish(key, failure("unavailable", requestId)); }));
}

namespace {

bool jsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<std::string> TandemryHost::withHostVersion(std::string_view reply) const {
  // One strict read of the whole text, building nothing but the member it
  // looks for.
  auto members = parseJsonMembers(reply, {"hostVersion"});
  if (!members) return std::nullopt;
  if (members->contains("hostVersion") || !version_) {
    // A reply that brings a "hostVersion" of its own (or a host without a
    // version) has the member replaced (or removed): rare enough to rebuild.
    auto parsed = parseJson(reply);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    if (version_) {
      (*parsed)["hostVersion"] = version_->dictionary();
    } else {
      parsed->erase("hostVersion");
    }
    return parsed->dump();
  }
  // The object as it came, with the host's version as its first member.
  std::size_t begin = 0, end = reply.size();
  while (begin < end && jsonSpace(reply[begin])) ++begin;
  while (end > begin && jsonSpace(reply[end - 1])) --end;
  std::string_view body = reply.substr(begin + 1, end - begin - 2);  // between the braces
  std::size_t first = 0;
  while (first < body.size() && jsonSpace(body[first])) ++first;
  std::string bytes;
  bytes.reserve(reply.size() + versionMember_.size() + 2);
  bytes += '{';
  bytes += versionMember_;
  if (first < body.size()) {
    bytes += ',';
    bytes.append(body.substr(first));
  }
  bytes += '}';
  return bytes;
}

void TandemryHost::finish(std::uint64_t key, const std::string& response) {
  auto it = pending_.find(key);
  if (it == pending_.end()) return;  // answered already: a late answer is dropped
  Pending entry = std::move(it->second);
  pending_.erase(it);
  executor_.cancelTimer(entry.timer);
  clientActive_ = executor_.now();
  auto bytes = withHostVersion(response);
  if (!bytes || bytes->size() > contract::responseLimit) {
    entry.reply(failure("invalid_reply", entry.id));
    return;
  }
  entry.reply(std::move(*bytes));
}

void TandemryHost::detach(std::function<void()> reply) {
  if (retiring_ || !service_) {
    reply();
    return;
  }
  sendDetach(std::move(reply));
}

void TandemryHost::shutdown(std::function<void()> reply) {
  if (!service_) {
    reply();
    return;
  }
  service_->call(
      protocols::kShutdown, "", [reply](std::string) { reply(); }, [reply](const IpcError&) { reply(); });
}

void TandemryHost::stopIfUnused() {
  if (busy()) return;
  if (!service_) {
    exitNow(0);
    return;
  }
  std::weak_ptr<Connection> probed = service_;
  checkingLifecycle_ = true;
  service_->call(
      protocols::kLifecycle, "",
      guard_.wrap([this, probed](std::string answer) {
        checkingLifecycle_ = false;
        if (acceptPending_) acceptPending_();
        if (retiring_ || probed.lock() != service_ || client_ || !waiting_.empty() || !standby_.empty() ||
            !leaving_.empty() || !pending_.empty()) {
          return;
        }
        auto parsed = parseJson(answer);
        if (!parsed || !parsed->is_object()) return;
        const Json* result = objectAt(*parsed, "result");
        if (!result) return;
        if (boolAt(*result, "active") == false) retire(probed);
      }),
      guard_.wrap([this](const IpcError&) { checkingLifecycle_ = false; }));
}

void TandemryHost::retire(std::weak_ptr<Connection> probed) {
  retiring_ = true;
  // A client that comes from now on starts a new host.
  if (auto stop = std::move(stopListening_)) stop();
  auto end = guard_.wrap([this, probed] {
    if (!retiring_ || probed.lock() != service_) return;
    retiring_ = false;
    if (!client_ && waiting_.empty() && standby_.empty() && leaving_.empty()) exitNow(0);
  });
  auto service = probed.lock();
  if (!service) {
    end();
    return;
  }
  service->call(
      protocols::kShutdown, "", [end](std::string) mutable { end(); }, [end](const IpcError&) mutable { end(); });
}

}  // namespace velmiro::host
