#include "app/connection/tandemry_client.h"

#include <regex>
#include <vector>

#include <velmiro/build_settings.h>

#include "app/connection/computer_revocation_command.h"
#include "app/connection/tandemry_diagnostics.h"
#include "app/connection/tandemry_error.h"
#include "base/json.h"
#include "base/uuid.h"
#include "platform/bundle/disk_bundle.h"
#include "platform/paths/paths.h"
#include "shared/computer_protocols.h"
#include "shared/computer_service_contract.h"

namespace velmiro {

namespace {

namespace ipc = platform::ipc;

// The code requirement of the IPC layer for a peer with this identifier; none
// for an identifier that can never be trusted.
std::optional<ipc::CodeRequirement> requirementFor(const std::string& identifier) {
  return ComputerServiceContract::requirement(identifier);
}

// The host version of a probe's reply: "hostVersion" an object of strings only,
// with both "version" and "build".
std::optional<ComputerHostVersion> hostVersionOf(const Json& reply) {
  const Json* found = objectAt(reply, "hostVersion");
  if (!found || !asStringMap(*found)) return std::nullopt;
  return ComputerHostVersion::fromJson(*found);
}

// A task of the client that resumes after the client was released touches
// nothing of it: it ends as "cancelled".
void checkAlive(const LifetimeGuard::Token& alive) {
  if (!alive) throw TandemryError::cancelled();
}

bool isRetryable(const std::exception_ptr& error) {
  auto e = TandemryError::from(error);
  return e && e->code() == "host_restarting";
}

// Lets go of a connection: its handlers first, so that its end reports nothing.
void dropConnection(const std::shared_ptr<ipc::Connection>& connection) {
  if (!connection) return;
  connection->setInvalidationHandler({});
  connection->setInterruptionHandler({});
  connection->invalidate();
}

}  // namespace

TandemryClient::TandemryClient()
    : TandemryClient(Environment{&ipc::systemIpc(), &platform::systemProcessLauncher(),
                                 &platform::systemUserServices(), platform::DiskBundle::main()}) {}

TandemryClient::TandemryClient(Environment environment)
    : env_(std::move(environment)), executor_(Executor::current()) {}

TandemryClient::~TandemryClient() {
  alive_.invalidate();
  dropConnection(connection_);
  // Their callers end as "cancelled" instead of waiting for ever.
  failPending(TandemryError::cancelled());
}

void TandemryClient::failPending(const TandemryError& error) {
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [id, entry] : pending) {
    executor_.cancelTimer(entry.timer);
    entry.resumer.fail(error);
  }
}

Resumer<Json> TandemryClient::take(std::map<std::string, PendingEnvelope>::iterator entry) {
  executor_.cancelTimer(entry->second.timer);
  Resumer<Json> resumer = entry->second.resumer;
  pending_.erase(entry);
  return resumer;
}

std::filesystem::path TandemryClient::hostBundle(const std::filesystem::path& bundle) {
  return bundle / "Contents/Library/LoginItems/TandemryHost.app";
}

std::filesystem::path TandemryClient::launchDescription(const std::filesystem::path& bundle) {
  return bundle / "Contents/Library/LaunchAgents/Tandemry.plist";
}

bool TandemryClient::isAccountClear(const std::string& operation, const Json& params) {
  if (operation != "updateAccount" || !params.is_object() || params.size() != 3) return false;
  const Json* devices = arrayAt(params, "deviceIds");
  return params.contains("userId") && params["userId"].is_null() && boolAt(params, "verified") == false && devices &&
         devices->empty();
}

bool TandemryClient::isAppIdentifier(const std::string& identifier) {
  static const std::regex pattern = [] {
    std::string escaped;
    for (char c : std::string(build_settings::kAppIdentifier)) {
      if (!std::isalnum(static_cast<unsigned char>(c))) escaped += '\\';
      escaped += c;
    }
    return std::regex(escaped + "(?:\\.[A-Za-z0-9][A-Za-z0-9.-]*)?");
  }();
  // The whole identifier: a trailing line feed is no part of an identifier.
  return std::regex_match(identifier, pattern);
}

std::optional<std::string> TandemryClient::hostServiceName() const {
  if (!env_.mainBundle) return std::nullopt;
  auto identifier = env_.mainBundle->identifier();
  if (!identifier || identifier->empty()) return std::nullopt;
  return *identifier + ".computer-agent";
}

// ---------------------------------------------------------------------------
// Lower half: connection and envelopes.

