#include "app/coordinator/tandemry_coordinator.h"

#include <system_error>

#include "app/connection/tandemry_diagnostics.h"
#include "app/connection/tandemry_error.h"
#include "platform/bundle/disk_bundle.h"
#include "platform/log/log.h"
#include "platform/ui/reveal.h"
#include "shared/computer_service_contract.h"

namespace velmiro {

namespace {

constexpr const char* kConnectFailed = "Could not connect this Mac. Try again.";
constexpr const char* kDisconnectFailed = "Could not confirm disconnection. Try again.";
constexpr const char* kPermissionFailed = "Could not check this permission. Try again.";
constexpr const char* kAppMissing = "The computer connection app is missing. Reinstall Velmiro and try again.";
constexpr const char* kUnavailable = "The computer connection is unavailable. Try again.";

const Json& accountClearParams() {
  static const Json params = Json::parse(R"({"userId": null, "deviceIds": [], "verified": false})");
  return params;
}

Json signedOutAccount() { return Json{{"userId", nullptr}, {"verified", false}}; }

Json folderObject(const std::string& path, const std::string& name) { return Json{{"path", path}, {"name", name}}; }

std::optional<std::string> errorCode(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const TandemryError& e) {
    return e.code();
  } catch (...) {
  }
  return std::nullopt;
}

std::string description(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const TandemryError& e) {
    return e.errorDescription();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown error";
}

std::optional<std::map<std::string, std::string>> stringMap(const Json& status, std::string_view key) {
  const Json* object = objectAt(status, key);
  if (!object) return std::nullopt;
  std::map<std::string, std::string> out;
  for (auto it = object->begin(); it != object->end(); ++it) {
    if (!it.value().is_string()) return std::nullopt;
    out[it.key()] = it.value().get<std::string>();
  }
  return out;
}

}  // namespace

const char* const TandemryCoordinator::kConnectHook =
    "if (typeof window.OrvanesComputerConnect !== 'function') throw new Error('unavailable'); return await "
    "window.OrvanesComputerConnect();";
const char* const TandemryCoordinator::kRefreshHook =
    "if (typeof window.OrvanesComputerRefresh !== 'function') {\n"
    "  window.location.reload();\n"
    "  return false;\n"
    "}\n"
    "return await window.OrvanesComputerRefresh();";
const char* const TandemryCoordinator::kCancelHook =
    "if (typeof window.OrvanesComputerCancel === 'function') window.OrvanesComputerCancel();";

TandemryCoordinator::TandemryCoordinator(std::optional<WorkspaceSelection> workspaceSelection,
                                         std::optional<ClearHelperAccount> clearHelperAccount,
                                         int verificationRetryTimeoutMS)
    : TandemryCoordinator(std::move(workspaceSelection), std::move(clearHelperAccount), verificationRetryTimeoutMS,
                          Environment{}) {}

TandemryCoordinator::TandemryCoordinator(std::optional<WorkspaceSelection> workspaceSelection,
                                         std::optional<ClearHelperAccount> clearHelperAccount,
                                         int verificationRetryTimeoutMS, Environment environment)
    : request_(std::move(environment.request)),
      shutdownClient_(std::move(environment.shutdownClient)),
      defaults_(environment.defaults ? environment.defaults : &platform::standardUserDefaults()),
      reveal_(std::move(environment.reveal)),
      appBundle_(std::move(environment.appBundle)),
      workspaceSelection_(std::move(workspaceSelection)),
      verificationRetryTimeoutMS_(verificationRetryTimeoutMS) {
  if (!request_) {
    // The client is made at the first request: it binds to the executor of the
    // main thread, which may not exist yet while the app is being put together.
    request_ = [this](std::string operation, Json params) {
      return ensureClient().request(std::move(operation), std::move(params));
    };
    if (!shutdownClient_) shutdownClient_ = [this] { return ensureClient().shutdown(); };
  }
  if (!reveal_) reveal_ = [](const std::string& path) { return platform::ui::revealInFileManager(path); };
  if (!appBundle_) {
    if (auto bundle = platform::DiskBundle::main()) appBundle_ = bundle->path();
  }
  if (clearHelperAccount) {
    clearHelperAccount_ = std::move(*clearHelperAccount);
  } else {
    TandemryCoordinator* self = this;
    Alive alive = alive_;
    clearHelperAccount_ = [self, alive] { return defaultClear(self, alive); };
  }
}

