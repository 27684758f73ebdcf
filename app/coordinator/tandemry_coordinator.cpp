// The coordinator's construction, its setup rules and account state, and the
// road of every request to the runtime. The setup page's operations are in
// tandemry_coordinator_setup.cpp, the consent sheets and the working folder in
// tandemry_coordinator_consent.cpp.
#include "app/coordinator/tandemry_coordinator.h"

#include "app/connection/tandemry_diagnostics.h"
#include "app/connection/tandemry_error.h"
#include "platform/bundle/disk_bundle.h"
#include "platform/ui/reveal.h"

namespace velmiro {

namespace {

constexpr const char* kUnavailable = "The computer connection is unavailable. Try again.";

const Json& accountClearParams() {
  static const Json params = Json::parse(R"({"userId": null, "deviceIds": [], "verified": false})");
  return params;
}

Json signedOutAccount() { return Json{{"userId", nullptr}, {"verified", false}}; }

// The sentence for a failed status request.
std::string description(const std::exception_ptr& error) {
  if (auto e = TandemryError::from(error)) return e->errorDescription();
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown error";
}

}  // namespace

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
      openPermissionSettings_(std::move(environment.openPermissionSettings)),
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
  if (!openPermissionSettings_) {
    openPermissionSettings_ = [](const std::string& permission) {
      return platform::ui::openPermissionSettings(permission);
    };
  }
  if (!appBundle_) {
    if (auto bundle = platform::DiskBundle::main()) appBundle_ = bundle->path();
  }
  if (environment.desktopPermissions) desktopPermissions_ = std::move(environment.desktopPermissions);
  accessibilitySetting_ = environment.accessibilitySetting ? std::move(environment.accessibilitySetting)
                                                           : platform::session::makeAccessibilitySetting();
  if (clearHelperAccount) {
    clearHelperAccount_ = std::move(*clearHelperAccount);
  } else {
    TandemryCoordinator* self = this;
    Alive alive = alive_.token();
    clearHelperAccount_ = [self, alive] { return defaultClear(self, alive); };
  }
}

