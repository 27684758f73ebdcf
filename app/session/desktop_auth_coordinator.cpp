#include "app/session/desktop_auth_coordinator.h"

#include "base/json.h"
#include "base/unicode.h"
#include "shared/mac_app_error.h"
#include "shared/page_script.h"
#include "velmiro/build_settings.h"

namespace velmiro {

namespace {

using State = DesktopAuthCoordinator::State;

constexpr const char* kInvalidDestination = "The sign-in destination is invalid.";
constexpr const char* kExpiredSentence = "The sign-in link expired. Start again to continue.";
constexpr const char* kErrorSentence = "Sign-in could not finish. Try once more.";
constexpr const char* kBrowserFailedNote = "The browser could not open. Choose another browser or copy the link.";
constexpr const char* kLinkCopiedNote = "Link copied. Open it in a browser on this computer.";

constexpr const char* kInvalidRequest = "invalid_request";
constexpr const char* kDocumentChanged = "document_changed";

std::vector<platform::HttpCookie> authFamily(const DesktopAuthPolicy& policy,
                                             const std::vector<platform::HttpCookie>& cookies) {
  std::vector<platform::HttpCookie> out;
  for (const auto& c : cookies) {
    if (policy.isAuthCookie(c)) out.push_back(c);
  }
  return out;
}

bool pageOnOrigin(const platform::WebView& view, const WebOrigin& origin) {
  auto url = view.url();
  return url && origin.matches(Url::parse(*url));
}

// The document identifier the page holds now; none when it cannot be read.
Task<std::optional<std::string>> documentIdentifier(std::shared_ptr<platform::WebView> view) {
  auto start = [view](Resumer<platform::ScriptResult> r) {
    view->evaluateJavaScript("window.__orvanesDesktopAuthDocumentID", [r](platform::ScriptResult result) {
      r.resume(std::move(result));
    });
  };
  platform::ScriptResult result = co_await withContinuation<platform::ScriptResult>(start);
  if (!result.ok() || !result.value || !result.value->is_string()) co_return std::nullopt;
  co_return result.value->get<std::string>();
}

}  // namespace

std::string DesktopAuthCoordinator::rawValue(State state) {
  switch (state) {
    case State::idle: return "idle";
    case State::ready: return "ready";
    case State::waiting: return "waiting";
    case State::finishing: return "finishing";
    case State::signedIn: return "signed_in";
    case State::cancelled: return "cancelled";
    case State::expired: return "expired";
    case State::error: return "error";
  }
  return "idle";
}

DesktopAuthCoordinator::Services DesktopAuthCoordinator::defaultServices() {
  Services s;
  s.ownIdentifier = build_settings::kAppIdentifier;
  return s;
}

std::shared_ptr<DesktopAuthCoordinator> DesktopAuthCoordinator::make(DesktopAuthPolicy policy,
                                                                     std::weak_ptr<platform::WebView> webView,
                                                                     std::function<bool()> parentExists,
                                                                     std::function<void()> willBegin,
                                                                     std::function<void(const Url&)> navigate,
                                                                     Services services) {
  return std::shared_ptr<DesktopAuthCoordinator>(
      new DesktopAuthCoordinator(std::move(policy), std::move(webView), std::move(parentExists),
                                 std::move(willBegin), std::move(navigate), std::move(services)));
}

DesktopAuthCoordinator::DesktopAuthCoordinator(DesktopAuthPolicy policy, std::weak_ptr<platform::WebView> webView,
                                               std::function<bool()> parentExists, std::function<void()> willBegin,
                                               std::function<void(const Url&)> navigate, Services services)
    : policy_(std::move(policy)),
      webView_(std::move(webView)),
      parentExists_(std::move(parentExists)),
      navigate_(std::move(navigate)),
      willBegin_(std::move(willBegin)),
      services_(std::move(services)) {}

DesktopAuthCoordinator::~DesktopAuthCoordinator() {
  for (auto* task : {&exchangeTask_, &expiryTask_, &browserTask_}) {
    if (*task) (*task)->cancel();
  }
}

platform::Pasteboard& DesktopAuthCoordinator::pasteboard() const {
  return services_.pasteboard ? *services_.pasteboard : platform::generalPasteboard();
}

// ---- Status and presenter ---------------------------------------------------------------------

DesktopAuthStatus DesktopAuthCoordinator::status() const {
  DesktopAuthStatus s;
  switch (state_) {
    case State::waiting:
      if (exchangeTask_) {
        s.phase = DesktopAuthStatus::SigningIn{};
      } else {
        s.phase = DesktopAuthStatus::Waiting{};
      }
      break;
    case State::finishing: s.phase = DesktopAuthStatus::SigningIn{}; break;
    case State::expired: s.phase = DesktopAuthStatus::Failed{kExpiredSentence}; break;
    case State::error: s.phase = DesktopAuthStatus::Failed{kErrorSentence}; break;
    default: s.phase = DesktopAuthStatus::Ready{}; break;
  }
  s.browsers = browsers_;
  s.selected = selected_;
  s.note = note_;
  s.noteIsError = noteIsError_;
  return s;
}

void DesktopAuthCoordinator::present(bool bringToFront) {
  if (presenter) presenter->showDesktopAuth(status(), bringToFront);
}

void DesktopAuthCoordinator::publish() {
  if (visible_) present(false);
}

void DesktopAuthCoordinator::dismiss(bool signedIn) {
  if (!visible_) return;
  visible_ = false;
  if (presenter) presenter->hideDesktopAuth(signedIn);
}

// ---- Operations -------------------------------------------------------------------------------

void DesktopAuthCoordinator::begin(const std::string& returnTo, std::optional<int> openBrowserAt) {
  if (terminating_ || state_ == State::finishing) return;
  if (!policy_.returnURL(returnTo)) throw MacAppError::message(kInvalidDestination);
  if (attempt_ && returnTo == returnTo_ && !exchangeTask_) {
    visible_ = true;
    present(true);
    if (openBrowserAt && state_ == State::ready) openBrowser(*openBrowserAt);
    return;
  }
  if (willBegin_) willBegin_();
  cancel();
  returnTo_ = returnTo;
  DesktopAuthAttempt attempt(returnTo, Executor::current().now(), services_.random);
  attempt_ = std::move(attempt);
  generation_ = Uuid::random();
  state_ = State::ready;
  selected_.reset();
  note_.reset();
  browsers_ = BrowserChoice::available(policy_.home(), *services_.registry, services_.ownIdentifier);
  expiryTask_ = spawn(expire(weak_from_this(), generation_));
  visible_ = true;
  present(true);
  if (openBrowserAt) openBrowser(*openBrowserAt);
}

void DesktopAuthCoordinator::openBrowser(int index) {
  if (!attempt_ || exchangeTask_ || state_ == State::finishing) return;
  if (index < 0 || static_cast<std::size_t>(index) >= browsers_.size()) return;
  BrowserChoice browser = browsers_[static_cast<std::size_t>(index)];
  Uuid generation = generation_;
  selected_ = index;
  note_.reset();
  state_ = State::waiting;
  publish();
  if (browserTask_) browserTask_->cancel();
  browserTask_ = spawn(openIn(weak_from_this(), generation, std::move(browser), *attempt_));
}

void DesktopAuthCoordinator::copyLink() {
  if (!attempt_ || state_ == State::finishing || exchangeTask_) return;
  platform::Pasteboard& board = pasteboard();
  board.clearContents();
  board.setString(policy_.browserURL(*attempt_).str());
  state_ = State::waiting;
  selected_.reset();
  note_ = kLinkCopiedNote;
  noteIsError_ = false;
  publish();
}

std::string DesktopAuthCoordinator::pathForNewAttempt() const {
  return state_ == State::expired || state_ == State::error ? returnTo_ : "/";
}

void DesktopAuthCoordinator::signIn(int browser) {
  if (attempt_ && !exchangeTask_ && state_ != State::finishing) {
    visible_ = true;
    present(true);
    openBrowser(browser);
    return;
  }
  begin(pathForNewAttempt(), browser);
}

void DesktopAuthCoordinator::copySignInLink() {
  if (!attempt_) begin(pathForNewAttempt());
  copyLink();
}

State DesktopAuthCoordinator::cancel() {
  if (state_ == State::finishing) return State::finishing;
  generation_ = Uuid::random();
  attempt_.reset();
  for (auto* task : {&exchangeTask_, &expiryTask_, &browserTask_}) {
    if (*task) (*task)->cancel();
    task->reset();
  }
  state_ = State::cancelled;
  return State::cancelled;
}

void DesktopAuthCoordinator::cancelSignIn() {
  if (cancel() != State::finishing) dismiss(false);
}

bool DesktopAuthCoordinator::receive(const Url& url) {
  if (terminating_ || !attempt_ || (state_ != State::ready && state_ != State::waiting)) return false;
  auto callback = policy_.callback(url, *attempt_, Executor::current().now());
  if (!callback) return false;
  if (callback->kind == DesktopAuthPolicy::Callback::Kind::cancelled) {
    if (cancel() != State::finishing) dismiss(false);
    return true;
  }
  if (exchangeTask_) return false;
  Uuid generation = generation_;
  if (browserTask_) browserTask_->cancel();
  browserTask_.reset();
  state_ = State::waiting;
  exchangeTask_ = spawn(exchange(weak_from_this(), generation, callback->code, *attempt_));
  publish();
  return true;
}

void DesktopAuthCoordinator::documentInvalidated() {
  documentGeneration_ = Uuid::random();
  if (attempt_ && state_ != State::finishing) {
    cancel();
    dismiss(false);
  }
}

Task<void> DesktopAuthCoordinator::prepareForTermination() {
  auto self = shared_from_this();
  terminating_ = true;
  if (state_ == State::finishing && exchangeTask_) {
    TaskHandle<void> running = *exchangeTask_;
    try {
      co_await running.value();
    } catch (...) {
      // The exchange reports its own outcome; quitting only waits for it.
    }
    co_return;
  }
  if (state_ == State::finishing) co_return;
  cancel();
}

// ---- Tasks --------------------------------------------------------------------------------------

Task<void> DesktopAuthCoordinator::expire(std::weak_ptr<DesktopAuthCoordinator> weak, Uuid generation) {
  try {
    co_await sleepFor(DesktopAuthAttempt::kLifetime);
  } catch (const CancelledError&) {
    co_return;
  }
  auto self = weak.lock();
  if (!self || self->generation_ != generation || self->state_ == State::finishing) co_return;
  self->cancel();
  self->state_ = State::expired;
  self->publish();
}

Task<void> DesktopAuthCoordinator::openIn(std::weak_ptr<DesktopAuthCoordinator> weak, Uuid generation,
                                          BrowserChoice browser, DesktopAuthAttempt attempt) {
  auto self = weak.lock();
  if (!self || self->generation_ != generation) co_return;
  Url url = self->policy_.browserURL(attempt);
  bool failed = false;
  try {
    co_await browser.open(url, *self->services_.registry);
  } catch (const CancelledError&) {
    co_return;
  } catch (...) {
    failed = true;
  }
  if (failed && self->generation_ == generation && !self->exchangeTask_ && self->state_ != State::finishing) {
    self->note_ = kBrowserFailedNote;
    self->noteIsError_ = true;
    self->publish();
  }
}

Task<void> DesktopAuthCoordinator::exchange(std::weak_ptr<DesktopAuthCoordinator> weak, Uuid generation,
                                            std::string code, DesktopAuthAttempt attempt) {
  auto self = weak.lock();
  if (!self || self->generation_ != generation) co_return;
  bool failed = false;
  try {
    DesktopAuthResult result =
        co_await DesktopAuthTransport::consume(code, attempt, self->policy_, *self->services_.http);
    co_await install(self, generation, attempt, result);
  } catch (...) {
    failed = true;
  }
  if (!failed || self->generation_ != generation) co_return;
  self->attempt_.reset();
  if (self->expiryTask_) self->expiryTask_->cancel();
  self->expiryTask_.reset();
  self->exchangeTask_.reset();
  self->state_ = State::error;
  self->publish();
}

bool DesktopAuthCoordinator::stillCurrent(const Uuid& generation, const DesktopAuthAttempt& attempt) const {
  return generation_ == generation && attempt_ && attempt_->id() == attempt.id() &&
         Executor::current().now() < attempt.deadline();
}

Task<void> DesktopAuthCoordinator::install(std::shared_ptr<DesktopAuthCoordinator> self, Uuid generation,
                                           DesktopAuthAttempt attempt, DesktopAuthResult result) {
  co_await checkCancelled();
  auto view = self->webView_.lock();
  if (!self->stillCurrent(generation, attempt) || !view || !(self->parentExists_ && self->parentExists_())) co_return;
  std::shared_ptr<platform::HttpCookieStore> store = view->httpCookieStore();
  view.reset();
  if (!store) co_return;
  auto before = co_await store->allCookies();
  std::vector<platform::HttpCookie> old = authFamily(self->policy_, before);
  co_await checkCancelled();
  if (!self->stillCurrent(generation, attempt)) co_return;

  // From here on nothing interrupts the installation: it ends signed in or restored.
  self->state_ = State::finishing;
  if (self->expiryTask_) self->expiryTask_->cancel();
  self->expiryTask_.reset();
  self->publish();

  for (const auto& cookie : old) co_await store->deleteCookie(cookie);
  co_await store->setCookie(result.cookie);
  auto after = co_await store->allCookies();
  std::vector<platform::HttpCookie> readBack = authFamily(self->policy_, after);
  const platform::HttpCookie& wanted = result.cookie;
  if (readBack.size() == 1 && readBack[0].name == wanted.name && readBack[0].value == wanted.value &&
      readBack[0].domain == wanted.domain && readBack[0].path == wanted.path) {
    self->attempt_.reset();
    self->state_ = State::signedIn;
    self->exchangeTask_.reset();
    self->dismiss(true);
    if (self->navigate_) self->navigate_(result.returnURL);
    co_return;
  }
  for (const auto& cookie : readBack) co_await store->deleteCookie(cookie);
  for (const auto& cookie : old) co_await store->setCookie(cookie);
  throw MacAppError::message(kErrorSentence);
}

// ---- The page bridge ----------------------------------------------------------------------------

std::string DesktopAuthCoordinator::script(const WebOrigin& origin) {
  return std::string("(() => {\n  const origin = ") + PageScript::originObject(origin) +
         ";\n  if (window !== window.top || location.protocol !== origin.scheme + ':' || location.hostname !== "
         "origin.host || Number(location.port || (location.protocol === 'https:' ? 443 : 80)) !== origin.port) "
         "return;\n  const documentID = crypto.randomUUID();\n  Object.defineProperty(window, "
         "'__orvanesDesktopAuthDocumentID', {value:documentID});\n  const send = (operation, params = {}) => "
         "window.webkit.messageHandlers.orvanesDesktopAuth.postMessage({operation, params, documentID});\n  "
         "Object.defineProperty(window, 'OrvanesDesktopAuth', "
         "{value:Object.freeze({version:1,begin:(params={})=>send('begin',params),cancel:()=>send('cancel'),"
         "status:()=>send('status')})});\n})();";
}

void DesktopAuthCoordinator::didReceiveScriptMessage(const platform::ScriptMessage& message,
                                                     platform::ScriptReply reply) {
  auto view = webView_.lock();
  if (!view || message.webView != view.get()) {
    reply.reject(kInvalidRequest);
    return;
  }
  if (!message.frameInfo.isMainFrame) {
    reply.reject(kInvalidRequest);
    return;
  }
  auto origin = WebOrigin::from(policy_.home());
  if (!origin || !pageOnOrigin(*view, *origin)) {
    reply.reject(kInvalidRequest);
    return;
  }
  const auto& sender = message.frameInfo.securityOrigin;
  if (!origin->matches(sender.protocol, sender.host, sender.port)) {
    reply.reject(kInvalidRequest);
    return;
  }
  const Json& body = message.body;
  if (!body.is_object()) {
    reply.reject(kInvalidRequest);
    return;
  }
  auto operation = stringAt(body, "operation");
  auto documentID = stringAt(body, "documentID");
  if (!operation || !documentID || graphemeCount(*documentID) != kDocumentIDCharacters) {
    reply.reject(kInvalidRequest);
    return;
  }
  // The form the platform's serialiser writes by default, slashes escaped.
  auto serialised = writeJson(body, JsonWriteOptions{true});
  if (!serialised || serialised->size() > kMaxMessageBytes) {
    reply.reject(kInvalidRequest);
    return;
  }
  spawn(answer(weak_from_this(), documentGeneration_, reply, view, *documentID, *origin, *operation, body));
}

Task<void> DesktopAuthCoordinator::answer(std::weak_ptr<DesktopAuthCoordinator> weak, Uuid documentGeneration,
                                          platform::ScriptReply reply, std::weak_ptr<platform::WebView> weakView,
                                          std::string documentID, WebOrigin origin, std::string operation,
                                          Json body) {
  auto self = weak.lock();
  if (!self || self->documentGeneration_ != documentGeneration) {
    reply.reject(kDocumentChanged);
    co_return;
  }
  std::optional<std::string> current;
  auto before = weakView.lock();
  if (before) {
    current = co_await documentIdentifier(before);
  }
  before.reset();
  auto view = weakView.lock();
  if (self->documentGeneration_ != documentGeneration || current != documentID || !view ||
      !pageOnOrigin(*view, origin)) {
    reply.reject(kDocumentChanged);
    co_return;
  }
  view.reset();
  if (operation == "begin") {
    Json params = Json::object();
    if (const Json* given = objectAt(body, "params")) params = *given;
    std::string returnTo = "/";
    for (const auto& [key, value] : params.items()) {
      if (key != "returnTo" || !value.is_string()) {
        reply.reject(kInvalidRequest);
        co_return;
      }
      returnTo = value.get<std::string>();
    }
    try {
      self->begin(returnTo);
    } catch (...) {
      reply.reject(kInvalidRequest);
      co_return;
    }
  } else if (operation == "cancel") {
    if (self->cancel() != State::finishing) self->dismiss(false);
  } else if (operation != "status") {
    reply.reject(kInvalidRequest);
    co_return;
  }
  reply.resolve(Json{{"state", rawValue(self->state_)}});
}

}  // namespace velmiro