TandemryCoordinator::~TandemryCoordinator() {
  *alive_ = false;
  if (timer_) {
    if (auto* executor = Executor::currentOrNull()) executor->cancelTimer(*timer_);
  }
  if (workspaceVerificationWaiter_) workspaceVerificationWaiter_->resume.resume(false);
}

TandemryClient& TandemryCoordinator::ensureClient() {
  if (!client_) client_ = std::make_unique<TandemryClient>();
  return *client_;
}

void TandemryCoordinator::attach(const std::shared_ptr<platform::WebView>& webView,
                                 const std::shared_ptr<platform::Window>& window) {
  webView_ = webView;
  parentWindow_ = window;
}

// ---- Setup rules -----------------------------------------------------------

ComputerSetup TandemryCoordinator::setup() const {
  if (verificationUnavailable_) {
    if (disabledHelperSync_) return {ComputerSetup::BackgroundDisabled{*disabledHelperSync_}};
    return {ComputerSetup::VerificationUnavailable{}};
  }
  if (accountKnown_ && !accountID_) return {ComputerSetup::SignedOut{}};
  if (attempt_.isPending()) return {ComputerSetup::Connecting{true}};
  if (!verified_) return {ComputerSetup::Checking{}};
  if (errorCode(statusError_) == "background_disabled") {
    return {ComputerSetup::BackgroundDisabled{description(statusError_)}};
  }
  auto state = stringAt(status_, "state");
  if ((state == "connected" || state == "connecting") && status_.contains("deviceId")) {
    ComputerSetup::Connected c;
    c.permissions = stringMap(status_, "permissions").value_or(std::map<std::string, std::string>{});
    c.canRequest = state == "connected";
    c.reconnecting = state == "connecting";
    c.error = notice_;
    return {c};
  }
  if (state == "connecting") return {ComputerSetup::Connecting{false}};
  ComputerSetup::Ready ready;
  if (connectionError_) {
    ready.error = connectionError_;
  } else if (notice_) {
    ready.error = notice_;
  } else if (statusError_) {
    ready.error = description(statusError_);
  } else if (state == "error") {
    ready.error = kUnavailable;
  }
  ready.canDisconnect = state == "error" && stringAt(status_, "deviceId").has_value();
  return {ready};
}

void TandemryCoordinator::present() {
  if (presented_ && presenter) presenter->showComputerSetup(setup(), false);
}

bool TandemryCoordinator::flag(const std::string& userID) const {
  return defaults_->boolForKey("TandemrySetup." + userID).value_or(false);
}

void TandemryCoordinator::setFlag(const std::string& userID) { defaults_->setBool("TandemrySetup." + userID, true); }

// ---- Account mutators ------------------------------------------------------

void TandemryCoordinator::abandonPendingWork() {
  workspaceRevision_ = Uuid::random();
  cancelWorkspacePanel();
  finishWorkspaceVerification(false);
  nativeConsentAccount_.reset();
  cancelAttempt(true);
}

void TandemryCoordinator::cancelWorkspacePanel() {
  if (!workspacePanel_) return;
  if (auto window = parentWindow_.lock()) window->cancelFolderPanel();
}

void TandemryCoordinator::endPersonalLoginSheet() {
  if (!personalLoginPanel_) return;
  auto window = parentWindow_.lock();
  if (window && window->hasAttachedSheet()) window->endSheet();
}

void TandemryCoordinator::updateVerificationContext(std::optional<std::string> userID,
                                                    std::optional<std::string> ownerID) {
  if (userID != verificationUserID_ || ownerID != verificationOwner_) verificationContextRevision_ = Uuid::random();
  verificationUserID_ = std::move(userID);
  verificationOwner_ = std::move(ownerID);
}

