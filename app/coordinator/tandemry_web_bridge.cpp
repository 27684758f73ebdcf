// The bridge's script, its navigation state, the guard every message passes
// and the arrival of an accepted message. The operations are in
// tandemry_web_bridge_operations.cpp and tandemry_web_bridge_account.cpp.
#include "app/coordinator/tandemry_web_bridge.h"

#include <set>

#include "app/connection/tandemry_diagnostics.h"
#include "app/connection/tandemry_error.h"
#include "app/coordinator/tandemry_web_bridge_internal.h"
#include "base/json.h"
#include "base/url.h"
#include "shared/computer_service_contract.h"
#include "shared/page_script.h"

namespace velmiro {

namespace tandemry_bridge {

std::string codeOf(const std::exception_ptr& error) {
  auto e = TandemryError::from(error);
  return e ? e->code() : "unavailable";
}

std::optional<std::string> backgroundSentence(const std::exception_ptr& error) {
  auto e = TandemryError::from(error);
  if (e && e->code() == "background_disabled") return e->errorDescription();
  return std::nullopt;
}

bool isUuid(const Json& value) { return value.is_string() && Uuid::parse(value.get<std::string>()).has_value(); }

bool keysAre(const Json& params, std::initializer_list<const char*> allowed, bool allRequired) {
  for (const auto& [key, value] : params.items()) {
    bool known = false;
    for (const char* a : allowed) known = known || key == a;
    if (!known) return false;
  }
  if (allRequired) {
    for (const char* a : allowed) {
      if (!params.contains(a)) return false;
    }
  }
  return true;
}

Json accountClear() { return Json{{"userId", nullptr}, {"deviceIds", Json::array()}, {"verified", false}}; }

}  // namespace tandemry_bridge

namespace {

using namespace tandemry_bridge;

const std::set<std::string, std::less<>>& pageOperations() {
  static const std::set<std::string, std::less<>> names = [] {
    std::set<std::string, std::less<>> all(ComputerServiceContract::operations().begin(),
                                           ComputerServiceContract::operations().end());
    all.insert({"showSetup", "selectWorkspace", "suspendAccount"});
    return all;
  }();
  return names;
}

// What the script defines once the opening's checks passed.
constexpr const char* kScriptBody = R"JS(  const postMessage = handler.postMessage;
  const apply = Reflect.apply;
  const ErrorType = Error;
  const StringType = String;
  const documentId = crypto.randomUUID();
  const invoke = (operation, params) => {
    const message = {version: 1, documentId, operation, params: params === undefined ? {} : params};
    return apply(postMessage, handler, [message]).then(undefined, (reason) => {
      const code = reason && reason.message ? reason.message : StringType(reason);
      const error = new ErrorType(code);
      error.code = code;
      throw error;
    });
  };
  const api = Object.freeze({
    version: 1,
    status: () => invoke('status', {}),
    beginConnect: (p) => invoke('beginConnect', p),
    completeConnect: (p) => invoke('completeConnect', p),
    cancelConnect: (p) => invoke('cancelConnect', p),
    disconnect: () => invoke('disconnect', {}),
    requestPermission: (p) => invoke('requestPermission', p),
    updateAccount: (p) => invoke('updateAccount', p),
    suspendAccount: (p) => invoke('suspendAccount', p),
    showSetup: () => invoke('showSetup', {}),
    selectWorkspace: (p) => invoke('selectWorkspace', p),
    listPersonalAgents: (p) => invoke('listPersonalAgents', p),
    openAgentLogin: (p) => invoke('openAgentLogin', p),
    cancelAgentLogin: (p) => invoke('cancelAgentLogin', p),
  });
  Object.defineProperty(window, 'OrvanesTandemry', {value: api, writable: false, configurable: false, enumerable: false});
})();)JS";

}  // namespace

void TandemryWebBridge::Replier::value(const Json& v) const {
  // A page may call without end, and so succeed without end: successes write
  // a bounded log, as refusals do.
  using Verdict = TandemryDiagnostics::LineBudget::Verdict;
  Verdict verdict = successes ? successes->take() : Verdict::write;
  if (verdict == Verdict::write) TandemryDiagnostics::record("web_reply", operation, "ok", arrival);
  if (verdict == Verdict::writeLimited) TandemryDiagnostics::record("web_reply", "none", "rate_limited", arrival);
  reply.resolve(v);
}

void TandemryWebBridge::Replier::error(const std::string& code) const {
  std::string outcome = code == "untrusted_document" || code == "too_large"
                            ? code
                            : TandemryDiagnostics::code(TandemryError(code));
  TandemryDiagnostics::record("web_reply", operation, outcome, arrival);
  reply.reject(code);
}

TandemryWebBridge::TandemryWebBridge(WebOrigin origin, TandemryBridgeComputer& computer)
    : origin_(std::move(origin)), computer_(computer) {}

std::string TandemryWebBridge::script(const WebOrigin& origin) {
  return PageScript::bridgeOpening(origin, "tandemry") + kScriptBody;
}

void TandemryWebBridge::attach(const std::shared_ptr<platform::WebView>& webView) { webView_ = webView; }

// A navigation that starts makes everything accepted before it stale, but the
// page's account goes only with its document: when the new one commits, or at
// once when the web content process ended. A navigation stopped before it
// replaced the page (failed() finds the old document still shown) keeps it.
void TandemryWebBridge::started(std::optional<platform::NavigationId> navigation) {
  navigation_ = navigation;
  navigating_ = true;
  documentID_.reset();
  generation_ = Uuid::random();
  accountLeaving_ = true;
  if (!navigation) forgetAccount();
}