std::shared_ptr<ipc::Connection> TandemryClient::connect() {
  if (connection_) return connection_;
  auto service = hostServiceName();
  if (!service) throw TandemryError::unavailable();
  std::filesystem::path app = env_.mainBundle->path();

  // The installed host must be genuine before anything is registered.
  auto requirement = requirementFor(*service);
  if (!requirement || !env_.ipc->bundleSatisfies(hostBundle(app).string(), *requirement)) {
    throw TandemryError::unavailable();
  }

  std::string description = launchDescription(app).string();
  if (env_.ipc->agentStatus(description) != ipc::AgentStatus::Enabled) {
    bool registered = true;
    try {
      env_.ipc->registerAgent(description);
    } catch (...) {
      registered = false;  // the reason is not passed on
    }
    if (!registered) {
      if (env_.ipc->agentStatus(description) == ipc::AgentStatus::RequiresApproval) {
        throw TandemryError::backgroundDisabled();
      }
      throw TandemryError::unavailable();
    }
  }
  if (env_.ipc->agentStatus(description) != ipc::AgentStatus::Enabled) {
    throw TandemryError::backgroundDisabled();
  }

  auto connection = env_.ipc->connectToService(*service);
  connection->setCodeRequirement(*requirement);
  // One handler for invalidation and interruption. A late handler of a
  // connection that was already replaced leaves the new one alone.
  LifetimeGuard::Token alive = alive_.token();
  std::weak_ptr<ipc::Connection> weakConnection = connection;
  auto lost = [this, alive, weakConnection] {
    executor_.post([this, alive, weakConnection] {
      if (!alive) return;
      auto lostConnection = weakConnection.lock();
      if (connection_.get() == lostConnection.get()) invalidate();
    });
  };
  connection->setInvalidationHandler(lost);
  connection->setInterruptionHandler(lost);
  connection_ = connection;
  connection->resume();
  return connection;
}

void TandemryClient::replied(const std::string& id, const std::string& payload) {
  auto entry = pending_.find(id);
  if (entry == pending_.end()) return;  // already answered: dropped
  Resumer<Json> resumer = take(entry);
  if (payload.size() > ComputerServiceContract::responseLimit) {
    resumer.fail(TandemryError::invalidReply());
    return;
  }
  std::optional<Json> parsed = parseJson(payload);
  if (!parsed || !parsed->is_object()) {
    resumer.fail(TandemryError::invalidReply());
    return;
  }
  Json reply = std::move(*parsed);
  // "version" 1 in any number form (never a boolean).
  if (numberAt(reply, "version") != 1.0 || stringAt(reply, "id") != id) {
    resumer.fail(TandemryError::invalidReply());
    return;
  }
  resumer.resume(std::move(reply));
}

void TandemryClient::ended(const std::string& id, const TandemryError& error) {
  auto entry = pending_.find(id);
  if (entry == pending_.end()) return;
  Resumer<Json> resumer = take(entry);
  resumer.fail(error);
}

Task<Json> TandemryClient::performEnvelope(std::string operation, Json params) {
  if (closing_) throw TandemryError::invalidRequest();
  const auto& operations = ComputerServiceContract::operations();
  if (operations.find(operation) == operations.end()) throw TandemryError::invalidRequest();
  if (static_cast<int>(pending_.size()) >= kMostPending) throw TandemryError::invalidRequest();
  if (!params.is_object()) throw TandemryError::invalidRequest();

  std::string id = Uuid::random().str();
  Json envelope = {{"version", 1}, {"id", id}, {"operation", operation}, {"params", params}};
  std::string bytes = envelope.dump();  // a value that cannot be written fails here, as it is
  if (bytes.size() > ComputerServiceContract::requestLimit) throw TandemryError::invalidRequest();

  std::shared_ptr<ipc::Connection> connection = connect();
  auto start = [this, &id, &bytes, &connection](Resumer<Json> resumer) {
    LifetimeGuard::Token alive = alive_.token();
    // Cancelled by whichever answer comes first: one live timer per envelope
    // in flight, not one per envelope sent in the last 32 s.
    TimerId timer = executor_.schedule(kReplyTimeout, [this, alive, id] {
      if (alive) ended(id, TandemryError::timeout());
    });
    pending_[id] = PendingEnvelope{resumer, timer};
    connection->call(
        ComputerProtocols::kPerform, bytes,
        [this, alive, id](std::string payload) {
          if (alive) replied(id, payload);
        },
        [this, alive, id](const ipc::IpcError&) {
          if (alive) ended(id, TandemryError::unavailable());
        });
  };
  Json reply = co_await withContinuation<Json>(start);
  co_return reply;
}