void TandemryCoordinator::finishWorkspaceVerification(bool verified) {
  if (!workspaceVerificationWaiter_) return;
  auto waiter = std::move(*workspaceVerificationWaiter_);
  workspaceVerificationWaiter_.reset();
  waiter.resume.resume(verified);
}

void TandemryCoordinator::accountUpdated(const Json& account, const Json& status,
                                         std::optional<std::string> expectedUserID, bool verificationPending) {
  disabledHelperSync_.reset();
  std::optional<std::string> userID = account.is_object() ? stringAt(account, "userId") : std::nullopt;
  updateVerificationContext(expectedUserID ? expectedUserID : userID, verificationOwner_);
  if (userID != accountID_) {
    abandonPendingWork();
    connectionError_.reset();
    status_ = Json::object();
  }
  accountID_ = userID;
  verified_ = account.is_object() && boolAt(account, "verified") == true && userID.has_value();
  bool waiting = verificationPending && !verified_ && expectedUserID.has_value();
  accountKnown_ = !waiting;
  if (waiting) {
    verificationUnavailable_ = false;
  } else {
    accountObserved_ = true;
    verificationContextRevision_ = Uuid::random();
    verificationUnavailable_ = !verified_ && expectedUserID.has_value();
  }
  accountRevision_ = Uuid::random();
  if (accountKnown_) finishWorkspaceVerification(verified_);
  if (status.is_object() && !status.empty()) {
    status_ = status;
    statusError_ = nullptr;
  }
  present();
  if (verified_ && userID && !flag(*userID)) showSetup();
}

bool TandemryCoordinator::verificationPending(std::optional<std::string> userID, std::optional<std::string> ownerID,
                                              bool retainHelperSync) {
  bool keep = retainHelperSync && userID && verificationUserID_ && *verificationUserID_ == *userID &&
              verificationOwner_ == ownerID;
  if (!keep) disabledHelperSync_.reset();
  updateVerificationContext(userID, ownerID);
  verified_ = false;
  accountKnown_ = false;
  verificationUnavailable_ = false;
  accountRevision_ = Uuid::random();
  endPersonalLoginSheet();
  bool switched = userID != accountID_;
  if (switched) abandonPendingWork();
  present();
  return switched && accountObserved_;
}

void TandemryCoordinator::accountVerificationUnavailable(std::optional<std::string> expectedUserID,
                                                         std::optional<std::string> backgroundDisabled,
                                                         bool retainHelperSync) {
  if (!retainHelperSync) disabledHelperSync_ = backgroundDisabled;
  if (!expectedUserID) {
    accountUpdated(signedOutAccount(), Json::object(), std::nullopt, false);
    return;
  }
  updateVerificationContext(expectedUserID, verificationOwner_);
  verificationContextRevision_ = Uuid::random();
  verified_ = false;
  accountKnown_ = true;
  verificationUnavailable_ = true;
  accountRevision_ = Uuid::random();
  workspaceRevision_ = Uuid::random();
  cancelWorkspacePanel();
  finishWorkspaceVerification(false);
  endPersonalLoginSheet();
  nativeConsentAccount_.reset();
  cancelAttempt(true);
  present();
}

void TandemryCoordinator::accountUpdateFailed(std::optional<std::string> expectedUserID,
                                              std::optional<std::string> backgroundDisabled) {
  accountVerificationUnavailable(std::move(expectedUserID), std::move(backgroundDisabled), false);
}

void TandemryCoordinator::documentInvalidated() {
  disabledHelperSync_.reset();
  verificationUserID_.reset();
  verificationOwner_.reset();
  verificationContextRevision_ = Uuid::random();
  workspaceRevision_ = Uuid::random();
  cancelWorkspacePanel();
  finishWorkspaceVerification(false);
  endPersonalLoginSheet();
  nativeConsentAccount_.reset();
  connectionError_.reset();
  cancelAttempt(false);
  verified_ = false;
  accountKnown_ = false;
  verificationUnavailable_ = false;
  accountRevision_ = Uuid::random();
  present();
}