void TandemryWebBridge::committed(std::optional<platform::NavigationId> navigation) {
  if (navigation != navigation_) return;
  committedDocument_.reset();
  navigating_ = false;
  if (accountLeaving_) forgetAccount();
}

void TandemryWebBridge::failed(std::optional<platform::NavigationId> navigation) {
  if (!navigating_ || navigation != navigation_ || !committedDocument_) return;
  auto url = viewURL();
  if (!url || *url != committedDocument_->url || !origin_.matches(Url::parse(*url))) return;
  documentID_ = committedDocument_->id;
  navigating_ = false;
  navigation_.reset();
  accountLeaving_ = false;
}

void TandemryWebBridge::forgetAccount() {
  accountLeaving_ = false;
  accountGeneration_ = Uuid::random();
  accountOwner_.reset();
  roadFailure_.reset();
  computer_.documentInvalidated();
}

void TandemryWebBridge::invalidate() {
  closed_ = true;
  documentID_.reset();
  committedDocument_.reset();
  generation_ = Uuid::random();
  accountGeneration_ = Uuid::random();
  accountOwner_.reset();
  roadFailure_.reset();
  computer_.documentInvalidated();
}

std::optional<std::string> TandemryWebBridge::viewURL() const {
  auto view = webView_.lock();
  if (!view) return std::nullopt;
  return view->url();
}

bool TandemryWebBridge::urlMatches() const {
  auto url = viewURL();
  return url && origin_.matches(Url::parse(*url));
}

std::optional<std::string> TandemryWebBridge::guard(const platform::ScriptMessage& message) const {
  if (closed_) return "closed";
  if (navigating_) return "navigating";
  const std::string refused = "invalid_origin_or_message";
  auto view = webView_.lock();
  if (message.webView != view.get()) return refused;
  if (!message.frameInfo.isMainFrame) return refused;
  if (!urlMatches()) return refused;
  const auto& o = message.frameInfo.securityOrigin;
  if (!origin_.matches(o.protocol, o.host, o.port)) return refused;
  // A message too long to be read is said to be so, to the frame that may
  // talk to the bridge only.
  const std::string tooLarge = "too_large";
  if (message.tooLarge) return tooLarge;
  const Json& body = message.body;
  if (!body.is_object()) return refused;
  if (integerAt(body, "version") != 1) return refused;
  auto document = stringAt(body, "documentId");
  if (!document || !Uuid::parse(*document)) return refused;
  auto operation = stringAt(body, "operation");
  if (!operation || !pageOperations().contains(*operation)) return refused;
  if (!objectAt(body, "params")) return refused;
  try {
    if (body.dump().size() > ComputerServiceContract::requestLimit) return tooLarge;
  } catch (const std::exception&) {
    return refused;
  }
  if (documentID_ && *documentID_ != *document) return refused;
  return std::nullopt;
}

bool TandemryWebBridge::current(const Uuid& generation, const std::string& document, const Uuid& revocation) const {
  if (closed_ || navigating_) return false;
  if (generation_ != generation) return false;
  if (!documentID_ || *documentID_ != document) return false;
  if (computer_.revocationRevision() != revocation) return false;
  return urlMatches();
}

bool TandemryWebBridge::fresh(const Context& context) const {
  return current(context.generation, context.document, context.revocation) && accountCurrent(context);
}

void TandemryWebBridge::didReceiveScriptMessage(const platform::ScriptMessage& message, platform::ScriptReply reply) {
  auto arrival = Clock::now();
  std::string logged = "none";
  if (message.body.is_object()) {
    if (auto op = stringAt(message.body, "operation")) logged = *op;
  }
  Replier replier{std::move(reply), logged, arrival, successes_};
  if (auto reason = guard(message)) {
    std::string code = *reason == "too_large" ? *reason : "untrusted_document";
    // Any frame may post without end: its refusals write a bounded log.
    switch (refusals_.take()) {
      case TandemryDiagnostics::LineBudget::Verdict::write:
        TandemryDiagnostics::record("web_guard", "none", *reason, arrival);
        replier.error(code);
        return;
      case TandemryDiagnostics::LineBudget::Verdict::writeLimited:
        TandemryDiagnostics::record("web_guard", "none", "rate_limited", arrival);
        break;
      case TandemryDiagnostics::LineBudget::Verdict::drop: break;
    }
    replier.reply.reject(code);
    return;
  }
  const std::string document = message.body["documentId"].get<std::string>();
  documentID_ = document;
  if (auto url = viewURL()) committedDocument_ = CommittedDocument{document, *url};
  Uuid generation = generation_;
  Uuid revocation = computer_.revocationRevision();
  const std::string operation = message.body["operation"].get<std::string>();
  const Json& params = message.body["params"];

  if (operation == "suspendAccount") {
    suspendAccount(params, replier);
    return;
  }
  bool switched = false;
  if (operation == "updateAccount") {
    auto owner = params.find("ownerId");
    if (owner != params.end() && !isUuid(*owner)) {
      replier.error("invalid_request");
      return;
    }
    if (owner != params.end()) {
      accountOwner_ = owner->get<std::string>();
    } else {
      accountOwner_.reset();
    }
    accountGeneration_ = Uuid::random();
    roadFailure_.reset();
    auto userID = stringAt(params, "userId");
    bool retain = boolAt(params, "verified") == false && boolAt(params, "verificationPending") != true;
    switched = computer_.verificationPending(userID, accountOwner_, retain);
  }
  Context context{generation, document, revocation, accountGeneration_, operation, params, switched, arrival, replier};
  spawn(operate(weak_from_this(), std::move(context)));
}

}  // namespace velmiro
