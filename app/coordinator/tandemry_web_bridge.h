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
// Everything the bridge asks of the connection, the page's requests to the
// runtime included, goes through one TandemryBridgeComputer: the app's
// TandemryCoordinator, or a fake in tests.
//
// Its members are defined in three files: tandemry_web_bridge.cpp (the script,
// navigation, the guard and the arrival of a message),
// tandemry_web_bridge_operations.cpp (every operation but the account update)
// and tandemry_web_bridge_account.cpp (the account update and suspension).
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"

#include "app/connection/tandemry_diagnostics.h"
#include "app/coordinator/tandemry_bridge_computer.h"
#include "base/task.h"
#include "base/uuid.h"
#include "platform/web/web.h"
#include "shared/computer_service_contract.h"
#include "shared/web_origin.h"

namespace velmiro {

class TandemryWebBridge final : public platform::ScriptMessageHandlerWithReply,
                                public std::enable_shared_from_this<TandemryWebBridge> {
 public:
  using Clock = std::chrono::system_clock;

  // Over the app's coordinator (or a fake), which outlives the bridge.
  TandemryWebBridge(WebOrigin origin, TandemryBridgeComputer& computer);

  static std::string script(const WebOrigin& origin);

  void attach(const std::shared_ptr<platform::WebView>& webView);
  void started(std::optional<platform::NavigationId> navigation);
  void committed(std::optional<platform::NavigationId> navigation);
  void failed(std::optional<platform::NavigationId> navigation);
  void invalidate();

  void didReceiveScriptMessage(const platform::ScriptMessage& message, platform::ScriptReply reply) override;
  // A longer body is refused unread (the guard's size test, before conversion).
  std::size_t messageLimit() const override { return ComputerServiceContract::requestLimit; }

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
    // The bridge's budget of success lines (none: every one is written).
    std::shared_ptr<TandemryDiagnostics::LineBudget> successes;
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
    bool switched = false;  // the update names another account than the one before
    Clock::time_point arrival;
    Replier reply;
  };

 private:
  std::optional<std::string> guard(const platform::ScriptMessage& message) const;
  void suspendAccount(const Json& params, const Replier& reply);
  bool urlMatches() const;
  std::optional<std::string> viewURL() const;

  static Task<void> operate(std::weak_ptr<TandemryWebBridge> weak, Context context);
  static Task<void> run(std::shared_ptr<TandemryWebBridge> self, Context context);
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
  static void accountFailure(TandemryWebBridge& self, const Context& context, std::exception_ptr error,
                             std::optional<std::string> sentence);
  bool fresh(const Context& context) const;
  bool accountCurrent(const Context& context) const { return accountGeneration_ == context.accountGeneration; }
  // The page's account and the coordinator's hold on it go.
  void forgetAccount();

  WebOrigin origin_;
  TandemryBridgeComputer& computer_;
  std::weak_ptr<platform::WebView> webView_;
  std::optional<std::string> documentID_;
  Uuid generation_ = Uuid::random();
  bool navigating_ = true;
  bool closed_ = false;
  std::optional<platform::NavigationId> navigation_;
  std::optional<CommittedDocument> committedDocument_;
  Uuid accountGeneration_ = Uuid::random();
  std::optional<std::string> accountOwner_;
  // A navigation started since the account was last settled: the account
  // goes when its document is replaced.
  bool accountLeaving_ = false;
  // The code of the road's failure ("unavailable", "background_disabled",
  // "timeout") when the page's account could not be settled for it.
  std::optional<std::string> roadFailure_;
  // Refused messages: their lines, 20 every 10 seconds.
  TandemryDiagnostics::LineBudget refusals_{20, std::chrono::seconds(10)};
  // Successful answers: their lines, 20 every 10 seconds.
  std::shared_ptr<TandemryDiagnostics::LineBudget> successes_ =
      std::make_shared<TandemryDiagnostics::LineBudget>(20, std::chrono::seconds(10));
};

}  // namespace velmiro