Task<void> TandemryCoordinator::revokeAccount(Uuid ifRevision) {
  if (!(ifRevision == accountRevision_)) co_return;
  roster_.stop();
  revocationRevision_ = Uuid::random();
  accountUpdated(signedOutAccount(), Json::object(), std::nullopt, false);
  // The web session is signed out whatever the connection says; a clear that
  // fails stays owed so the runtime never keeps serving the account.
  clearOwed_ = true;
  co_await settleOwedClear(this, alive_);
}

Task<void> TandemryCoordinator::settleOwedClear(TandemryCoordinator* self, Alive alive) {
  if (!self->clearOwed_ || self->clearing_) co_return;
  self->clearing_ = true;
  auto clear = self->clearHelperAccount_;
  std::exception_ptr failure;
  try {
    co_await clear();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive.lock()) co_return;
  self->clearing_ = false;
  if (failure) {
    TandemryDiagnostics::record("account_clear", "updateAccount", TandemryDiagnostics::code(failure));
  } else {
    self->clearOwed_ = false;
  }
}

Task<void> TandemryCoordinator::defaultClear(TandemryCoordinator* self, Alive alive) {
  if (!alive.lock()) throw TandemryError::cancelled();
  auto request = self->request_;
  co_await request(std::string("updateAccount"), accountClearParams());
}

Task<Json> TandemryCoordinator::request(std::string operation, Json params) {
  return send(this, alive_, std::move(operation), std::move(params));
}

Task<Json> TandemryCoordinator::send(TandemryCoordinator* self, Alive alive, std::string operation, Json params) {
  bool accountUpdate = operation == "updateAccount";
  if (self->clearOwed_ && !TandemryClient::isAccountClear(operation, params)) {
    co_await settleOwedClear(self, alive);
    if (!alive.lock()) throw TandemryError::cancelled();
  }
  auto request = self->request_;
  Json reply = co_await request(std::move(operation), std::move(params));
  // Any account the host took afterwards replaces the one owed a clear.
  if (accountUpdate && alive.lock()) self->clearOwed_ = false;
  co_return reply;
}

// ---- Setup page and poll ---------------------------------------------------

bool TandemryCoordinator::showSetup() {
  if (!presenter || !webView_.lock()) return false;
  presented_ = true;
  presenter->showComputerSetup(setup(), true);
  if (!timer_) scheduleTick();
  if (presented_) requestStatus();
  return true;
}

void TandemryCoordinator::scheduleTick() {
  Alive alive = alive_;
  timer_ = Executor::current().schedule(kPollInterval, [this, alive] {
    if (!alive.lock()) return;
    timer_.reset();
    scheduleTick();
    tick();
  });
}

void TandemryCoordinator::tick() {
  if (!presented_) return;
  // A status still unanswered is not asked again: a silent runtime would
  // otherwise fill the client's queue within half a minute.
  if (statusOutstanding_) {
    if (clearOwed_) spawn(settleOwedClear(this, alive_));
    return;
  }
  requestStatus();
}

void TandemryCoordinator::refresh() { requestStatus(); }

void TandemryCoordinator::requestStatus() {
  if (!presented_) return;
  statusOutstanding_ = true;
  spawn(statusRequest(this, alive_));
}

Task<void> TandemryCoordinator::statusRequest(TandemryCoordinator* self, Alive alive) {
  Uuid revision = self->accountRevision_;
  Json reply;
  std::exception_ptr failure;
  try {
    reply = co_await send(self, alive, std::string("status"), Json::object());
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive.lock()) co_return;
  self->statusOutstanding_ = false;
  if (!(revision == self->accountRevision_)) co_return;
  if (failure) {
    self->statusError_ = failure;
  } else {
    self->status_ = reply;
    self->statusError_ = nullptr;
  }
  self->present();
}

