#include "app/coordinator/tandemry_web_bridge.h"

#include <set>

#include "app/connection/tandemry_diagnostics.h"
#include "app/connection/tandemry_error.h"
#include "base/url.h"
#include "shared/computer_service_contract.h"

namespace velmiro {

namespace {

using Json = nlohmann::json;

const std::set<std::string, std::less<>>& pageOperations() {
  static const std::set<std::string, std::less<>> names = [] {
    std::set<std::string, std::less<>> all(ComputerServiceContract::operations().begin(),
                                           ComputerServiceContract::operations().end());
    all.insert({"showSetup", "selectWorkspace", "suspendAccount"});
    return all;
  }();
  return names;
}

std::optional<std::string> stringAt(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool isUuid(const Json& value) { return value.is_string() && Uuid::parse(value.get<std::string>()).has_value(); }

bool booleanIs(const Json& object, const char* key, bool expected) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>() == expected;
}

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

std::string codeOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const TandemryError& e) {
    return e.code();
  } catch (...) {
    return "unavailable";
  }
}

std::optional<std::string> backgroundSentence(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const TandemryError& e) {
    if (e.code() == "background_disabled") return e.errorDescription();
  } catch (...) {
  }
  return std::nullopt;
}

Json accountClear() { return Json{{"userId", nullptr}, {"deviceIds", Json::array()}, {"verified", false}}; }

// The app's coordinator with its roster observer and client, and the account checks.
class CoordinatorComputer final : public TandemryBridgeComputer {
 public:
  explicit CoordinatorComputer(TandemryCoordinator& computer) : c_(computer) {}
  Uuid revocationRevision() const override { return c_.revocationRevision(); }
  Uuid accountRevision() const override { return c_.accountRevision(); }
  Uuid workspaceRevision() const override { return c_.workspaceRevision(); }
  bool canRequestPermission() const override { return c_.canRequestPermission(); }
  void documentInvalidated() override { c_.documentInvalidated(); }
  bool showSetup() override { return c_.showSetup(); }
  Task<std::optional<Json>> selectWorkspace(std::string expectedUserID) override {
    co_return co_await c_.selectWorkspace(std::move(expectedUserID));
  }
  bool canReturnWorkspaceSelection(const std::string& e, const Uuid& r) const override {
    return c_.canReturnWorkspaceSelection(e, r);
  }
  void verifyPersonalAccount(const std::string& e) const override { c_.verifyPersonalAccount(e); }
  Task<bool> authorizePersonalLogin(std::string e, std::string agent) override {
    co_return co_await c_.authorizePersonalLogin(std::move(e), std::move(agent));
  }
  Task<bool> authorizeConnect(std::string e) override { co_return co_await c_.authorizeConnect(std::move(e)); }
  bool ownsAttempt(const std::optional<std::string>& a) const override { return c_.ownsAttempt(a); }
  void began(std::string a) override { c_.began(std::move(a)); }
  void completed(const Json& status) override { c_.completed(status); }
  void cancelled(const std::string& a, const Json& status) override { c_.cancelled(a, status); }
  void permissionRequested(const std::string& p, const Json& status) override { c_.permissionRequested(p, status); }
  bool verificationPending(std::optional<std::string> u, std::optional<std::string> o, bool retain) override {
    return c_.verificationPending(std::move(u), std::move(o), retain);
  }
  void accountUpdated(const Json& account, const Json& status, std::optional<std::string> e, bool pending) override {
    c_.accountUpdated(account, status, std::move(e), pending);
  }
  void accountVerificationUnavailable(std::optional<std::string> e, std::optional<std::string> b,
                                      bool retain) override {
    c_.accountVerificationUnavailable(std::move(e), std::move(b), retain);
  }
  void accountUpdateFailed(std::optional<std::string> e, std::optional<std::string> b) override {
    c_.accountUpdateFailed(std::move(e), std::move(b));
  }
  Task<void> revokeAccount(Uuid ifRevision) override { co_await c_.revokeAccount(ifRevision); }
  Task<void> settleRoster() override { co_await c_.roster().settle(); }
  void stopRoster() override { c_.roster().stop(); }
  void beginRosterWrite() override { c_.roster().beginWrite(); }
  void endRosterWrite() override { c_.roster().endWrite(); }
  void watchRoster(const Proof& proof, const WebOrigin& origin, std::shared_ptr<platform::HttpCookieStore> store,
                   Sync sync, Switched switched, Revoke revoke) override {
    c_.roster().watch(proof, origin, std::move(store), std::move(sync), std::move(switched), std::move(revoke));
  }
  Task<bool> hasAccountJar(std::shared_ptr<platform::HttpCookieStore> store, const WebOrigin& origin) override {
    auto cookies = co_await ComputerAccountVerification::cookies(std::move(store));
    co_return ComputerAccountVerification::jar(cookies, origin).has_value();
  }
  Task<Proof> verify(std::string userID, std::string token, WebOrigin origin,
                     std::shared_ptr<platform::HttpCookieStore> store, std::function<bool()> isCurrent) override {
    co_return co_await ComputerAccountVerification::verify(std::move(userID), std::move(token), std::move(origin),
                                                           std::move(store), std::move(isCurrent));
  }
  bool isTransient(std::exception_ptr error) const override { return ComputerAccountVerification::isTransient(error); }
  Task<Json> request(std::string operation, Json params) override {
    co_return co_await c_.request(std::move(operation), std::move(params));
  }
  Task<std::string> readRevocation() override { co_return co_await c_.client().readRevocation(); }

