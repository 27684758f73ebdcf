// The desktop app's side of the computer connection: the one object that talks
// to the login-item host TandemryHost.
//
// Lower half: checks that the installed host is genuine, registers it as a
// login-item agent, connects to its service name with the host's code
// requirement, sends request envelopes ({"version": 1, "id", "operation",
// "params"}, at most 16384 bytes, at most 16 pending, 32 s each) and checks
// their replies (at most 65536 bytes, same version and id, "result" or "error"
// with a code). The first of reply, peer error, time-out and invalidation wins.
//
// Upper half (what the app uses): request() queues each request, makes sure
// the host runs this app's version (restarting it at most once per attempt),
// retries while the host retires and writes one diagnostics line per request.
// An account clear records a revocation first; readRevocation() waits for
// account clears in flight; shutdown() waits for them too and detaches.
//
// Everything runs on the main thread's executor.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"

#include "app/connection/computer_host_preparation.h"
#include "app/connection/computer_request_queue.h"
#include "base/lifetime.h"
#include "base/task.h"
#include "platform/bundle/bundle.h"
#include "platform/ipc/ipc.h"
#include "platform/process/process.h"
#include "platform/user/user.h"

namespace velmiro {

class TandemryClient {
 public:

  static constexpr int kMostPending = 16;
  static constexpr auto kReplyTimeout = std::chrono::seconds(32);
  static constexpr auto kRetryPause = std::chrono::milliseconds(200);
  static constexpr int kMostPerforms = 65;
  static constexpr auto kShutdownWait = std::chrono::seconds(14);
  static constexpr auto kDetachWait = std::chrono::seconds(13);

  // What the client works with; the system's by default.
  struct Environment {
    platform::ipc::IpcSystem* ipc = nullptr;
    platform::ProcessLauncher* launcher = nullptr;
    const platform::UserServices* user = nullptr;
    // The app's own bundle; null when the program does not run from one.
    std::shared_ptr<const platform::Bundle> mainBundle;
  };

  TandemryClient();
  explicit TandemryClient(Environment environment);
  ~TandemryClient();
  TandemryClient(const TandemryClient&) = delete;
  TandemryClient& operator=(const TandemryClient&) = delete;

  // <bundle>/Contents/Library/LoginItems/TandemryHost.app
  static std::filesystem::path hostBundle(const std::filesystem::path& bundle);
  // <bundle>/Contents/Library/LaunchAgents/Tandemry.plist
  static std::filesystem::path launchDescription(const std::filesystem::path& bundle);
  // {"userId": null, "deviceIds": [], "verified": false} for "updateAccount".
  static bool isAccountClear(const std::string& operation, const Json& params);
  // The app identifier, optionally followed by further dot-separated parts.
  static bool isAppIdentifier(const std::string& identifier);

  // Sends one operation and yields the reply's "result" object. Fails with
  // TandemryError, RequestQueueFullError, HostVersionMismatchError, the
  // revocation command's errors or a serialisation error.
  Task<Json> request(std::string operation, Json params = Json::object());
  // "none" or a lower-case UUID.
  Task<std::string> readRevocation();
  // Detaches from the host when the app quits; never fails.
  Task<void> shutdown();

  bool connected() const { return static_cast<bool>(connection_); }
  std::size_t pendingEnvelopes() const { return pending_.size(); }

 private:
  friend struct TandemryClientTestAccess;

  std::shared_ptr<platform::ipc::Connection> connect();
  Task<Json> performEnvelope(std::string operation, Json params);
  Task<Json> perform(std::string operation, Json params);
  void invalidate();
  // Ends every envelope in flight with `error`.
  void failPending(const TandemryError& error);

  Task<Json> requestInOrder(std::string operation, Json params);
  Task<std::optional<ComputerHostVersion>> probeVersion();
  Task<void> restartInstalledHost();
  Task<std::string> revocationState(std::string operation);
  Task<Json> accountClear(LifetimeGuard::Token alive, std::string operation, Json params);
  Task<void> waitForAccountClears();
  // Calls a selector that answers nothing and waits for the first of its
  // reply, its error and `limit`.
  Task<void> callAndWait(std::shared_ptr<platform::ipc::Connection> connection,
                         const char* selector, Duration limit);

  void replied(const std::string& id, const std::string& payload);
  void ended(const std::string& id, const TandemryError& error);

  std::optional<std::string> hostServiceName() const;

  Environment env_;
  Executor& executor_;
  std::shared_ptr<platform::ipc::Connection> connection_;
  struct PendingEnvelope {
    Resumer<Json> resumer;
    TimerId timer = 0;
  };
  std::map<std::string, PendingEnvelope> pending_;
  // Removes an entry and cancels its time-out; yields its continuation.
  Resumer<Json> take(std::map<std::string, PendingEnvelope>::iterator entry);
  bool closing_ = false;
  bool shuttingDown_ = false;
  std::map<std::string, TaskHandle<Json>> accountClears_;
  ComputerHostPreparation preparation_;
  ComputerRequestQueue requests_;
  // Last: callbacks and tasks that outlive the client touch nothing of it.
  LifetimeGuard alive_;
};

}  // namespace velmiro