void TandemryCoordinator::closeSetup() {
  if (accountID_) setFlag(*accountID_);
  nativeConsentAccount_.reset();
  cancelAttempt(true);
  presented_ = false;
  if (timer_) Executor::current().cancelTimer(*timer_);
  timer_.reset();
  if (presenter) presenter->hideComputerSetup();
}

// ---- Connect attempts ------------------------------------------------------

void TandemryCoordinator::connect() {
  auto webView = webView_.lock();
  if (!verified_ || attempt_.isPending() || !accountID_ || !webView) return;
  nativeConsentAccount_ = accountID_;
  connectionError_.reset();
  Uuid generation = attempt_.startPage();
  present();
  spawn(connectTask(this, alive_, generation));
}

Task<platform::ScriptResult> TandemryCoordinator::callHook(std::shared_ptr<platform::WebView> webView,
                                                          std::string body) {
  auto start = [webView, body](Resumer<platform::ScriptResult> r) {
    webView->callAsyncJavaScript(body, Json::object(), [r](platform::ScriptResult result) { r.resume(result); });
  };
  co_return co_await withContinuation<platform::ScriptResult>(start);
}

Task<void> TandemryCoordinator::connectTask(TandemryCoordinator* self, Alive alive, Uuid generation) {
  auto webView = self->webView_.lock();
  bool accepted = false;
  if (webView) {
    platform::ScriptResult result = co_await callHook(webView, kConnectHook);
    accepted = result.ok() && result.value && result.value->is_boolean() && result.value->get<bool>();
  }
  if (!alive.lock() || accepted) co_return;
  if (!(self->attempt_.generation == generation)) co_return;
  self->nativeConsentAccount_.reset();
  self->cancelAttempt(true);
  self->connectionError_ = kConnectFailed;
  if (self->presented_) {
    self->present();
    self->requestStatus();
  }
}

void TandemryCoordinator::cancelConnect() {
  nativeConsentAccount_.reset();
  cancelAttempt(true);
  present();
}

void TandemryCoordinator::cancelAttempt(bool notifyPage) {
  auto was = attempt_.cancel();
  if (was.attemptID) spawn(cancelConnectRequest(this, alive_, *was.attemptID));
  if (notifyPage && was.notifyPage) {
    if (auto webView = webView_.lock()) webView->evaluateJavaScript(kCancelHook);
  }
}

Task<void> TandemryCoordinator::cancelConnectRequest(TandemryCoordinator* self, Alive alive, std::string attemptID) {
  Json params = Json::object();
  params["attemptId"] = attemptID;
  try {
    co_await send(self, alive, std::string("cancelConnect"), params);
  } catch (...) {
  }
}

bool TandemryCoordinator::ownsAttempt(const std::optional<std::string>& attemptID) const {
  return attemptID && attempt_.attemptID && *attemptID == *attempt_.attemptID;
}

void TandemryCoordinator::began(std::string attemptID) {
  attempt_.began(std::move(attemptID));
  connectionError_.reset();
  present();
}

void TandemryCoordinator::completed(const Json& status) {
  attempt_.completed();
  connectionError_.reset();
  if (accountID_) setFlag(*accountID_);
  status_ = status.is_object() ? status : Json::object();
  present();
}

void TandemryCoordinator::cancelled(const std::string& attemptID, const Json& status) {
  attempt_.cancelled(attemptID);
  status_ = status.is_object() ? status : Json::object();
  present();
}

// ---- Disconnect and permissions --------------------------------------------

void TandemryCoordinator::disconnect() {
  if (!verified_ || !accountID_) return;
  std::string account = *accountID_;
  cancelAttempt(true);
  spawn(disconnectTask(this, alive_, account));
}