Task<Json> TandemryClient::perform(std::string operation, Json params) {
  Json reply = co_await performEnvelope(std::move(operation), std::move(params));
  if (const Json* error = objectAt(reply, "error")) {
    // An empty code names no error: such a reply is judged by its "result".
    auto code = stringAt(*error, "code");
    if (code && !code->empty()) throw TandemryError(*code);
  }
  const Json* result = objectAt(reply, "result");
  if (!result) throw TandemryError::invalidReply();
  co_return *result;
}

void TandemryClient::invalidate() {
  preparation_.invalidate();
  std::shared_ptr<ipc::Connection> connection = std::move(connection_);
  connection_.reset();
  dropConnection(connection);
  failPending(TandemryError::unavailable());
}

// ---------------------------------------------------------------------------
// Upper half: the request road.

Task<Json> TandemryClient::request(std::string operation, Json params) {
  if (shuttingDown_) throw TandemryError::cancelled();
  if (isAccountClear(operation, params)) {
    std::string key = Uuid::random().str();
    LifetimeGuard::Token alive = alive_.token();
    TaskHandle<Json> task = spawn(accountClear(alive, operation, params));
    accountClears_[key] = task;
    Outcome<Json> result = co_await outcomeOf(task.value());
    checkAlive(alive);
    accountClears_.erase(key);
    if (result.error) std::rethrow_exception(result.error);
    co_return std::move(*result.value);
  }
  std::function<Task<Json>()> road = [this, operation, params] {
    return requestInOrder(operation, params);
  };
  Json result = co_await requests_.run<Json>(std::move(road));
  co_return result;
}

Task<Json> TandemryClient::accountClear(LifetimeGuard::Token alive, std::string operation, Json params) {
  // Started as a task of its own: the client may be gone by the time it runs.
  checkAlive(alive);
  // The clear is sent only once the revocation is recorded; the new token
  // itself is not sent.
  std::string recorded = co_await revocationState(std::string(ComputerRevocationCommand::kRecord));
  (void)recorded;
  checkAlive(alive);
  std::function<Task<Json>()> road = [this, operation, params] {
    return requestInOrder(operation, params);
  };
  Json result = co_await requests_.run<Json>(std::move(road));
  co_return result;
}

Task<void> TandemryClient::waitForAccountClears() {
  std::vector<TaskHandle<Json>> clears;
  for (auto& [key, task] : accountClears_) clears.push_back(task);
  for (auto& task : clears) {
    co_await outcomeOf(task.value());  // only the end matters here
  }
}

Task<std::string> TandemryClient::readRevocation() {
  if (shuttingDown_) throw TandemryError::cancelled();
  LifetimeGuard::Token alive = alive_.token();
  co_await waitForAccountClears();
  checkAlive(alive);
  if (shuttingDown_) throw TandemryError::cancelled();
  std::string token = co_await revocationState(std::string(ComputerRevocationCommand::kRead));
  co_return token;
}

Task<Json> TandemryClient::requestInOrder(std::string operation, Json params) {
  LifetimeGuard::Token alive = alive_.token();
  if (closing_) throw TandemryError::unavailable();
  std::optional<ComputerHostVersion> expected;
  if (env_.mainBundle) expected = ComputerHostVersion::current(*env_.mainBundle);
  if (!expected) throw TandemryError::unavailable();

  ComputerHostPreparation::ReadVersion readVersion = [this] { return probeVersion(); };
  ComputerHostPreparation::Restart restart = [this] { return restartInstalledHost(); };
  co_await preparation_.ensure(*expected, std::move(readVersion), std::move(restart));
  checkAlive(alive);

  auto started = TandemryDiagnostics::WallClock::now();
  int attempts = 1;
  for (;;) {
    Outcome<Json> result = co_await outcomeOf(perform(operation, params));
    checkAlive(alive);
    if (!result.error) {
      TandemryDiagnostics::record("helper_request", operation, "ok", started, 0);
      co_return std::move(*result.value);
    }
    if (!isRetryable(result.error) || attempts == kMostPerforms || closing_) {
      TandemryDiagnostics::record("helper_request", operation, TandemryDiagnostics::code(result.error), started, 0);
      std::rethrow_exception(result.error);
    }
    Outcome<void> pause = co_await outcomeOf(sleepFor(kRetryPause));
    checkAlive(alive);
    if (pause.error) {
      TandemryDiagnostics::record("helper_request", operation, TandemryDiagnostics::code(pause.error), started, 0);
      std::rethrow_exception(pause.error);
    }
    attempts += 1;
  }
}