 private:
  TandemryCoordinator& c_;
};

Task<Json> defaultRequest(std::shared_ptr<TandemryBridgeComputer> computer, std::string operation, Json params) {
  co_return co_await computer->request(std::move(operation), std::move(params));
}

Task<std::string> defaultReadRevocation(std::shared_ptr<TandemryBridgeComputer> computer) {
  co_return co_await computer->readRevocation();
}

// The roster observer's fresh proof goes to the host as the page's would; its
// result is of no use, a failure goes back to the observer.
Task<void> syncThrough(TandemryWebBridge::Request request, Json params) {
  co_await request("updateAccount", std::move(params));
}

Task<void> revokeThrough(std::weak_ptr<TandemryBridgeComputer> weak) {
  auto computer = weak.lock();
  if (!computer) co_return;
  Uuid revision = computer->accountRevision();
  co_await computer->revokeAccount(revision);
}

constexpr const char* kScriptBody = R"JS(;
  if (window !== window.top) return;
  if (location.protocol !== origin.scheme + ':' || location.hostname !== origin.host) return;
  const port = location.port === '' ? (location.protocol === 'https:' ? 443 : 80) : Number(location.port);
  if (port !== origin.port) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.tandemry;
  if (!handler) return;
  const postMessage = handler.postMessage;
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
  TandemryDiagnostics::record("web_reply", operation, "ok", arrival);
  reply.resolve(v);
}

void TandemryWebBridge::Replier::error(const std::string& code) const {
  std::string outcome =
      code == "untrusted_document" ? code : TandemryDiagnostics::code(TandemryError(code));
  TandemryDiagnostics::record("web_reply", operation, outcome, arrival);
  reply.reject(code);
}

TandemryWebBridge::TandemryWebBridge(WebOrigin origin, TandemryCoordinator& computer, std::optional<Request> request,
                                     std::optional<ReadRevocation> readRevocation)
    : TandemryWebBridge(std::move(origin), std::make_shared<CoordinatorComputer>(computer), std::move(request),
                        std::move(readRevocation)) {}

TandemryWebBridge::TandemryWebBridge(WebOrigin origin, std::shared_ptr<TandemryBridgeComputer> computer,
                                     std::optional<Request> request, std::optional<ReadRevocation> readRevocation)
    : origin_(std::move(origin)), computer_(std::move(computer)) {
  auto c = computer_;
  request_ = request ? std::move(*request)
                     : Request([c](std::string operation, Json params) {
                         return defaultRequest(c, std::move(operation), std::move(params));
                       });
  readRevocation_ = readRevocation ? std::move(*readRevocation) : ReadRevocation([c] { return defaultReadRevocation(c); });
}