Task<void> TandemryCoordinator::disconnectTask(TandemryCoordinator* self, Alive alive, std::string accountID) {
  Uuid revision = self->accountRevision_;
  auto same = [self, &alive, &accountID, &revision] {
    return alive.lock() && self->verified_ && self->accountID_ == accountID && self->accountRevision_ == revision;
  };
  if (!same()) co_return;
  Json reply;
  std::exception_ptr failure;
  try {
    reply = co_await send(self, alive, std::string("disconnect"), Json::object());
  } catch (...) {
    failure = std::current_exception();
  }
  if (!same()) co_return;
  if (failure) {
    self->notice_ = kDisconnectFailed;
  } else {
    self->notice_.reset();
    self->status_ = reply;
  }
  self->present();
}

void TandemryCoordinator::requestPermission(const std::string& permission) {
  if (!verified_ || !ComputerServiceContract::permissions().count(permission)) return;
  spawn(permissionTask(this, alive_, permission));
}

Task<void> TandemryCoordinator::permissionTask(TandemryCoordinator* self, Alive alive, std::string permission) {
  auto account = self->accountID_;
  Uuid generation = self->attempt_.generation;
  Json reply;
  std::exception_ptr failure;
  Json params = Json::object();
  params["permission"] = permission;
  try {
    reply = co_await send(self, alive, std::string("requestPermission"), params);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive.lock() || !self->verified_ || self->accountID_ != account || !(self->attempt_.generation == generation)) {
    co_return;
  }
  if (failure) {
    self->notice_ = kPermissionFailed;
  } else {
    self->permissionRequested(permission, reply);
  }
  self->present();
}

void TandemryCoordinator::permissionRequested(const std::string& permission, const Json& status) {
  status_ = status.is_object() ? status : Json::object();
  notice_.reset();
  if ((permission == "accessibility" || permission == "screen_recording") && verified_ && accountID_) {
    auto permissions = stringMap(status_, "permissions");
    bool granted = permissions && permissions->count(permission) && permissions->at(permission) == "granted";
    if (!granted) showSetup();
  }
}

void TandemryCoordinator::revealPermissionApp(const std::string& permission) {
  if (!verified_ || !accountID_) return;
  std::optional<std::filesystem::path> location;
  if (permission == "accessibility" && appBundle_) location = TandemryClient::hostBundle(*appBundle_);
  if (permission == "screen_recording") location = appBundle_;
  if (permission != "accessibility" && permission != "screen_recording") return;
  std::error_code ec;
  if (location && std::filesystem::exists(*location, ec)) {
    reveal_(location->string());
    return;
  }
  notice_ = kAppMissing;
  present();
}

void TandemryCoordinator::openBackgroundSettings() {
  platform::systemLogger("inc.orvanes.macos", "Tandemry")
      ->write(platform::LogLevel::Default,
              "there are no login-items settings to open: the connection's background item is never disabled");
}

// ---- Verification retry ----------------------------------------------------

std::optional<TaskHandle<void>> TandemryCoordinator::retryVerification() {
  bool allowed = verificationUnavailable_ || errorCode(statusError_) == "background_disabled";
  auto webView = webView_.lock();
  if (!allowed || !webView) return std::nullopt;
  disabledHelperSync_.reset();
  verified_ = false;
  verificationUnavailable_ = false;
  accountKnown_ = false;
  accountRevision_ = Uuid::random();
  present();
  return spawn(retryTask(this, alive_, webView));
}

Task<void> TandemryCoordinator::retryTask(TandemryCoordinator* self, Alive alive,
                                          std::shared_ptr<platform::WebView> webView) {
  Uuid context = self->verificationContextRevision_;
  Uuid revocation = self->revocationRevision_;
  auto userID = self->verificationUserID_;
  bool refreshed = false;
  try {
    refreshed = co_await requestAccountRefresh(webView, self->verificationRetryTimeoutMS_);
  } catch (...) {
    refreshed = false;
  }
  if (refreshed || !alive.lock()) co_return;
  if (self->verificationContextRevision_ == context && self->revocationRevision_ == revocation &&
      !self->accountKnown_ && !self->verified_) {
    self->accountVerificationUnavailable(userID, std::nullopt, false);
  }
}

