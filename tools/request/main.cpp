// tandemry-request: drives the connection road by hand, the way the desktop
// app does.
//
//   tandemry-request STEP...       each STEP is OPERATION ['PARAMS-JSON'],
//                                  --read-revocation or --shutdown (the
//                                  client's shutdown begins at that point, with
//                                  the steps before it under way, and prints
//                                  "shutdown" when it ends); all steps are submitted
//                                  at once and go through the app's connection
//                                  client (queue, host version check with at
//                                  most one restart, retries while the host
//                                  retires, account clears that record a
//                                  revocation first), then the client detaches.
//   tandemry-request --repeat N OPERATION   N requests of OPERATION (empty
//                                  params) one after the other through one
//                                  client, for measurements, after one untimed
//                                  request that connects and checks the host's
//                                  version (its failure counts as failed, and
//                                  every one of the N runs whatever failed
//                                  before it); prints
//                                  "requests N failed F total_us T first100_us A
//                                  last100_us B median_us M" (A, B: the first and last
//                                  hundred; M: the median request)
//   tandemry-request --raw 'ENVELOPE'...   these bytes to the host, unchanged,
//                                  each as its own call, all at once; each
//                                  reply is printed as it comes
//
// It lives in the app bundle (the host accepts only its parent app). Each step
// prints one line in order: the result object, the token, or "error CODE".
// The client's diagnostics lines go to the system log (standard error when
// there is no journal). Exit status: 0 when every step succeeded, 1 when one
// failed, 2 for bad usage.
//
// The host serves one client at a time and Velmiro keeps its connection while
// it runs, so a request made meanwhile would only wait for its turn until it
// timed out. While this bundle's Velmiro runs for this user against the same
// host (the same runtime folder, where the host's name lives), the tool says
// so at once instead: every step that would reach the host answers "error
// unavailable" with a diagnostics line "stage=host_held_by_app", revocation
// reads still run, and --repeat and --raw end with status 1.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <exception>
#include <vector>

#include "app/connection/computer_host_preparation.h"
#include "app/connection/tandemry_client.h"
#include "app/connection/tandemry_diagnostics.h"
#include "app/connection/tandemry_error.h"
#include "base/executor.h"
#include "base/json.h"
#include "base/uuid.h"
#include "platform/bundle/disk_bundle.h"
#include "platform/ipc/ipc.h"
#include "shared/computer_protocols.h"
#include "shared/computer_service_contract.h"
#include "tools/request/timings.h"

using namespace velmiro;
namespace ipc = velmiro::platform::ipc;

namespace {

int fail(const std::string& why) {
  std::fprintf(stderr, "tandemry-request: %s\n", why.c_str());
  return 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: tandemry-request (OPERATION ['PARAMS-JSON'] | --read-revocation | --shutdown)... | "
               "--repeat N OPERATION | --raw 'ENVELOPE'...\n");
  return 2;
}

// The value of `name` in a process environment block (NUL-separated).
std::optional<std::string> environmentValue(const std::string& block, const std::string& name) {
  std::string prefix = name + "=";
  for (std::size_t at = 0; at < block.size();) {
    std::size_t end = block.find('\0', at);
    if (end == std::string::npos) end = block.size();
    if (block.compare(at, prefix.size(), prefix) == 0) return block.substr(at + prefix.size(), end - at - prefix.size());
    at = end + 1;
  }
  return std::nullopt;
}

// The pid of this user's Velmiro of this bundle that reaches the same host as
// this process (the same XDG_RUNTIME_DIR, set or not); none when it does not run.
std::optional<pid_t> appHoldingTheHost() {
  auto bundle = platform::DiskBundle::main();
  auto app = bundle ? bundle->executablePath() : std::nullopt;
  if (!app) return std::nullopt;
  const char* ours = std::getenv("XDG_RUNTIME_DIR");
  std::optional<std::string> runtime = ours ? std::optional<std::string>(ours) : std::nullopt;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == ::getpid()) continue;
    struct stat owner {};
    if (::stat(entry.path().c_str(), &owner) != 0 || owner.st_uid != ::getuid()) continue;
    std::error_code unreadable;
    std::string exe = std::filesystem::read_symlink(entry.path() / "exe", unreadable).string();
    // A Velmiro still running after an update in place holds the host too.
    const std::string replaced = " (deleted)";
    if (exe.size() > replaced.size() && exe.ends_with(replaced)) exe.resize(exe.size() - replaced.size());
    if (unreadable || exe != app->string()) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    std::string block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.bad() && environmentValue(block, "XDG_RUNTIME_DIR") == runtime) return pid;
  }
  return std::nullopt;
}

