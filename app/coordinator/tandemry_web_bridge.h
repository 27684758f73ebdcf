// The page bridge "tandemry": how the web app page drives the computer connection.
//
// The bridge's user script defines the frozen page object `OrvanesTandemry`
// (version 1, thirteen methods) in the top window on the app's origin only.
// Every message the page posts passes a 13-step guard (the attached view's main
// frame, on the origin, from the trusted document, in the expected form, within
// the request size limit); the first accepted message after a navigation claims
// the bridge for its document. Accepted messages run as one asynchronous
// operation each, which re-checks the document and the page's account epoch
// after every suspension, so a stale operation answers "cancelled". Every
// message is answered exactly once and writes one "web_reply" diagnostics line
// (and a refused one a "web_guard" line before it).
//
// The coordinator parts the bridge uses come through TandemryBridgeComputer, so
// tests drive the bridge with fakes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/task.h"
#include "base/uuid.h"
#include "app/connection/computer_account_verification.h"
#include "app/coordinator/tandemry_coordinator.h"
#include "platform/web/web.h"
#include "shared/web_origin.h"

namespace velmiro {

// What the bridge asks of the connection coordinator, its roster observer and
// the account verification.
class TandemryBridgeComputer {
 public:
  using Json = nlohmann::json;
  using Proof = ComputerAccountVerification::Proof;
  virtual ~TandemryBridgeComputer() = default;

  virtual Uuid revocationRevision() const = 0;
  virtual Uuid accountRevision() const = 0;
  virtual Uuid workspaceRevision() const = 0;
  virtual bool canRequestPermission() const = 0;
  virtual void documentInvalidated() = 0;
  virtual bool showSetup() = 0;

  virtual Task<std::optional<Json>> selectWorkspace(std::string expectedUserID) = 0;
  virtual bool canReturnWorkspaceSelection(const std::string& expectedUserID, const Uuid& revision) const = 0;
  // Throws TandemryError("account_unverified") unless verified as that user.
  virtual void verifyPersonalAccount(const std::string& expectedUserID) const = 0;
  virtual Task<bool> authorizePersonalLogin(std::string expectedUserID, std::string agent) = 0;
  virtual Task<bool> authorizeConnect(std::string expectedUserID) = 0;
  virtual bool ownsAttempt(const std::optional<std::string>& attemptID) const = 0;
  virtual void began(std::string attemptID) = 0;
  virtual void completed(const Json& status) = 0;
  virtual void cancelled(const std::string& attemptID, const Json& status) = 0;
  virtual void permissionRequested(const std::string& permission, const Json& status) = 0;

  virtual bool verificationPending(std::optional<std::string> userID, std::optional<std::string> ownerID,
                                   bool retainHelperSync) = 0;
  virtual void accountUpdated(const Json& account, const Json& status, std::optional<std::string> expectedUserID,
                              bool verificationPending) = 0;
  virtual void accountVerificationUnavailable(std::optional<std::string> expectedUserID,
                                              std::optional<std::string> backgroundDisabled,
                                              bool retainHelperSync) = 0;
  virtual void accountUpdateFailed(std::optional<std::string> expectedUserID,
                                   std::optional<std::string> backgroundDisabled) = 0;
  virtual Task<void> revokeAccount(Uuid ifRevision) = 0;

  // The roster observer.
  using Sync = std::function<Task<void>(Proof proof)>;
  using Switched = std::function<void()>;
  using Revoke = std::function<Task<void>()>;
  virtual Task<void> settleRoster() = 0;
  virtual void stopRoster() = 0;
  virtual void beginRosterWrite() = 0;
  virtual void endRosterWrite() = 0;
  virtual void watchRoster(const Proof& proof, const WebOrigin& origin,
                           std::shared_ptr<platform::HttpCookieStore> store, Sync sync, Switched switched,
                           Revoke revoke) = 0;

  // The account verification: whether the account jar cookie is present, and
  // the proof or a failure.
  virtual Task<bool> hasAccountJar(std::shared_ptr<platform::HttpCookieStore> store, const WebOrigin& origin) = 0;
  virtual Task<Proof> verify(std::string userID, std::string token, WebOrigin origin,
                            std::shared_ptr<platform::HttpCookieStore> store, std::function<bool()> isCurrent) = 0;
  virtual bool isTransient(std::exception_ptr error) const = 0;