Task<bool> TandemryCoordinator::requestAccountRefresh(std::shared_ptr<platform::WebView> webView, int timeoutMS) {
  auto timeout = std::chrono::milliseconds(std::max(timeoutMS, 1));
  Executor& executor = Executor::current();
  auto timerId = std::make_shared<std::optional<TimerId>>();
  auto start = [webView, timeout, &executor, timerId](Resumer<bool> r) {
    *timerId = executor.schedule(timeout, [r] { r.fail(TandemryError("account_unverified")); });
    webView->callAsyncJavaScript(kRefreshHook, Json::object(), [r, &executor, timerId](platform::ScriptResult result) {
      if (r.finished()) return;
      if (*timerId) executor.cancelTimer(**timerId);
      if (!result.ok()) {
        r.fail(std::runtime_error(*result.error));
        return;
      }
      r.resume(result.value && result.value->is_boolean() && result.value->get<bool>());
    });
  };
  co_return co_await withContinuation<bool>(start);
}

Task<void> TandemryCoordinator::shutdown() {
  cancelAttempt(true);
  if (timer_) Executor::current().cancelTimer(*timer_);
  timer_.reset();
  shutDown_ = true;
  Alive alive = alive_;
  co_await roster_.finish();
  if (!alive.lock()) co_return;
  if (shutdownClient_) {
    auto shutdownClient = shutdownClient_;
    co_await shutdownClient();
  }
}

// ---- Consent sheets and the working folder ---------------------------------

Task<int> TandemryCoordinator::showSheet(std::shared_ptr<platform::Window> window, platform::Alert alert) {
  auto start = [window, alert](Resumer<int> r) { window->beginSheet(alert, [r](int response) { r.resume(response); }); };
  co_return co_await withContinuation<int>(start);
}

Task<std::optional<std::string>> TandemryCoordinator::showFolderPanel(std::shared_ptr<platform::Window> window) {
  auto start = [window](Resumer<std::optional<std::string>> r) {
    bool shown = window->beginFolderPanel(platform::FolderPanel{"Choose a working folder", "Choose"},
                                          [r](std::optional<std::string> path) { r.resume(std::move(path)); });
    if (!shown) r.resume(std::optional<std::string>());
  };
  co_return co_await withContinuation<std::optional<std::string>>(start);
}

Task<bool> TandemryCoordinator::authorizeConnect(std::string expectedUserID) {
  if (!verifiedFor(expectedUserID)) co_return false;
  auto window = parentWindow_.lock();
  if (!window) co_return false;
  if (nativeConsentAccount_ == expectedUserID) {
    nativeConsentAccount_.reset();
    co_return true;
  }
  if (window->hasAttachedSheet()) {
    showSetup();
    co_return false;
  }
  Uuid generation = attempt_.generation;
  Alive alive = alive_;
  platform::Alert alert{"Connect this Mac?",
                        "Stays connected when you quit Velmiro. Your new private chats can use this Mac.",
                        {"Connect", "Cancel"},
                        1};
  int response = co_await showSheet(window, alert);
  if (!alive.lock()) co_return false;
  co_return response == 0 && attempt_.generation == generation && verifiedFor(expectedUserID);
}

Task<void> TandemryCoordinator::waitForWorkspaceVerification(std::string expectedUserID, Uuid revision) {
  if (!(workspaceRevision_ == revision)) throw TandemryError::cancelled();
  if (!accountKnown_ && matches(expectedUserID)) {
    Uuid id = Uuid::random();
    Alive alive = alive_;
    TimerId timer = Executor::current().schedule(kWorkspaceVerificationWait, [this, alive, id] {
      if (alive.lock() && workspaceVerificationWaiter_ && workspaceVerificationWaiter_->id == id) {
        finishWorkspaceVerification(false);
      }
    });
    auto start = [this, id](Resumer<bool> r) { workspaceVerificationWaiter_ = Waiter{id, r}; };
    bool verified = co_await withContinuation<bool>(start);
    if (!alive.lock()) throw TandemryError::cancelled();
    Executor::current().cancelTimer(timer);
    if (verified && verifiedFor(expectedUserID) && workspaceRevision_ == revision) co_return;
    throw TandemryError::cancelled();
  }
  if (verifiedFor(expectedUserID) && workspaceRevision_ == revision) co_return;
  throw TandemryError::cancelled();
}

