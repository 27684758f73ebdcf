// The operations of accepted page messages: their dispatch and every
// operation but the account update (tandemry_web_bridge_account.cpp), which
// shares forward() with the connection operations. Members of TandemryWebBridge.
#include "app/coordinator/tandemry_web_bridge.h"

#include "app/connection/tandemry_error.h"
#include "app/coordinator/tandemry_web_bridge_internal.h"
#include "base/json.h"
#include "shared/computer_service_contract.h"

namespace velmiro {

namespace {

using namespace tandemry_bridge;

// The roster observer's fresh proof goes to the host as the page's would; its
// result is of no use, a failure goes back to the observer.
Task<void> syncThrough(TandemryBridgeComputer* computer, Json params) {
  co_await computer->request("updateAccount", std::move(params));
}

Task<void> revokeThrough(TandemryBridgeComputer* computer) {
  Uuid revision = computer->accountRevision();
  co_await computer->revokeAccount(revision);
}

}  // namespace

Task<void> TandemryWebBridge::operate(std::weak_ptr<TandemryWebBridge> weak, Context context) {
  auto self = weak.lock();
  if (!self) {
    context.reply.error("cancelled");
    co_return;
  }
  if (!self->current(context.generation, context.document, context.revocation)) {
    context.reply.error("cancelled");
    co_return;
  }
  // Every message is answered once, also when a step fails unexpectedly.
  Replier reply = context.reply;
  auto unanswered = [&reply](const std::exception_ptr& error) {
    if (!reply.reply.answered()) reply.error(codeOf(error));
  };
  co_await awaitStep(run(self, std::move(context)), reply, unanswered, kNeverStale);
  if (!reply.reply.answered()) reply.error("cancelled");
}

Task<void> TandemryWebBridge::run(std::shared_ptr<TandemryWebBridge> self, Context context) {
  const std::string& op = context.operation;
  if (op == "showSetup") {
    bool shown = self->computer_.showSetup();
    context.reply.value(Json{{"shown", shown}});
  } else if (op == "selectWorkspace") {
    co_await workspace(self, std::move(context));
  } else if (op == "listPersonalAgents" || op == "openAgentLogin" || op == "cancelAgentLogin") {
    co_await agents(self, std::move(context));
  } else if (op == "updateAccount") {
    co_await updateAccount(self, std::move(context));
  } else {
    co_await connection(self, std::move(context));
  }
}

Task<void> TandemryWebBridge::workspace(std::shared_ptr<TandemryWebBridge> self, Context context) {
  auto& computer = self->computer_;
  const Json& params = context.params;
  if (!keysAre(params, {"expectedUserId"}, true) || !params["expectedUserId"].is_string()) {
    context.reply.error("invalid_request");
    co_return;
  }
  std::string expected = params["expectedUserId"].get<std::string>();
  Uuid revision = computer.workspaceRevision();
  auto answer = answerCode(context.reply);
  auto stale = [&] {
    return !self->current(context.generation, context.document, context.revocation) ||
           computer.workspaceRevision() != revision;
  };
  auto folder = co_await awaitStep(computer.selectWorkspace(expected), context.reply, answer, stale);
  if (!folder) co_return;
  if (!*folder) {
    context.reply.value(nullptr);
    co_return;
  }
  if (!computer.canReturnWorkspaceSelection(expected, revision)) {
    context.reply.error("cancelled");
    co_return;
  }
  context.reply.value(**folder);
}

Task<void> TandemryWebBridge::agents(std::shared_ptr<TandemryWebBridge> self, Context context) {
  if (!self->accountCurrent(context)) {
    context.reply.error("cancelled");
    co_return;
  }
  auto& computer = self->computer_;
  const Json& params = context.params;
  const std::string& op = context.operation;
  bool keys = op == "listPersonalAgents" ? keysAre(params, {"expectedUserId"}, true)
                                         : keysAre(params, {"expectedUserId", "agent"}, true);
  if (!keys || !params["expectedUserId"].is_string()) {
    context.reply.error("invalid_request");
    co_return;
  }
  std::string expected = params["expectedUserId"].get<std::string>();
  try {
    computer.verifyPersonalAccount(expected);
  } catch (...) {
    context.reply.error(codeOf(std::current_exception()));
    co_return;
  }
  auto answer = answerCode(context.reply);
  auto stale = [&] { return !self->fresh(context); };
  if (op != "listPersonalAgents") {
    auto agent = stringAt(params, "agent");
    if (!agent || (*agent != "codex" && *agent != "claude")) {
      context.reply.error("invalid_request");
      co_return;
    }
    if (op == "openAgentLogin") {
      auto accepted = co_await awaitStep(computer.authorizePersonalLogin(expected, *agent), context.reply, answer, stale);
      if (!accepted) co_return;
      if (!*accepted) {
        context.reply.value(Json{{"opened", false}});
        co_return;
      }
    }
  }
  auto result = co_await awaitStep(computer.request(op, params), context.reply, answer, stale);
  if (!result) co_return;
  context.reply.value(*result);
}

Task<void> TandemryWebBridge::connection(std::shared_ptr<TandemryWebBridge> self, Context context) {
  auto& computer = self->computer_;
  const Json& params = context.params;
  const std::string& op = context.operation;
  if (!self->accountCurrent(context)) {
    context.reply.error("cancelled");
    co_return;
  }
  // The keys each operation has; anything else never reaches the runtime.
  // "beginConnect" forwards its other keys, as the runtime's connect params are open.
  bool keys = true;
  if (op == "status" || op == "disconnect") keys = params.empty();
  if (op == "cancelConnect" || op == "completeConnect") keys = keysAre(params, {"attemptId"}, false);
  if (op == "requestPermission") keys = keysAre(params, {"permission"}, true);
  if (op == "status") {
    if (!keys) {
      context.reply.error("invalid_request");
      co_return;
    }
    if (!computer.canRequestPermission()) {
      // Not "disconnected" when the road could not even start: the page is
      // told why, with the failure's code.
      if (self->roadFailure_) {
        context.reply.error(*self->roadFailure_);
        co_return;
      }
      context.reply.value(computer.withDesktopPermissions(
          Json{{"state", "disconnected"}, {"online", false}, {"permissions", Json::object()}}));
      co_return;
    }
  }
  if (op == "disconnect" || op == "cancelConnect" || op == "completeConnect") {
    if (!computer.canRequestPermission()) {
      context.reply.error("account_unverified");
      co_return;
    }
    if (!keys) {
      context.reply.error("invalid_request");
      co_return;
    }
  }
  if (op == "completeConnect" && !computer.ownsAttempt(stringAt(params, "attemptId"))) {
    context.reply.error("attempt_not_found");
    co_return;
  }
  if (op == "beginConnect") {
    auto expected = stringAt(params, "expectedUserId");
    auto attempt = params.find("attemptId");
    if (!expected || attempt == params.end() || !isUuid(*attempt)) {
      context.reply.error("cancelled");
      co_return;
    }
    std::string attemptID = attempt->get<std::string>();
    bool consented = co_await computer.authorizeConnect(*expected);
    if (!consented || !self->current(context.generation, context.document, context.revocation)) {
      context.reply.error("cancelled");
      co_return;
    }
    computer.began(attemptID);
  }
  if (op == "requestPermission") {
    auto permission = stringAt(params, "permission");
    if (!keys || !permission || !ComputerServiceContract::permissions().contains(*permission)) {
      context.reply.error("invalid_request");
      co_return;
    }
    if (!computer.canRequestPermission() ||
        !self->current(context.generation, context.document, context.revocation)) {
      context.reply.error("account_unverified");
      co_return;
    }
  }
  Forward sent{params, std::nullopt, nullptr};
  co_await forward(self, std::move(context), std::move(sent));
}

Task<void> TandemryWebBridge::forward(std::shared_ptr<TandemryWebBridge> self, Context context, Forward fwd) {
  auto& computer = self->computer_;
  const std::string& op = context.operation;
  const bool account = op == "updateAccount";
  if (!self->accountCurrent(context)) {
    context.reply.error("cancelled");
    co_return;
  }
  if (account && !fwd.proof) computer.stopRoster();
  bool owed = false;
  if (fwd.proof) {
    if (fwd.proof->signedInUserIDs && fwd.proof->signedInUserIDs->size() >= 2) {
      computer.beginRosterWrite();
      owed = true;
    }
  }
  auto failed = [&](const std::exception_ptr& error) {
    if (owed) computer.endRosterWrite();
    if (account) {
      std::optional<std::string> sentence;
      if (boolAt(fwd.sent, "verified") == true) sentence = backgroundSentence(error);
      accountFailure(*self, context, error, sentence);
    } else {
      context.reply.error(codeOf(error));
    }
  };
  // Stale or not, a sent proof is watched; staleness is answered below.
  auto sent = co_await awaitStep(computer.request(op, fwd.sent), context.reply, failed, kNeverStale);
  if (!sent) co_return;
  const Json& result = *sent;
  if (account && fwd.proof && fwd.store && computer.revocationRevision() == context.revocation) {
    TandemryBridgeComputer* watcher = &computer;
    computer.watchRoster(
        *fwd.proof, self->origin_, fwd.store,
        [watcher](TandemryBridgeComputer::Proof proof) { return syncThrough(watcher, proof.params()); },
        [watcher] {
          if (watcher->canRequestPermission()) watcher->documentInvalidated();
        },
        [watcher] { return revokeThrough(watcher); });
  }
  if (!self->fresh(context)) {
    context.reply.error("cancelled");
  } else {
    bool replied = false;
    const Json& page = context.params;
    if (account) {
      computer.accountUpdated(fwd.sent, result, stringAt(page, "userId"),
                              boolAt(page, "verificationPending") == true && boolAt(page, "verified") == false);
      if (boolAt(fwd.sent, "verified") != true && boolAt(page, "verified") == true) {
        context.reply.error("account_unverified");
        replied = true;
      }
    } else if (op == "completeConnect") {
      computer.completed(result);
    } else if (op == "cancelConnect") {
      if (auto attempt = stringAt(page, "attemptId")) computer.cancelled(*attempt, result);
    } else if (op == "requestPermission") {
      if (auto permission = stringAt(page, "permission")) {
        if (!computer.canRequestPermission()) {
          context.reply.error("cancelled");
          replied = true;
        } else {
          computer.permissionRequested(*permission, result);
        }
      }
    }
    // The connection operations answer with the connection's status, which
    // the page reads as the onboarding does; the account's answer is the host's.
    if (!replied) context.reply.value(account ? result : computer.withDesktopPermissions(result));
  }
  if (owed) computer.endRosterWrite();
}

}  // namespace velmiro