Task<std::optional<ComputerHostVersion>> TandemryClient::probeVersion() {
  std::optional<Json> reply;
  bool unreachable = false;
  try {
    reply = co_await performEnvelope("status", Json::object());
  } catch (const TandemryError& e) {
    if (e.code() != "unavailable") throw;
    unreachable = true;
  }
  if (unreachable) throw ComputerHostProbeError();
  co_return hostVersionOf(*reply);
}

Task<void> TandemryClient::callAndWait(std::shared_ptr<ipc::Connection> connection,
                                       const char* selector, Duration limit) {
  TimerId timer = 0;
  Executor& executor = executor_;
  auto start = [&executor, &connection, selector, limit, &timer](Resumer<void> finished) {
    // The first of reply, error and time-out ends the wait.
    connection->call(
        selector, std::string(), [finished](std::string) { finished.resume(); },
        [finished](const ipc::IpcError&) { finished.resume(); });
    timer = executor.schedule(limit, [finished] { finished.resume(); });
  };
  co_await withContinuation<void>(start);
  executor.cancelTimer(timer);
}

Task<void> TandemryClient::restartInstalledHost() {
  if (closing_) throw TandemryError::cancelled();
  if (!env_.mainBundle) throw TandemryError::unavailable();
  std::string description = launchDescription(env_.mainBundle->path()).string();
  // Only an agent that waits for the user's approval is a matter of the
  // login-items settings. One that was never registered (because the host
  // bundle failed its check) or whose launch description is missing is
  // broken, and the settings cannot help with that.
  auto status = env_.ipc->agentStatus(description);
  if (status == ipc::AgentStatus::RequiresApproval) throw TandemryError::backgroundDisabled();
  if (status != ipc::AgentStatus::Enabled) throw TandemryError::unavailable();
  LifetimeGuard::Token alive = alive_.token();
  if (connection_) co_await callAndWait(connection_, ComputerProtocols::kShutdown, kShutdownWait);
  checkAlive(alive);
  invalidate();
  co_await env_.ipc->unregisterAgent(description);
  checkAlive(alive);
  if (closing_) throw TandemryError::cancelled();
  connect();
}

Task<void> TandemryClient::shutdown() {
  shuttingDown_ = true;
  LifetimeGuard::Token alive = alive_.token();
  co_await waitForAccountClears();
  if (!alive) co_return;
  closing_ = true;
  if (connection_) {
    co_await callAndWait(connection_, ComputerProtocols::kDetach, kDetachWait);
    if (!alive) co_return;
    invalidate();
  }
}

Task<std::string> TandemryClient::revocationState(std::string operation) {
  namespace Command = ComputerRevocationCommand;
  if (closing_ || !Command::isOperation(operation) || !env_.mainBundle) {
    throw TandemryError::unavailable();
  }
  auto identifier = env_.mainBundle->identifier();
  if (!identifier || !isAppIdentifier(*identifier)) throw TandemryError::unavailable();
  auto user = env_.user->currentUserRecord();
  if (!user || user->home.empty() || user->name.empty()) throw TandemryError::unavailable();
  std::filesystem::path helper = env_.mainBundle->path() / "Contents/Helpers/Quorvel Kovrel.app";
  auto requirement = requirementFor(build_settings::kKovrelIdentifier);
  if (!requirement || !env_.ipc->bundleSatisfies(helper.string(), *requirement)) {
    throw TandemryError::unavailable();
  }

  Command::Invocation invocation;
  invocation.executable = (helper / "Contents/MacOS/Quorvel Kovrel Runtime").string();
  invocation.entry = (helper / "Contents/Resources/runtime/bin/embedded-state.js").string();
  invocation.operation = operation;
  invocation.home = user->home;
  invocation.username = user->name;
  // The same directory the service gives the long-running runtime, refused
  // by the same check: a directory the service will not use is not written
  // here either.
  try {
    invocation.directory = env_.user->runtimeStateDirectory(*identifier);
  } catch (const platform::PathError&) {
    throw TandemryError::unavailable();
  }
  invocation.temporaryDirectory = env_.user->temporaryDirectory();
  std::string token = co_await Command::run(*env_.launcher, std::move(invocation));
  co_return token;
}

}  // namespace velmiro