  // The connection client.
  virtual Task<Json> request(std::string operation, Json params) = 0;
  virtual Task<std::string> readRevocation() = 0;
};

class TandemryWebBridge final : public platform::ScriptMessageHandlerWithReply,
                                public std::enable_shared_from_this<TandemryWebBridge> {
 public:
  using Json = nlohmann::json;
  using Request = std::function<Task<Json>(std::string operation, Json params)>;
  using ReadRevocation = std::function<Task<std::string>()>;
  using Clock = std::chrono::system_clock;

  // Over the app's coordinator.
  TandemryWebBridge(WebOrigin origin, TandemryCoordinator& computer, std::optional<Request> request = std::nullopt,
                    std::optional<ReadRevocation> readRevocation = std::nullopt);
  TandemryWebBridge(WebOrigin origin, std::shared_ptr<TandemryBridgeComputer> computer,
                    std::optional<Request> request = std::nullopt,
                    std::optional<ReadRevocation> readRevocation = std::nullopt);

  static std::string script(const WebOrigin& origin);

  void attach(const std::shared_ptr<platform::WebView>& webView);
  void started(std::optional<platform::NavigationId> navigation);
  void committed(std::optional<platform::NavigationId> navigation);
  void failed(std::optional<platform::NavigationId> navigation);
  void invalidate();

  void didReceiveScriptMessage(const platform::ScriptMessage& message, platform::ScriptReply reply) override;

  bool current(const Uuid& generation, const std::string& document, const Uuid& revocation) const;

  // Read by tests.
  bool isClosed() const { return closed_; }
  bool isNavigating() const { return navigating_; }
  const std::optional<std::string>& documentID() const { return documentID_; }
  const Uuid& generation() const { return generation_; }
  const Uuid& accountGeneration() const { return accountGeneration_; }
  const std::optional<std::string>& accountOwner() const { return accountOwner_; }
  struct CommittedDocument {
    std::string id;
    std::string url;
    bool operator==(const CommittedDocument&) const = default;
  };
  const std::optional<CommittedDocument>& committedDocument() const { return committedDocument_; }

  // One message's one answer, with its "web_reply" line.
  struct Replier {
    platform::ScriptReply reply;
    std::string operation;
    Clock::time_point arrival;
    void value(const Json& value) const;
    void error(const std::string& code) const;
  };

  struct Context {
    Uuid generation;
    std::string document;
    Uuid revocation;
    Uuid accountGeneration;
    std::string operation;
    Json params;
    std::shared_ptr<bool> switched;
    Clock::time_point arrival;
    Replier reply;
  };

 private:
  std::optional<std::string> guard(const platform::ScriptMessage& message) const;
  void suspendAccount(const Json& params, const Replier& reply);
  bool urlMatches() const;
  std::optional<std::string> viewURL() const;

  static Task<void> operate(std::weak_ptr<TandemryWebBridge> weak, Context context);
  static Task<void> connection(std::shared_ptr<TandemryWebBridge> self, Context context);
  static Task<void> agents(std::shared_ptr<TandemryWebBridge> self, Context context);
  static Task<void> workspace(std::shared_ptr<TandemryWebBridge> self, Context context);
  static Task<void> updateAccount(std::shared_ptr<TandemryWebBridge> self, Context context);
  struct Forward {
    Json sent;
    std::optional<TandemryBridgeComputer::Proof> proof;
    std::shared_ptr<platform::HttpCookieStore> store;
  };
  static Task<void> forward(std::shared_ptr<TandemryWebBridge> self, Context context, Forward forward);
  static void accountFailure(const std::shared_ptr<TandemryWebBridge>& self, const Context& context,
                             std::exception_ptr error, std::optional<std::string> sentence);
  bool fresh(const Context& context) const;
  bool accountCurrent(const Context& context) const { return accountGeneration_ == context.accountGeneration; }

  WebOrigin origin_;
  std::shared_ptr<TandemryBridgeComputer> computer_;
  Request request_;
  ReadRevocation readRevocation_;
  std::weak_ptr<platform::WebView> webView_;
  std::optional<std::string> documentID_;
  Uuid generation_ = Uuid::random();
  bool navigating_ = true;
  bool closed_ = false;
  std::optional<platform::NavigationId> navigation_;
  std::optional<CommittedDocument> committedDocument_;
  Uuid accountGeneration_ = Uuid::random();
  std::optional<std::string> accountOwner_;
};

}  // namespace velmiro
