// The page's account: "updateAccount" (settle the roster, notice a switched
// account, read the revocation, prove the account and forward the proof or a
// clear) and "suspendAccount". Members of TandemryWebBridge.
#include "app/coordinator/tandemry_web_bridge.h"

#include "app/connection/tandemry_diagnostics.h"
#include "app/coordinator/tandemry_web_bridge_internal.h"
#include "base/json.h"

namespace velmiro {

using namespace tandemry_bridge;

void TandemryWebBridge::suspendAccount(const Json& params, const Replier& reply) {
  if (!keysAre(params, {"ownerId"}, true) || !isUuid(params["ownerId"])) {
    reply.error("invalid_request");
    return;
  }
  if (!accountOwner_ || *accountOwner_ != params["ownerId"].get<std::string>()) {
    reply.error("cancelled");
    return;
  }
  accountGeneration_ = Uuid::random();
  accountOwner_.reset();
  roadFailure_.reset();
  computer_.documentInvalidated();
  reply.value(Json{{"suspended", true}});
}

void TandemryWebBridge::accountFailure(TandemryWebBridge& self, const Context& context, std::exception_ptr error,
                                       std::optional<std::string> sentence) {
  std::string code = codeOf(error);
  if (self.fresh(context)) {
    self.computer_.accountUpdateFailed(stringAt(context.params, "userId"), sentence);
    // The road itself failed: the page's status says so from now on.
    if (code == "unavailable" || code == "background_disabled" || code == "timeout") self.roadFailure_ = code;
  }
  context.reply.error(code);
}

Task<void> TandemryWebBridge::updateAccount(std::shared_ptr<TandemryWebBridge> self, Context context) {
  auto& computer = self->computer_;
  const Json& page = context.params;
  auto userID = stringAt(page, "userId");
  if (!self->accountCurrent(context)) {
    context.reply.error("cancelled");
    co_return;
  }
  co_await computer.settleRoster();
  auto view = self->webView_.lock();
  auto store = view ? view->httpCookieStore() : nullptr;
  if (context.switched && userID && store) {
    bool jar = co_await computer.hasAccountJar(store, self->origin_);
    context.switched = !jar;
  }
  if (!self->fresh(context)) {
    context.reply.error("cancelled");
    co_return;
  }
  auto stale = [&] { return !self->fresh(context); };
  if (context.switched) {
    computer.stopRoster();
    auto clearFailed = [&](const std::exception_ptr& error) {
      accountFailure(*self, context, error, backgroundSentence(error));
    };
    auto cleared = co_await awaitStep(computer.request("updateAccount", accountClear()), context.reply, clearFailed,
                                      stale);
    if (!cleared) co_return;
  }
  if (boolAt(page, "verified") == false && userID) {
    if (boolAt(page, "verificationPending") != true) {
      computer.accountVerificationUnavailable(userID, std::nullopt, true);
    }
    context.reply.value(Json{{"verified", false}});
    co_return;
  }
  if (boolAt(page, "verified") == true && userID && store) {
    auto readFailed = [&](const std::exception_ptr& error) { accountFailure(*self, context, error, std::nullopt); };
    auto token = co_await awaitStep(computer.readRevocation(), context.reply, readFailed, stale);
    if (!token) co_return;
    std::weak_ptr<TandemryWebBridge> weak = self;
    Context snapshot = context;
    auto isCurrent = [weak, snapshot] {
      auto b = weak.lock();
      return b && b->fresh(snapshot);
    };
    // A failed proof is answered below: some failures still send a clear.
    std::exception_ptr unproved;
    auto proofFailed = [&unproved](const std::exception_ptr& error) { unproved = error; };
    auto proof = co_await awaitStep(computer.verify(*userID, *token, self->origin_, store, isCurrent), context.reply,
                                    proofFailed, stale);
    if (!unproved) {
      if (!proof) co_return;
      Forward proved{proof->params(), *proof, store};
      co_await forward(self, std::move(context), std::move(proved));
      co_return;
    }
    TandemryDiagnostics::record("account_verification", "none", TandemryDiagnostics::code(unproved), context.arrival,
                                0);
    if (computer.isTransient(unproved)) {
      if (self->fresh(context)) {
        computer.accountVerificationUnavailable(userID, std::nullopt, false);
        context.reply.error("account_unverified");
      } else {
        context.reply.error("cancelled");
      }
      co_return;
    }
    // Any other failure clears the account, as a page without a proof does.
  }
  if (!self->fresh(context)) {
    context.reply.error("cancelled");
    co_return;
  }
  Forward cleared{accountClear(), std::nullopt, nullptr};
  co_await forward(self, std::move(context), std::move(cleared));
}

}  // namespace velmiro
