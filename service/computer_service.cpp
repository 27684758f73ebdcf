#include "service/computer_service.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include <velmiro/build_settings.h>

#include "base/json.h"
#include "platform/ipc/client_acceptance.h"
#include "platform/paths/paths.h"
#include "shared/computer_protocols.h"
#include "shared/computer_service_contract.h"
#include "shared/request_envelope.h"

namespace velmiro::service {

namespace fs = std::filesystem;
using platform::ipc::Connection;
namespace contract = ComputerServiceContract;

namespace {

std::string envelope(const char* operation) {
  Json request = {{"version", 1},
                  {"id", Uuid::random().str()},
                  {"operation", operation},
                  {"params", Json::object()}};
  return request.dump();
}

// The parent identifiers this service serves: the app's own, optionally
// followed by further dot-separated parts.
bool isServedParent(const std::string& parent) {
  std::string app = build_settings::kAppIdentifier;
  std::string escaped;
  for (char c : app) {
    if (!std::isalnum(static_cast<unsigned char>(c))) escaped += '\\';
    escaped += c;
  }
  static const std::regex pattern("^" + escaped + "(?:\\.[A-Za-z0-9][A-Za-z0-9.-]*)?$");
  return std::regex_match(parent, pattern);
}

}  // namespace

std::string stateDirectory(const std::string& parentIdentifier) {
  return platform::userDataDirectory() + "/Quorvel/Tandemry/" + parentIdentifier;
}

RuntimeLocator installedRuntime(std::string serviceBundlePath, std::string parentIdentifier,
                                platform::ipc::IpcSystem& ipc) {
  return [serviceBundlePath, parentIdentifier, &ipc]() -> RuntimeLaunch {
    // Tandemry.xpc/XPCServices/Contents/TandemryHost.app/LoginItems/Library/Contents
    fs::path app = fs::path(serviceBundlePath).lexically_normal();
    if (!app.has_filename()) app = app.parent_path();
    for (int i = 0; i < 7; ++i) app = app.parent_path();
    fs::path helper = app / "Contents/Helpers/Quorvel Kovrel.app";
    auto required = contract::requirement(build_settings::kKovrelIdentifier);
    if (!required || !ipc.bundleSatisfies(helper.string(), *required)) {
      throw StartError("the helper app is missing or not what it must be");
    }
    if (!contract::isBundleIdentifier(parentIdentifier)) throw StartError("no parent identifier");
    struct passwd* user = ::getpwuid(::getuid());
    if (!user) throw StartError("no user record");
    std::string name = user->pw_name ? user->pw_name : "";
    std::string home = contract::runtimeHome(::getenv("HOME"), user->pw_dir);
    std::string shell = user->pw_shell ? user->pw_shell : "";
    std::string api = contract::apiOrigin();
    // The runtime keeps its revocation token here: it must be a private
    // directory of this user, not a link and not open to others.
    std::string state;
    try {
      state = platform::prepareRuntimeStateDirectory(platform::userDataDirectory(), parentIdentifier);
    } catch (const platform::PathError& e) {
      throw StartError(e.what());
    }
    fs::path script = helper / "Contents/Resources/runtime/bin/embedded.js";
    std::error_code error;
    if (!fs::is_regular_file(script, error)) throw StartError("no embedded.js in the helper app");
    RuntimeLaunch launch;
    launch.executable = (helper / "Contents/MacOS/Quorvel Kovrel Runtime").string();
    launch.script = script.string();
    launch.home = home;
    launch.environment = contract::controllerEnvironment(home, shell, name, state, api);
    return launch;
  };
}

ComputerService::ComputerService(const platform::Bundle& serviceBundle,
                                 platform::ProcessLauncher& launcher, RuntimeLocator locator)
    : executor_(Executor::current()),
      bundle_(serviceBundle),
      launcher_(launcher),
      locator_(std::move(locator)) {}

ComputerService::~ComputerService() {
  guard_.invalidate();
  for (auto& [id, entry] : pending_) {
    if (entry.timer) executor_.cancelTimer(entry.timer);
  }
  if (stopTimer_) executor_.cancelTimer(stopTimer_);
}

std::string ComputerService::failure(const std::string& code, const std::string& id) {
  return contract::errorEnvelope(code, id).dump();
}

bool ComputerService::shouldAccept(const std::shared_ptr<Connection>& connection) {
  auto parent = bundle_.infoString("OrvanesParentBundleIdentifier");
  if (!parent || !isServedParent(*parent)) return false;
  auto required = contract::requirement(*parent + ".computer-agent");
  if (!required) return false;
  // The host sends calls of at most one request each.
  connection->setFrameLimit(ComputerProtocols::kCallFrameLimit);
  return platform::ipc::acceptSameUserClient(
      connection, *required, guard_.token(),
      {[this](const std::weak_ptr<Connection>&, const std::string& selector, std::string payload,
              platform::ipc::Reply reply) { handleCall(selector, std::move(payload), std::move(reply)); },
       [this](const std::weak_ptr<Connection>& gone) { clientGone(gone); },
       [this](std::shared_ptr<Connection> client) { adopt(std::move(client)); }});
}

void ComputerService::adopt(std::shared_ptr<Connection> connection) {
  if (client_ && client_ != connection) {
    // A new host always starts from a stopped runtime.
    stopController();
    client_->invalidate();
  }
  client_ = std::move(connection);
}

void ComputerService::clientGone(const std::weak_ptr<Connection>& connection) {
  auto c = connection.lock();
  if (c ? client_ != c : client_ != nullptr) return;
  client_ = nullptr;
  stopController();
}

void ComputerService::handleCall(const std::string& selector, std::string payload,
                                 platform::ipc::Reply reply) {
  using namespace ComputerProtocols;
  if (selector == kPerform) {
    perform(std::move(payload), [reply](std::string bytes) { reply(std::move(bytes)); });
  } else if (selector == kInitialize) {
    initialize([reply](bool ok) { reply(boolPayload(ok)); });
  } else if (selector == kLifecycle) {
    lifecycle([reply](std::string bytes) { reply(std::move(bytes)); });
  } else if (selector == kDetach) {
    detach([reply] { reply(std::string()); });
  } else if (selector == kShutdown) {
    shutdown([reply] { reply(std::string()); });
  }
  // Any other selector is not part of the protocol: the reply is dropped unanswered.
}

void ComputerService::perform(std::string request, ReplyFn reply) {
  auto invalid = [&] { reply(failure("invalid_request", "")); };
  // The request goes to the runtime as one line: a line break inside it (legal
  // JSON white space) would split it into several lines, one of which could be
  // a second request that no one checked.
  if (request.size() > contract::requestLimit || request.find_first_of("\n\r") != std::string::npos) {
    return invalid();
  }
  auto envelope = contract::checkRequestEnvelope(request, contract::serviceOperations());
  if (!envelope) return invalid();
  if (pending_.size() > kMaxPending - 1) return invalid();
  const std::string& id = envelope->id;
  if (pending_.contains(id)) return invalid();

  if (envelope->operation == "lifecycleStatus" && !runtimeRunning()) {
    Json answer = {{"version", 1}, {"id", id}, {"result", {{"active", false}}}};
    reply(answer.dump());
    return;
  }
  // While a runtime stops, a request waits for the one that starts after it.
  bool deferred = stopping_ && stopping_->running();
  if (!deferred) {
    try {
      startController();
    } catch (const std::exception&) {
      return fail(id, std::move(reply));
    }
  }
  std::uint64_t serial = nextSerial_++;
  pending_[id] = Pending{reply, serial, 0};
  if (deferred) {
    deferred_.push_back(Deferred{id, serial, std::move(request)});
  } else if (!process_ || !process_->write(request + "\n")) {
    return fail(id, std::move(reply));
  }
  std::string key = id;
  // Cancelled when the request ends (see take()); the serial tells this
  // request from a later one with the same id.
  TimerId timer = executor_.schedule(kRequestTimeout, guard_.wrap([this, key, serial] {
    auto it = pending_.find(key);
    if (it == pending_.end() || it->second.serial != serial) return;
    it->second.timer = 0;
    auto r = take(it);
    r(failure("timeout", key));
  }));
  if (auto it = pending_.find(key); it != pending_.end() && it->second.serial == serial) {
    it->second.timer = timer;
  } else {
    executor_.cancelTimer(timer);
  }
}

ComputerService::ReplyFn ComputerService::take(std::map<std::string, Pending>::iterator entry) {
  if (entry->second.timer) executor_.cancelTimer(entry->second.timer);
  ReplyFn reply = std::move(entry->second.reply);
  pending_.erase(entry);
  return reply;
}

void ComputerService::fail(const std::string& id, ReplyFn reply) {
  if (auto it = pending_.find(id); it != pending_.end()) take(it);
  reply(failure("unavailable", id));
  stopController();
}

void ComputerService::initialize(std::function<void(bool)> reply) {
  try {
    startController();
  } catch (const std::exception&) {
    stopController([reply] { reply(false); });
    return;
  }
  reply(true);
}

void ComputerService::lifecycle(ReplyFn reply) { perform(envelope("lifecycleStatus"), std::move(reply)); }

void ComputerService::detach(std::function<void()> reply) {
  perform(envelope("detach"), [this, token = guard_.token(), reply](std::string answer) {
    auto parsed = parseJson(answer);
    if (parsed && parsed->is_object() && parsed->contains("error")) {
      executor_.post([this, token, reply] {
        if (token.alive()) stopController(reply);
      });
      return;
    }
    reply();
  });
}

void ComputerService::shutdown(std::function<void()> reply) { stopController(std::move(reply)); }

void ComputerService::startController() {
  if (process_ && process_->running()) return;
  if (stopping_ && stopping_->running()) throw StartError("a stop is under way");
  RuntimeLaunch launch = locator_();
  platform::ProcessSpec spec;
  spec.executable = launch.executable;
  spec.arguments = {launch.script};
  spec.workingDirectory = contract::runtimeWorkingDirectory(launch.home);
  spec.environment = launch.environment;
  spec.input = platform::StreamMode::Pipe;
  spec.output = platform::StreamMode::Pipe;
  spec.error = platform::StreamMode::Null;
  generation_ = Uuid::random();
  Uuid generation = generation_;
  auto child = launcher_.spawn(spec);  // ProcessError passes on
  child->onOutput(guard_.wrap([this, generation](std::string chunk) { output(std::move(chunk), generation); }));
  child->onExit(guard_.wrap([this, generation](platform::ExitStatus) { terminated(generation); }));
  process_ = std::move(child);
  buffer_.clear();
}

void ComputerService::output(std::string chunk, Uuid generation) {
  if (generation != generation_) return;
  if (chunk.empty()) {
    controllerStopped();
    return;
  }
  buffer_ += chunk;
  if (buffer_.size() > kBufferLimit) {
    stopController();
    return;
  }
  std::size_t lf;
  while (generation == generation_ && (lf = buffer_.find('\n')) != std::string::npos) {
    std::string line = buffer_.substr(0, lf);
    buffer_.erase(0, lf + 1);
    if (line.size() > contract::responseLimit) continue;
    // The line goes on unchanged: only its version and id are needed here.
    auto parsed = parseJsonMembers(line, {"version", "id"});
    if (!parsed || wholeNumberAt(*parsed, "version") != 1) continue;
    auto id = stringAt(*parsed, "id");
    if (!id) continue;
    auto it = pending_.find(*id);
    if (it == pending_.end()) continue;
    auto reply = take(it);
    reply(line);
  }
}

void ComputerService::terminated(Uuid generation) {
  if (generation == generation_) controllerStopped();
}

void ComputerService::controllerStopped() {
  generation_ = Uuid::random();
  if (process_) {
    process_->stopReading();
    process_->closeInput();
    process_.reset();
  }
  buffer_.clear();
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [id, entry] : pending) {
    if (entry.timer) executor_.cancelTimer(entry.timer);
    entry.reply(failure("unavailable", id));
  }
}