Task<std::optional<Json>> TandemryCoordinator::selectWorkspace(std::string expectedUserID) {
  if (!matches(expectedUserID) || (accountKnown_ && !verified_)) throw TandemryError("account_unverified");
  if (selectingWorkspace_) throw TandemryError("busy");
  if (!workspaceSelection_ && !parentWindow_.lock()) throw TandemryError("busy");
  Uuid revision = workspaceRevision_;
  selectingWorkspace_ = true;
  Alive alive = alive_;
  std::optional<Json> result;
  std::exception_ptr failure;
  try {
    co_await waitForWorkspaceVerification(expectedUserID, revision);
    if (!verifiedFor(expectedUserID) || !(workspaceRevision_ == revision)) throw TandemryError::cancelled();
    std::optional<std::string> path;
    if (workspaceSelection_) {
      auto choose = *workspaceSelection_;
      path = co_await choose();
    } else {
      auto window = parentWindow_.lock();
      if (!window || window->hasAttachedSheet()) throw TandemryError("busy");
      workspacePanel_ = true;
      path = co_await showFolderPanel(window);
    }
    if (!alive.lock()) throw TandemryError::cancelled();
    if (!(workspaceRevision_ == revision)) throw TandemryError::cancelled();
    if (path && !path->empty() && path->front() == '/') {
      co_await waitForWorkspaceVerification(expectedUserID, revision);
      if (!verifiedFor(expectedUserID) || !(workspaceRevision_ == revision)) throw TandemryError::cancelled();
      std::error_code ec;
      auto resolved = std::filesystem::canonical(std::filesystem::path(*path), ec);
      if (ec) resolved = std::filesystem::path(*path).lexically_normal();
      std::string name = resolved.filename().string();
      if (name.empty()) name = resolved.string();
      result = folderObject(resolved.string(), name);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (alive.lock()) {
    workspacePanel_ = false;
    selectingWorkspace_ = false;
  }
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

bool TandemryCoordinator::canReturnWorkspaceSelection(const std::string& expectedUserID, const Uuid& revision) const {
  return verifiedFor(expectedUserID) && workspaceRevision_ == revision;
}

void TandemryCoordinator::verifyPersonalAccount(const std::string& expectedUserID) const {
  if (!verifiedFor(expectedUserID)) throw TandemryError("account_unverified");
}

Task<bool> TandemryCoordinator::authorizePersonalLogin(std::string expectedUserID, std::string agent) {
  if (!verifiedFor(expectedUserID)) throw TandemryError("account_unverified");
  auto window = parentWindow_.lock();
  if ((agent != "codex" && agent != "claude") || !window) throw TandemryError::invalidRequest();
  if (personalLoginPanel_ || window->hasAttachedSheet()) throw TandemryError("busy");
  platform::Alert alert =
      agent == "codex"
          ? platform::Alert{"Sign in with ChatGPT?",
                            "Opens Codex\u2019s official sign-in. Your credentials are managed by Codex.",
                            {"Continue", "Cancel"},
                            1}
          : platform::Alert{"Sign in with Claude?",
                            "Opens Claude Code\u2019s official sign-in in Terminal. Your credentials are managed by "
                            "Claude Code.",
                            {"Continue", "Cancel"},
                            1};
  personalLoginPanel_ = true;
  Alive alive = alive_;
  int response = co_await showSheet(window, alert);
  if (!alive.lock()) co_return false;
  personalLoginPanel_ = false;
  if (!verifiedFor(expectedUserID)) throw TandemryError("account_unverified");
  co_return response == 0;
}

}  // namespace velmiro
