// The setup page and what the user does on it: the page and its 2-second
// status poll, connect attempts, disconnect, permissions and the retry of a
// verification that was unavailable. Members of TandemryCoordinator.
#include "app/coordinator/tandemry_coordinator.h"

#include <map>
#include <system_error>

#include "app/connection/tandemry_error.h"
#include "platform/desktop/desktop_permissions.h"
#include "platform/log/log.h"
#include "shared/computer_service_contract.h"

namespace velmiro {

namespace {

constexpr const char* kConnectFailed = "Could not connect this computer. Try again.";
constexpr const char* kDisconnectFailed = "Could not confirm disconnection. Try again.";
constexpr const char* kPermissionFailed = "Could not check this permission. Try again.";
constexpr const char* kNoPermissionSettings =
    "This desktop has no settings for this permission. Choose Allow and answer what the desktop asks.";
constexpr const char* kAccessibilitySettingFailed =
    "The desktop did not turn on its accessibility setting. Try again.";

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

// ---- Setup page and poll ---------------------------------------------------

bool TandemryCoordinator::showSetup() {
  if (!presenter || !webView_.lock()) return false;
  presented_ = true;
  presenter->showComputerSetup(setup(), true);
  // Once shut down, the poll never starts again.
  if (!timer_ && !shutDown_) scheduleTick();
  if (presented_) requestStatus();
  return true;
}

void TandemryCoordinator::scheduleTick() {
  Alive alive = alive_.token();
  timer_ = Executor::current().schedule(kPollInterval, [this, alive] {
    if (!alive) return;
    timer_.reset();
    if (shutDown_) return;
    scheduleTick();
    tick();
  });
}

void TandemryCoordinator::tick() {
  if (!presented_) return;
  // A status still unanswered is not asked again: a silent runtime would
  // otherwise fill the client's queue within half a minute.
  if (statusOutstanding_) {
    if (clearOwed_ && !settling_) spawn(settleOwedClear(this, alive_.token()));
    return;
  }
  requestStatus();
}

void TandemryCoordinator::refresh() { requestStatus(); }

void TandemryCoordinator::requestStatus() {
  if (!presented_) return;
  statusOutstanding_ = true;
  // The revisions are taken at the call, not when the task begins: an
  // account change in between makes the result stale.
  spawn(statusRequest(this, alive_.token(), accountRevision_));
}

Task<void> TandemryCoordinator::statusRequest(TandemryCoordinator* self, Alive alive, Uuid revision) {
  Outcome<Json> reply = co_await outcomeOf(send(self, alive, std::string("status"), Json::object()));
  if (!alive) co_return;
  self->statusOutstanding_ = false;
  if (!(revision == self->accountRevision_)) co_return;
  if (reply.error) {
    self->statusError_ = reply.error;
  } else {
    self->status_ = std::move(*reply.value);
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
  spawn(connectTask(this, alive_.token(), generation));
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
  if (!alive || accepted) co_return;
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
  if (was.attemptID) spawn(cancelConnectRequest(this, alive_.token(), *was.attemptID));
  if (notifyPage && was.notifyPage) {
    if (auto webView = webView_.lock()) webView->evaluateJavaScript(kCancelHook);
  }
}

Task<void> TandemryCoordinator::cancelConnectRequest(TandemryCoordinator* self, Alive alive, std::string attemptID) {
  Json params = Json::object();
  params["attemptId"] = attemptID;
  co_await outcomeOf(send(self, alive, std::string("cancelConnect"), params));  // its failure changes nothing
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
  Uuid revision = accountRevision_;
  cancelAttempt(true);
  spawn(disconnectTask(this, alive_.token(), account, revision));
}

Task<void> TandemryCoordinator::disconnectTask(TandemryCoordinator* self, Alive alive, std::string accountID,
                                               Uuid revision) {
  auto same = [self, &alive, &accountID, &revision] {
    return alive && self->verified_ && self->accountID_ == accountID && self->accountRevision_ == revision;
  };
  if (!same()) co_return;
  Outcome<Json> reply = co_await outcomeOf(send(self, alive, std::string("disconnect"), Json::object()));
  if (!same()) co_return;
  if (reply.error) {
    self->notice_ = kDisconnectFailed;
  } else {
    self->notice_.reset();
    self->status_ = std::move(*reply.value);
  }
  self->present();
}

// The person's "Allow". Keyboard and mouse includes the desktop's
// accessibility setting where the session has one: this click is what turns
// it on, before the row's own request.
void TandemryCoordinator::requestPermission(const std::string& permission) {
  if (!verified_ || !ComputerServiceContract::permissions().count(permission)) return;
  if (permission == "accessibility" && accessibilitySetting_->on() == false) {
    spawn(accessibilitySettingTask(this, alive_.token(), accessibilitySetting_, accountID_));
    return;
  }
  askForPermission(permission);
}

Task<void> TandemryCoordinator::accessibilitySettingTask(
    TandemryCoordinator* self, Alive alive, std::shared_ptr<platform::session::AccessibilitySetting> setting,
    std::optional<std::string> account) {
  bool on = co_await setting->turnOn();
  if (!alive || !self->verified_ || self->accountID_ != account) co_return;
  if (!on) {
    self->notice_ = kAccessibilitySettingFailed;
    self->present();
    co_return;
  }
  self->askForPermission("accessibility");
}

void TandemryCoordinator::askForPermission(const std::string& permission) {
  if (auto* desktop = desktopPermissions(); desktop && desktop->value(permission)) {
    std::erase_if(desktopRequests_, [](const TaskHandle<void>& request) { return request.done(); });
    desktopRequests_.push_back(spawn(desktopPermissionTask(this, alive_.token(), *desktopPermissions_, permission)));
    return;
  }
  spawn(permissionTask(this, alive_.token(), permission, accountID_, attempt_.generation));
}

void TandemryCoordinator::carryOnDesktopPermissions() {
  if (!desktopPermissions()) return;
  desktopRequests_.push_back(spawn(carryOnTask(this, alive_.token(), *desktopPermissions_)));
}

Task<void> TandemryCoordinator::carryOnTask(TandemryCoordinator* self, Alive alive,
                                            std::shared_ptr<platform::session::DesktopPermissions> desktop) {
  bool changed = co_await desktop->carryOnAllowed();
  if (changed && alive && self->verified_) self->present();
}

void TandemryCoordinator::cancelDesktopRequests() {
  for (const auto& request : std::exchange(desktopRequests_, {})) request.cancel();
}

platform::session::DesktopPermissions* TandemryCoordinator::desktopPermissions() const {
  if (!desktopPermissions_) desktopPermissions_ = platform::desktop::makeDesktopPermissions();
  return desktopPermissions_->get();
}

Json TandemryCoordinator::withDesktopPermissions(Json status) const {
  if (!status.is_object()) return status;
  std::map<std::string, std::string> values;
  if (auto* desktop = desktopPermissions()) {
    for (const char* id : {"accessibility", "screen_recording"}) {
      if (auto value = desktop->value(id)) values[id] = std::move(*value);
    }
  }
  // A status without permissions gets the desktop's; a malformed one stays
  // as the service sent it.
  auto found = status.find("permissions");
  if (found == status.end()) {
    if (values.empty()) return status;
    found = status.emplace("permissions", Json::object()).first;
  }
  if (!found->is_object()) return status;
  for (auto& [id, value] : values) (*found)[id] = std::move(value);
  // Keyboard and mouse is allowed only while the desktop's accessibility
  // setting is on, where the session has one: without it browsers, Electron
  // and Qt apps on Wayland show no controls.
  auto row = found->find("accessibility");
  if (row != found->end() && *row == "granted" && accessibilitySetting_->on() == false) *row = "unknown";
  return status;
}

// The desktop asks the person itself; what it says is still to do becomes
// the page's notice, and the rows show the desktop's values at once.
Task<void> TandemryCoordinator::desktopPermissionTask(TandemryCoordinator* self, Alive alive,
                                                      std::shared_ptr<platform::session::DesktopPermissions> desktop,
                                                      std::string permission) {
  std::optional<std::string> note = co_await desktop->request(permission);
  if (!alive || !self->verified_) co_return;
  self->notice_ = std::move(note);
  self->present();
}

Task<void> TandemryCoordinator::permissionTask(TandemryCoordinator* self, Alive alive, std::string permission,
                                               std::optional<std::string> account, Uuid generation) {
  Json params = Json::object();
  params["permission"] = permission;
  Outcome<Json> reply = co_await outcomeOf(send(self, alive, std::string("requestPermission"), params));
  if (!alive || !self->verified_ || self->accountID_ != account || !(self->attempt_.generation == generation)) {
    co_return;
  }
  if (reply.error) {
    self->notice_ = kPermissionFailed;
  } else {
    self->permissionRequested(permission, *reply.value);
  }
  self->present();
}

void TandemryCoordinator::permissionRequested(const std::string& permission, const Json& status) {
  status_ = status.is_object() ? status : Json::object();
  notice_.reset();
  if ((permission == "accessibility" || permission == "screen_recording") && verified_ && accountID_) {
    // Read as the rows show it: on GNOME the desktop's value decides.
    auto permissions = stringMapAt(withDesktopPermissions(status_), "permissions");
    bool granted = permissions && permissions->count(permission) && permissions->at(permission) == "granted";
    if (!granted) showSetup();
  }
}

// On Linux no list of allowed apps takes a program added by hand: the
// permission is given in the desktop's own settings, where it has them.
void TandemryCoordinator::revealPermissionApp(const std::string& permission) {
  if (!verified_ || !accountID_) return;
  if (permission != "accessibility" && permission != "screen_recording") return;
  if (openPermissionSettings_(permission)) return;
  notice_ = kNoPermissionSettings;
  present();
}

void TandemryCoordinator::openBackgroundSettings() {
  platform::systemLogger("inc.orvanes.macos", "Tandemry")
      ->write(platform::LogLevel::Default,
              "there are no login-items settings to open: the connection's background item is never disabled");
}

// ---- Verification retry ----------------------------------------------------

std::optional<TaskHandle<void>> TandemryCoordinator::retryVerification() {
  auto statusError = TandemryError::from(statusError_);
  bool allowed = verificationUnavailable_ || (statusError && statusError->code() == "background_disabled");
  auto webView = webView_.lock();
  if (!allowed || !webView) return std::nullopt;
  disabledHelperSync_.reset();
  verified_ = false;
  verificationUnavailable_ = false;
  accountKnown_ = false;
  accountRevision_ = Uuid::random();
  Retry retry{verificationContextRevision_, revocationRevision_, verificationUserID_};
  present();
  return spawn(retryTask(this, alive_.token(), webView, std::move(retry)));
}

Task<void> TandemryCoordinator::retryTask(TandemryCoordinator* self, Alive alive,
                                          std::shared_ptr<platform::WebView> webView, Retry retry) {
  Outcome<bool> refresh = co_await outcomeOf(requestAccountRefresh(webView, self->verificationRetryTimeoutMS_));
  bool refreshed = refresh.value.value_or(false);  // a failed refresh is none
  if (refreshed || !alive) co_return;
  if (self->verificationContextRevision_ == retry.context && self->revocationRevision_ == retry.revocation &&
      !self->accountKnown_ && !self->verified_) {
    self->accountVerificationUnavailable(retry.userID, std::nullopt, false);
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

}  // namespace velmiro