void sayHeld(pid_t pid) {
  std::fprintf(stderr,
               "tandemry-request: Velmiro is running (pid %d) and holds the connection host, which serves one "
               "client at a time; quit Velmiro to use this tool\n",
               static_cast<int>(pid));
}

struct Step {
  bool readRevocation = false;
  bool shutdown = false;
  std::string operation;
  Json params = Json::object();
};

// The word printed for a failed step.
std::string failureWord(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const TandemryError& e) {
    return e.code();
  } catch (const RequestQueueFullError&) {
    return "queue_full";
  } catch (const HostVersionMismatchError&) {
    return "host_version_mismatch";
  } catch (const ComputerHostProbeError&) {
    return "host_unreachable";
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

Task<Json> shutdownStep(TandemryClient* client) {
  co_await client->shutdown();
  co_return Json("shutdown");
}

Task<Json> heldStep() {
  throw TandemryError::unavailable();
  co_return Json();
}

// `held`: Velmiro holds the host, so no step goes to it.
Task<void> runSteps(TandemryClient* client, std::vector<Step> steps, bool held, int* status) {
  std::vector<TaskHandle<Json>> requests;
  std::vector<TaskHandle<std::string>> reads;
  for (auto& step : steps) {
    if (held && !step.readRevocation && !step.shutdown) {
      TandemryDiagnostics::record("host_held_by_app", step.operation, "unavailable");
      requests.push_back(spawn(heldStep()));
      reads.emplace_back();
    } else if (step.readRevocation) {
      reads.push_back(spawn(client->readRevocation()));
      requests.emplace_back();
    } else if (step.shutdown) {
      requests.push_back(spawn(shutdownStep(client)));
      reads.emplace_back();
    } else {
      requests.push_back(spawn(client->request(step.operation, step.params)));
      reads.emplace_back();
    }
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::string line;
    std::exception_ptr error;
    try {
      if (steps[i].readRevocation) {
        line = co_await reads[i].value();
      } else {
        Json result = co_await requests[i].value();
        line = steps[i].shutdown ? result.get<std::string>() : result.dump();
      }
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      line = "error " + failureWord(error);
      *status = 1;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
  co_await client->shutdown();  // after a --shutdown step: returns at once
}

int throughClient(int argc, char** argv) {
  std::vector<Step> steps;
  for (int i = 1; i < argc; ++i) {
    Step step;
    std::string word = argv[i];
    if (word == "--read-revocation") {
      step.readRevocation = true;
    } else if (word == "--shutdown") {
      step.shutdown = true;
    } else if (word.rfind("--", 0) == 0 || word.empty()) {
      return usage();
    } else {
      step.operation = word;
      if (i + 1 < argc && argv[i + 1][0] == '{') {
        auto params = parseJson(argv[++i]);
        if (!params || !params->is_object()) {
          std::fprintf(stderr, "tandemry-request: PARAMS-JSON must be a JSON object\n");
          return 2;
        }
        step.params = *params;
      }
    }
    steps.push_back(std::move(step));
  }
  auto holder = appHoldingTheHost();
  if (holder) sayHeld(*holder);
  MainExecutor executor;
  TandemryClient client;
  int status = 0;
  auto run = spawn(runSteps(&client, std::move(steps), holder.has_value(), &status));
  run.whenDone([&executor] { executor.quit(); });
  executor.run();
  return status;
}

Task<void> repeatRequests(TandemryClient* client, std::string operation, long count, int* status) {
  using Clock = std::chrono::steady_clock;
  std::vector<long> micros;
  long failed = 0;
  // Untimed: the connection, the host's start and its version check come with
  // the first request, so that the timed ones measure the relay alone.
  try {
    co_await client->request(operation, Json::object());
  } catch (...) {
    ++failed;
  }
  for (long i = 0; i < count; ++i) {
    auto begun = Clock::now();
    bool ok = true;
    try {
      co_await client->request(operation, Json::object());
    } catch (...) {
      ok = false;
    }
    micros.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begun).count());
    if (!ok) ++failed;
  }
  co_await client->shutdown();
  timings::printFigures("requests", count, failed, micros);
  std::fflush(stdout);
  *status = failed ? 1 : 0;
}

int refuseWhileHeld(const std::string& operation) {
  auto holder = appHoldingTheHost();
  if (!holder) return 0;
  sayHeld(*holder);
  TandemryDiagnostics::record("host_held_by_app", operation, "unavailable");
  return 1;
}

int repeat(const std::string& operation, long count) {
  if (int refused = refuseWhileHeld(operation)) return refused;
  MainExecutor executor;
  TandemryClient client;
  int status = 0;
  auto run = spawn(repeatRequests(&client, operation, count, &status));
  run.whenDone([&executor] { executor.quit(); });
  executor.run();
  return status;
}

int raw(const std::vector<std::string>& requests) {
  if (int refused = refuseWhileHeld("none")) return refused;
  MainExecutor executor;
  auto app = platform::DiskBundle::main();
  auto identifier = app ? app->identifier() : std::nullopt;
  if (!identifier) return fail("not inside the app bundle");
  std::string name = *identifier + ".computer-agent";
  auto required = ComputerServiceContract::requirement(name);
  if (!required) return fail("bad bundle identifier");
  const ipc::CodeRequirement& requirement = *required;
  std::string hostBundle = (app->path() / "Contents/Library/LoginItems/TandemryHost.app").string();
  if (!ipc::systemIpc().bundleSatisfies(hostBundle, requirement)) return fail("the host app is not genuine");
  std::string description = (app->path() / "Contents/Library/LaunchAgents/Tandemry.plist").string();
  try {
    if (ipc::systemIpc().agentStatus(description) != ipc::AgentStatus::Enabled) {
      ipc::systemIpc().registerAgent(description);
    }
  } catch (const ipc::IpcError& e) {
    return fail(std::string("cannot register the host: ") + e.what());
  }

  auto connection = ipc::systemIpc().connectToService(name);
  connection->setCodeRequirement(requirement);
  connection->resume();
  int status = 0;
  std::size_t open = requests.size();
  bool over = false;
  auto detachAndQuit = [&] {
    connection->call(
        ComputerProtocols::kDetach, "", [&](std::string) { executor.quit(); },
        [&](const ipc::IpcError&) { executor.quit(); });
    executor.schedule(std::chrono::seconds(13), [&] { executor.quit(); });
  };
  for (const auto& request : requests) {
    // Each call answers once; the replies are printed as they come.
    connection->call(
        ComputerProtocols::kPerform, request,
        [&](std::string reply) {
          if (over) return;
          std::printf("%s\n", reply.c_str());
          std::fflush(stdout);
          auto parsed = parseJson(reply);
          if (!(parsed && parsed->is_object() && objectAt(*parsed, "result"))) status = 1;
          if (--open == 0) detachAndQuit();
        },
        [&](const ipc::IpcError& e) {
          if (over) return;
          over = true;
          status = 1;
          fail(std::string("no reply: ") + e.what());
          executor.quit();
        });
  }
  executor.schedule(std::chrono::seconds(32), [&] {
    if (over || open == 0) return;
    over = true;
    status = 1;
    fail("timeout");
    executor.quit();
  });
  executor.run();
  std::fflush(stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  if (std::string(argv[1]) == "--repeat") {
    if (argc != 4) return usage();
    char* end = nullptr;
    long count = std::strtol(argv[2], &end, 10);
    if (!end || *end || count < 1) return usage();
    return repeat(argv[3], count);
  }
  if (std::string(argv[1]) == "--raw") {
    if (argc < 3) return usage();
    return raw(std::vector<std::string>(argv + 2, argv + argc));
  }
  return throughClient(argc, argv);
}