std::string TandemryWebBridge::script(const WebOrigin& origin) {
  Json o{{"scheme", origin.scheme()}, {"host", origin.host()}, {"port", origin.port()}};
  return "(() => {\n  const origin = " + o.dump() + kScriptBody;
}

void TandemryWebBridge::attach(const std::shared_ptr<platform::WebView>& webView) { webView_ = webView; }

void TandemryWebBridge::started(std::optional<platform::NavigationId> navigation) {
  navigation_ = navigation;
  navigating_ = true;
  documentID_.reset();
  generation_ = Uuid::random();
  accountGeneration_ = Uuid::random();
  accountOwner_.reset();
  computer_->documentInvalidated();
}

void TandemryWebBridge::committed(std::optional<platform::NavigationId> navigation) {
  if (navigation != navigation_) return;
  committedDocument_.reset();
  navigating_ = false;
}

void TandemryWebBridge::failed(std::optional<platform::NavigationId> navigation) {
  if (!navigating_ || navigation != navigation_ || !committedDocument_) return;
  auto url = viewURL();
  if (!url || *url != committedDocument_->url || !origin_.matches(Url::parse(*url))) return;
  documentID_ = committedDocument_->id;
  navigating_ = false;
  navigation_.reset();
}

void TandemryWebBridge::invalidate() {
  closed_ = true;
  documentID_.reset();
  committedDocument_.reset();
  generation_ = Uuid::random();
  accountGeneration_ = Uuid::random();
  accountOwner_.reset();
  computer_->documentInvalidated();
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
  const Json& body = message.body;
  if (!body.is_object()) return refused;
  auto version = body.find("version");
  if (version == body.end() || !version->is_number_integer() || version->get<std::int64_t>() != 1) return refused;
  auto document = body.find("documentId");
  if (document == body.end() || !isUuid(*document)) return refused;
  auto operation = body.find("operation");
  if (operation == body.end() || !operation->is_string() || !pageOperations().contains(operation->get<std::string>()))
    return refused;
  auto params = body.find("params");
  if (params == body.end() || !params->is_object()) return refused;
  try {
    if (body.dump().size() > ComputerServiceContract::requestLimit) return refused;
  } catch (const std::exception&) {
    return refused;
  }
  if (documentID_ && *documentID_ != document->get<std::string>()) return refused;
  return std::nullopt;
}

bool TandemryWebBridge::current(const Uuid& generation, const std::string& document, const Uuid& revocation) const {
  if (closed_ || navigating_) return false;
  if (generation_ != generation) return false;
  if (!documentID_ || *documentID_ != document) return false;
  if (computer_->revocationRevision() != revocation) return false;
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
  Replier replier{std::move(reply), logged, arrival};
  if (auto reason = guard(message)) {
    TandemryDiagnostics::record("web_guard", "none", *reason, arrival);
    replier.error("untrusted_document");
    return;
  }
  const std::string document = message.body["documentId"].get<std::string>();
  documentID_ = document;
  if (auto url = viewURL()) committedDocument_ = CommittedDocument{document, *url};
  Uuid generation = generation_;
  Uuid revocation = computer_->revocationRevision();
  const std::string operation = message.body["operation"].get<std::string>();
  const Json& params = message.body["params"];

  if (operation == "suspendAccount") {
    suspendAccount(params, replier);
    return;
  }
  auto switched = std::make_shared<bool>(false);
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
    auto userID = stringAt(params, "userId");
    bool retain = booleanIs(params, "verified", false) && !booleanIs(params, "verificationPending", true);
    *switched = computer_->verificationPending(userID, accountOwner_, retain);
  }
  Context context{generation, document, revocation, accountGeneration_, operation, params, switched, arrival, replier};
  spawn(operate(weak_from_this(), std::move(context)));
}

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
  computer_->documentInvalidated();
  reply.value(Json{{"suspended", true}});
}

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
  const std::string op = context.operation;
  std::exception_ptr error;
  try {
    if (op == "showSetup") {
      bool shown = self->computer_->showSetup();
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
  } catch (...) {
    error = std::current_exception();
  }
  if (!reply.reply.answered()) reply.error(error ? codeOf(error) : "cancelled");
}