void ComputerService::stopController(std::function<void()> completion) {
  shutdownReplies_.push_back(completion ? std::move(completion) : [] {});
  if (stopping_) return;
  stopping_ = std::move(process_);
  if (stopping_) {
    // Closing the input is the runtime's signal to end.
    stopping_->stopReading();
    stopping_->closeInput();
  }
  controllerStopped();
  if (!stopping_ || !stopping_->running()) {
    stopping_.reset();
    finishShutdown();
    return;
  }
  platform::ChildProcess* runtime = stopping_.get();
  runtime->onExit(guard_.wrap([this, runtime](platform::ExitStatus) { stopFinished(runtime); }));
  stopTimer_ = executor_.schedule(kStopGrace, guard_.wrap([this, runtime] { stopEscalate(runtime, 1); }));
}

void ComputerService::stopEscalate(platform::ChildProcess* runtime, int stage) {
  stopTimer_ = 0;
  if (stopping_.get() != runtime || !runtime->running()) return;
  if (stage == 1) {
    runtime->terminate();
    stopTimer_ = executor_.schedule(kTerminateGrace, guard_.wrap([this, runtime] { stopEscalate(runtime, 2); }));
  } else {
    runtime->kill();
  }
}

void ComputerService::stopFinished(platform::ChildProcess* runtime) {
  if (stopping_.get() == runtime) {
    if (stopTimer_) executor_.cancelTimer(stopTimer_);
    stopTimer_ = 0;
    stopping_.reset();
  }
  finishShutdown();
}

void ComputerService::finishShutdown() {
  auto replies = std::move(shutdownReplies_);
  shutdownReplies_.clear();
  for (auto& r : replies) r();
  startDeferred();
}

void ComputerService::startDeferred() {
  if (deferred_.empty() || stopping_) return;
  auto deferred = std::move(deferred_);
  deferred_.clear();
  bool started = true;
  try {
    startController();
  } catch (const std::exception&) {
    started = false;
  }
  for (auto& request : deferred) {
    auto it = pending_.find(request.id);
    if (it == pending_.end() || it->second.serial != request.serial) continue;  // timed out meanwhile
    if (started && process_ && process_->write(request.bytes + "\n")) continue;
    auto reply = take(it);
    reply(failure("unavailable", request.id));
    started = false;
  }
  if (!started) stopController();
}

}  // namespace velmiro::service