TandemryCoordinator::~TandemryCoordinator() {
  alive_.invalidate();
  cancelDesktopRequests();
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
  if (auto e = TandemryError::from(statusError_); e && e->code() == "background_disabled") {
    return {ComputerSetup::BackgroundDisabled{description(statusError_)}};
  }
  auto state = stringAt(status_, "state");
  if ((state == "connected" || state == "connecting") && status_.contains("deviceId")) {
    ComputerSetup::Connected c;
    c.permissions =
        stringMapAt(withDesktopPermissions(status_), "permissions").value_or(std::map<std::string, std::string>{});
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

void TandemryCoordinator::abandonPendingWork(LoginSheet sheet, bool notifyPage) {
  workspaceRevision_ = Uuid::random();
  cancelWorkspacePanel();
  finishWorkspaceVerification(false);
  if (sheet == LoginSheet::End) endPersonalLoginSheet();
  nativeConsentAccount_.reset();
  cancelAttempt(notifyPage);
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
    abandonPendingWork(LoginSheet::Keep, true);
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
  if (switched) abandonPendingWork(LoginSheet::Keep, true);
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
  abandonPendingWork(LoginSheet::End, true);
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
  connectionError_.reset();
  abandonPendingWork(LoginSheet::End, false);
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
  co_await settleOwedClear(this, alive_.token());
}

Task<void> TandemryCoordinator::settleOwedClear(TandemryCoordinator* self, Alive alive) {
  if (auto running = self->settling_) {
    // One clear at a time; whoever comes meanwhile goes after it. The client
    // records the revocation before it queues the clear, so a request sent
    // now would reach the runtime first, and a proof would be undone by the
    // clear that follows it.
    auto wait = [running](Resumer<void> done) { running->push_back(done); };
    co_await withContinuation<void>(wait);
    co_return;
  }
  if (!self->clearOwed_) co_return;
  auto waiters = std::make_shared<std::vector<Resumer<void>>>();
  self->settling_ = waiters;
  auto clear = self->clearHelperAccount_;
  Outcome<void> cleared = co_await outcomeOf(clear());
  if (alive) {
    self->settling_.reset();
    if (cleared.error) {
      TandemryDiagnostics::record("account_clear", "updateAccount", TandemryDiagnostics::code(cleared.error));
    } else {
      self->clearOwed_ = false;
    }
  }
  for (auto& waiter : *waiters) waiter.resume();
}

Task<void> TandemryCoordinator::defaultClear(TandemryCoordinator* self, Alive alive) {
  if (!alive) throw TandemryError::cancelled();
  auto request = self->request_;
  co_await request(std::string("updateAccount"), accountClearParams());
}

Task<Json> TandemryCoordinator::request(std::string operation, Json params) {
  return send(this, alive_.token(), std::move(operation), std::move(params));
}

Task<Json> TandemryCoordinator::send(TandemryCoordinator* self, Alive alive, std::string operation, Json params) {
  const bool accountUpdate = operation == "updateAccount";
  const bool clear = TandemryClient::isAccountClear(operation, params);
  Uuid revocation = self->revocationRevision_;
  if ((self->clearOwed_ || self->settling_) && !clear) {
    co_await settleOwedClear(self, alive);
    if (!alive) throw TandemryError::cancelled();
    // An account proven before a sign-out that came while it waited is not
    // sent after that sign-out's clear: the runtime would serve it again.
    if (accountUpdate && !(revocation == self->revocationRevision_)) throw TandemryError::cancelled();
  }
  auto request = self->request_;
  Json reply = co_await request(std::move(operation), std::move(params));
  // Any account the host took afterwards replaces the one owed a clear; not
  // one owed by a sign-out that came while this request was under way.
  if (accountUpdate && alive && revocation == self->revocationRevision_) self->clearOwed_ = false;
  co_return reply;
}

Task<void> TandemryCoordinator::shutdown() {
  cancelAttempt(true);
  // A dialog of the desktop's still open is closed.
  cancelDesktopRequests();
  if (timer_) Executor::current().cancelTimer(*timer_);
  timer_.reset();
  shutDown_ = true;
  Alive alive = alive_.token();
  co_await roster_.finish();
  if (!alive) co_return;
  if (shutdownClient_) {
    auto shutdownClient = shutdownClient_;
    co_await shutdownClient();
  }
}

// ---- The page bridge's roster and verification ----------------------------

Task<std::string> TandemryCoordinator::readRevocation() {
  // The token for a proof is read after an owed clear has settled: settling
  // it later would record a revocation that the proof predates.
  Alive alive = alive_.token();
  if (clearOwed_ || settling_) {
    co_await settleOwedClear(this, alive);
    if (!alive) throw TandemryError::cancelled();
  }
  // The client is made inside the task, as it is for every request.
  std::string token = co_await ensureClient().readRevocation();
  co_return token;
}

void TandemryCoordinator::watchRoster(const Proof& proof, const WebOrigin& origin,
                                      std::shared_ptr<platform::HttpCookieStore> store, Sync sync, Switched switched,
                                      Revoke revoke) {
  roster_.watch(proof, origin, std::move(store), std::move(sync), std::move(switched), std::move(revoke));
}

Task<bool> TandemryCoordinator::hasAccountJar(std::shared_ptr<platform::HttpCookieStore> store,
                                              const WebOrigin& origin) {
  WebOrigin site = origin;  // held by the task: the caller's origin may be gone when it resumes
  auto cookies = co_await ComputerAccountVerification::cookies(std::move(store));
  co_return ComputerAccountVerification::jar(cookies, site).has_value();
}

Task<TandemryCoordinator::Proof> TandemryCoordinator::verify(std::string userID, std::string token, WebOrigin origin,
                                                             std::shared_ptr<platform::HttpCookieStore> store,
                                                             std::function<bool()> isCurrent) {
  Proof proof = co_await ComputerAccountVerification::verify(std::move(userID), std::move(token), std::move(origin),
                                                             std::move(store), std::move(isCurrent));
  co_return proof;
}

bool TandemryCoordinator::isTransient(std::exception_ptr error) const {
  return ComputerAccountVerification::isTransient(error);
}

}  // namespace velmiro