Task<void> TandemryWebBridge::workspace(std::shared_ptr<TandemryWebBridge> self, Context context) {
  const Json& params = context.params;
  if (!keysAre(params, {"expectedUserId"}, true) || !params["expectedUserId"].is_string()) {
    context.reply.error("invalid_request");
    co_return;
  }
  std::string expected = params["expectedUserId"].get<std::string>();
  Uuid revision = self->computer_->workspaceRevision();
  std::optional<Json> folder;
  std::exception_ptr error;
  try {
    folder = co_await self->computer_->selectWorkspace(expected);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    context.reply.error(codeOf(error));
    co_return;
  }
  if (!self->current(context.generation, context.document, context.revocation) ||
      self->computer_->workspaceRevision() != revision) {
    context.reply.error("cancelled");
    co_return;
  }
  if (!folder) {
    context.reply.value(nullptr);
    co_return;
  }
  if (!self->computer_->canReturnWorkspaceSelection(expected, revision)) {
    context.reply.error("cancelled");
    co_return;
  }
  context.reply.value(*folder);
}

Task<void> TandemryWebBridge::agents(std::shared_ptr<TandemryWebBridge> self, Context context) {
  if (!self->accountCurrent(context)) {
    context.reply.error("cancelled");
    co_return;
  }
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
    self->computer_->verifyPersonalAccount(expected);
  } catch (...) {
    context.reply.error(codeOf(std::current_exception()));
    co_return;
  }
  if (op != "listPersonalAgents") {
    auto agent = stringAt(params, "agent");
    if (!agent || (*agent != "codex" && *agent != "claude")) {
      context.reply.error("invalid_request");
      co_return;
    }
    if (op == "openAgentLogin") {
      bool accepted = false;
      std::exception_ptr error;
      try {
        accepted = co_await self->computer_->authorizePersonalLogin(expected, *agent);
      } catch (...) {
        error = std::current_exception();
      }
      if (error) {
        context.reply.error(codeOf(error));
        co_return;
      }
      if (!self->fresh(context)) {
        context.reply.error("cancelled");
        co_return;
      }
      if (!accepted) {
        context.reply.value(Json{{"opened", false}});
        co_return;
      }
    }
  }
  Json result;
  std::exception_ptr error;
  try {
    result = co_await self->request_(op, params);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    context.reply.error(codeOf(error));
    co_return;
  }
  if (!self->fresh(context)) {
    context.reply.error("cancelled");
    co_return;
  }
  context.reply.value(result);
}

Task<void> TandemryWebBridge::connection(std::shared_ptr<TandemryWebBridge> self, Context context) {
  auto& computer = *self->computer_;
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
      context.reply.value(Json{{"state", "disconnected"}, {"online", false}, {"permissions", Json::object()}});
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
  auto& computer = *self->computer_;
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
  Json result;
  std::exception_ptr error;
  try {
    result = co_await self->request_(op, fwd.sent);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    if (owed) computer.endRosterWrite();
    if (account) {
      std::optional<std::string> sentence;
      if (booleanIs(fwd.sent, "verified", true)) sentence = backgroundSentence(error);
      accountFailure(self, context, error, sentence);
    } else {
      context.reply.error(codeOf(error));
    }
    co_return;
  }
  if (account && fwd.proof && fwd.store && computer.revocationRevision() == context.revocation) {
    auto request = self->request_;
    std::weak_ptr<TandemryBridgeComputer> weakComputer = self->computer_;
    computer.watchRoster(
        *fwd.proof, self->origin_, fwd.store,
        [request](TandemryBridgeComputer::Proof proof) { return syncThrough(request, proof.params()); },
        [weakComputer] {
          auto c = weakComputer.lock();
          if (c && c->canRequestPermission()) c->documentInvalidated();
        },
        [weakComputer] { return revokeThrough(weakComputer); });
  }
  if (!self->fresh(context)) {
    context.reply.error("cancelled");
  } else {
    bool replied = false;
    const Json& page = context.params;
    if (account) {
      computer.accountUpdated(fwd.sent, result, stringAt(page, "userId"),
                              booleanIs(page, "verificationPending", true) && booleanIs(page, "verified", false));
      if (!booleanIs(fwd.sent, "verified", true) && booleanIs(page, "verified", true)) {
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
    if (!replied) context.reply.value(result);
  }
  if (owed) computer.endRosterWrite();
}

void TandemryWebBridge::accountFailure(const std::shared_ptr<TandemryWebBridge>& self, const Context& context,
                                       std::exception_ptr error, std::optional<std::string> sentence) {
  if (self->fresh(context)) self->computer_->accountUpdateFailed(stringAt(context.params, "userId"), sentence);
  context.reply.error(codeOf(error));
}

Task<void> TandemryWebBridge::updateAccount(std::shared_ptr<TandemryWebBridge> self, Context context) {
  auto& computer = *self->computer_;
  const Json& page = context.params;
  auto userID = stringAt(page, "userId");
  if (!self->accountCurrent(context)) {
    context.reply.error("cancelled");
    co_return;
  }
  co_await computer.settleRoster();
  auto view = self->webView_.lock();
  auto store = view ? view->httpCookieStore() : nullptr;
  if (*context.switched && userID && store) {
    bool jar = co_await computer.hasAccountJar(store, self->origin_);
    *context.switched = !jar;
  }
  if (!self->fresh(context)) {
    context.reply.error("cancelled");
    co_return;
  }
  std::optional<std::string> sentence;
  if (*context.switched) {
    computer.stopRoster();
    std::exception_ptr error;
    Json clear = accountClear();
    try {
      co_await self->request_("updateAccount", clear);
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      accountFailure(self, context, error, backgroundSentence(error));
      co_return;
    }
    if (!self->fresh(context)) {
      context.reply.error("cancelled");
      co_return;
    }
  }
  if (booleanIs(page, "verified", false) && userID) {
    if (!booleanIs(page, "verificationPending", true)) {
      computer.accountVerificationUnavailable(userID, std::nullopt, true);
    }
    context.reply.value(Json{{"verified", false}});
    co_return;
  }
  if (booleanIs(page, "verified", true) && userID && store) {
    std::string token;
    std::exception_ptr error;
    try {
      token = co_await self->readRevocation_();
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      accountFailure(self, context, error, std::nullopt);
      co_return;
    }
    if (!self->fresh(context)) {
      context.reply.error("cancelled");
      co_return;
    }
    std::weak_ptr<TandemryWebBridge> weak = self;
    Context snapshot = context;
    auto isCurrent = [weak, snapshot] {
      auto b = weak.lock();
      return b && b->fresh(snapshot);
    };
    std::optional<TandemryBridgeComputer::Proof> proof;
    try {
      proof = co_await computer.verify(*userID, token, self->origin_, store, isCurrent);
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      TandemryDiagnostics::record("account_verification", "none", TandemryDiagnostics::code(error), context.arrival, 0);
      if (computer.isTransient(error)) {
        if (self->fresh(context)) {
          computer.accountVerificationUnavailable(userID, std::nullopt, false);
          context.reply.error("account_unverified");
        } else {
          context.reply.error("cancelled");
        }
        co_return;
      }
      if (!self->fresh(context)) {
        context.reply.error("cancelled");
        co_return;
      }
      Forward sent1{accountClear(), std::nullopt, nullptr};
      co_await forward(self, std::move(context), std::move(sent1));
      co_return;
    }
    if (!self->fresh(context)) {
      context.reply.error("cancelled");
      co_return;
    }
    Forward sent2{proof->params(), proof, store};
    co_await forward(self, std::move(context), std::move(sent2));
    co_return;
  }
  if (!self->fresh(context)) {
    context.reply.error("cancelled");
    co_return;
  }
  Forward sent3{accountClear(), std::nullopt, nullptr};
  co_await forward(self, std::move(context), std::move(sent3));
}

}  // namespace velmiro
