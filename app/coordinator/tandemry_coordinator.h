// The desktop app's one owner of the computer connection's state: the account
// the connection was told about (and whether it is verified), the runtime's last
// status, the connect attempt, the user notices, and the setup page, sheets and
// folder panel that are open. From these it computes the ComputerSetup that the
// onboarding shows.
//
// Driven from three sides: the onboarding and the app menu (user operations),
// the page bridge (account updates, connect attempts, page operations) and its
// own 2-second status poll while the setup is shown. Main executor only; every
// asynchronous step captures a revision before it suspends and drops its result
// when the revision changed.
//
// Two faults of the plain design are mended here: the poll never sends a
// "status" while its previous one is unanswered (a silent runtime would fill
// the client's queue), and an account clear that failed stays owed and is sent
// again before the next request and at every tick until it succeeds. Requests
// wait while an owed clear is being sent, and the revocation for a proof is
// read after it, so that a clear of an earlier sign-out never undoes a newer
// account.
//
// It is the page bridge's TandemryBridgeComputer. Its members are defined in
// three files: tandemry_coordinator.cpp (construction, the setup rules, the
// account state, the requests and the bridge's roster and verification
// reads), tandemry_coordinator_setup.cpp (the setup page and its poll, connect
// attempts, disconnect, permissions, the verification retry) and
// tandemry_coordinator_consent.cpp (the consent sheets and the working folder).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/connection/computer_roster_observer.h"
#include "app/connection/tandemry_client.h"
#include "app/coordinator/computer_setup.h"
#include "app/coordinator/tandemry_attempt_state.h"
#include "app/coordinator/tandemry_bridge_computer.h"
#include "base/executor.h"
#include "base/json.h"
#include "base/lifetime.h"
#include "base/task.h"
#include "base/uuid.h"
#include "platform/app/app.h"
#include "platform/defaults/user_defaults.h"
#include "platform/session/accessibility_setting.h"
#include "platform/session/desktop_permissions.h"
#include "platform/web/web.h"

namespace velmiro {

class TandemryCoordinator final : public TandemryBridgeComputer {
 public:
  // Gives the chosen folder's path, or none; asked instead of the folder panel.
  using WorkspaceSelection = std::function<Task<std::optional<std::string>>()>;
  using ClearHelperAccount = std::function<Task<void>()>;
  using Request = std::function<Task<Json>(std::string operation, Json params)>;

  static constexpr auto kPollInterval = std::chrono::seconds(2);
  static constexpr auto kWorkspaceVerificationWait = std::chrono::seconds(30);

  // What the coordinator works with; the system's where left empty.
  struct Environment {
    // Requests to the runtime and the client's shutdown (a TandemryClient's by default).
    Request request;
    std::function<Task<void>()> shutdownClient;
    platform::UserDefaults* defaults = nullptr;
    // Opens the desktop's own settings where a permission row's permission is
    // given ("accessibility", "screen_recording"); false when this desktop
    // has none or they could not be opened.
    std::function<bool(const std::string& permission)> openPermissionSettings;
    // The app's own bundle (revealing the permission apps); the running one's by default.
    std::optional<std::filesystem::path> appBundle;
    // The permission rows this desktop answers itself; the session's by
    // default (GNOME's on GNOME, none elsewhere).
    std::shared_ptr<platform::session::DesktopPermissions> desktopPermissions;
    // The desktop's accessibility setting, which "Keyboard and mouse"
    // includes; the session's accessibility bus's by default.
    std::shared_ptr<platform::session::AccessibilitySetting> accessibilitySetting;
  };

  explicit TandemryCoordinator(std::optional<WorkspaceSelection> workspaceSelection = std::nullopt,
                               std::optional<ClearHelperAccount> clearHelperAccount = std::nullopt,
                               int verificationRetryTimeoutMS = 30000);
  TandemryCoordinator(std::optional<WorkspaceSelection> workspaceSelection,
                      std::optional<ClearHelperAccount> clearHelperAccount, int verificationRetryTimeoutMS,
                      Environment environment);
  ~TandemryCoordinator() override;
  TandemryCoordinator(const TandemryCoordinator&) = delete;
  TandemryCoordinator& operator=(const TandemryCoordinator&) = delete;

  // The onboarding object; the app delegate owns it for the app's life.
  ComputerSetupPresenter* presenter = nullptr;

  // The main window's view and window, both held weakly; replaces what an
  // earlier window attached.
  void attach(const std::shared_ptr<platform::WebView>& webView, const std::shared_ptr<platform::Window>& window);

  ComputerSetup setup() const;
  bool canRequestPermission() const override { return verified_ && accountID_.has_value(); }

  // Account updates (the page bridge, the sign-out guard).
  void accountUpdated(const Json& account, const Json& status, std::optional<std::string> expectedUserID = std::nullopt,
                      bool verificationPending = false) override;
  bool verificationPending(std::optional<std::string> userID, std::optional<std::string> ownerID = std::nullopt,
                           bool retainHelperSync = false) override;
  void accountVerificationUnavailable(std::optional<std::string> expectedUserID,
                                      std::optional<std::string> backgroundDisabled = std::nullopt,
                                      bool retainHelperSync = false) override;
  void accountUpdateFailed(std::optional<std::string> expectedUserID,
                           std::optional<std::string> backgroundDisabled = std::nullopt) override;
  void documentInvalidated() override;
  Task<void> revokeAccount(Uuid ifRevision) override;

  // The setup page and the user's operations.
  bool showSetup() override;
  void refresh();
  void closeSetup();
  void connect();
  void cancelConnect();
  void cancelAttempt(bool notifyPage);
  bool ownsAttempt(const std::optional<std::string>& attemptID) const override;
  void began(std::string attemptID) override;
  void completed(const Json& status) override;
  void cancelled(const std::string& attemptID, const Json& status) override;
  void disconnect();
  void requestPermission(const std::string& permission);
  // At the app's start: what the person allowed on this desktop before and
  // the desktop could act on only now (GNOME's extension after a new login).
  void carryOnDesktopPermissions();
  void permissionRequested(const std::string& permission, const Json& status) override;
  // The one place where the desktop's rows replace the service's: the setup's
  // rows and every status the page bridge answers come through it.
  Json withDesktopPermissions(Json status) const override;
  void revealPermissionApp(const std::string& permission);
  // Linux has no login-items settings page, and the connection never reports
  // its background item disabled, so the setup never offers this: it logs.
  void openBackgroundSettings();
  std::optional<TaskHandle<void>> retryVerification();
  Task<void> shutdown();

  // Consent sheets and the working folder (the page bridge).
  Task<bool> authorizeConnect(std::string expectedUserID) override;
  // {"path", "name"} of the chosen folder, symbolic links resolved; none when
  // the user chose none.
  Task<std::optional<Json>> selectWorkspace(std::string expectedUserID) override;
  bool canReturnWorkspaceSelection(const std::string& expectedUserID, const Uuid& revision) const override;
  void verifyPersonalAccount(const std::string& expectedUserID) const override;
  Task<bool> authorizePersonalLogin(std::string expectedUserID, std::string agent) override;

  // Every request to the runtime goes through here: an owed account clear is
  // sent first, and a request that comes while one is being sent waits for it.
  Task<Json> request(std::string operation, Json params = Json::object()) override;
  // The revocation the client recorded last (the client's, also when the
  // environment gives the requests), read once an owed clear has settled.
  Task<std::string> readRevocation() override;

  // The roster observer and the account verification, for the page bridge.
  Task<void> settleRoster() override { return roster_.settle(); }
  void stopRoster() override { roster_.stop(); }
  void beginRosterWrite() override { roster_.beginWrite(); }
  void endRosterWrite() override { roster_.endWrite(); }
  void watchRoster(const Proof& proof, const WebOrigin& origin, std::shared_ptr<platform::HttpCookieStore> store,
                   Sync sync, Switched switched, Revoke revoke) override;
  Task<bool> hasAccountJar(std::shared_ptr<platform::HttpCookieStore> store, const WebOrigin& origin) override;
  Task<Proof> verify(std::string userID, std::string token, WebOrigin origin,
                     std::shared_ptr<platform::HttpCookieStore> store, std::function<bool()> isCurrent) override;
  bool isTransient(std::exception_ptr error) const override;

  Uuid accountRevision() const override { return accountRevision_; }
  Uuid revocationRevision() const override { return revocationRevision_; }
  Uuid workspaceRevision() const override { return workspaceRevision_; }
  const Uuid& verificationContextRevision() const { return verificationContextRevision_; }
  int verificationRetryTimeoutMS() const { return verificationRetryTimeoutMS_; }
  std::shared_ptr<platform::WebView> attachedWebView() const { return webView_.lock(); }
  bool presented() const { return presented_; }
  const Json& status() const { return status_; }
  const TandemryAttemptState& attempt() const { return attempt_; }
  bool clearOwed() const { return clearOwed_; }
  bool settlingClear() const { return settling_ != nullptr; }
  bool statusOutstanding() const { return statusOutstanding_; }

  // The page hooks, exactly as the web app's page expects them.
  static const char* const kConnectHook;
  static const char* const kRefreshHook;
  static const char* const kCancelHook;

 private:
  using Alive = LifetimeGuard::Token;
  struct Waiter {
    Uuid id;
    Resumer<bool> resume;
  };

  void present();
  TandemryClient& ensureClient();
  // Ends what the page or the user started for the account: the folder panel
  // and its verification wait, the personal sign-in sheet (with LoginSheet::End),
  // the native consent and the connect attempt (telling the page when asked).
  enum class LoginSheet { Keep, End };
  void abandonPendingWork(LoginSheet sheet, bool notifyPage);
  void endPersonalLoginSheet();
  void updateVerificationContext(std::optional<std::string> userID, std::optional<std::string> ownerID);
  void finishWorkspaceVerification(bool verified);
  void cancelWorkspacePanel();
  bool verifiedFor(const std::string& e) const { return verified_ && accountID_ && *accountID_ == e; }
  bool matches(const std::string& e) const { return accountID_ && *accountID_ == e; }
  bool flag(const std::string& userID) const;
  void setFlag(const std::string& userID);
  void scheduleTick();
  void tick();
  void requestStatus();
  Task<void> waitForWorkspaceVerification(std::string expectedUserID, Uuid revision);
  // The folder choice itself; selectWorkspace() marks it as running around it.
  Task<std::optional<Json>> chooseWorkspace(std::string expectedUserID, Uuid revision);

  static Task<Json> send(TandemryCoordinator* self, Alive alive, std::string operation, Json params);
  static Task<void> settleOwedClear(TandemryCoordinator* self, Alive alive);
  static Task<void> statusRequest(TandemryCoordinator* self, Alive alive, Uuid revision);
  static Task<void> cancelConnectRequest(TandemryCoordinator* self, Alive alive, std::string attemptID);
  static Task<void> connectTask(TandemryCoordinator* self, Alive alive, Uuid generation);
  static Task<void> disconnectTask(TandemryCoordinator* self, Alive alive, std::string accountID, Uuid revision);
  static Task<void> carryOnTask(TandemryCoordinator* self, Alive alive,
                                std::shared_ptr<platform::session::DesktopPermissions> desktop);
  static Task<void> desktopPermissionTask(TandemryCoordinator* self, Alive alive,
                                          std::shared_ptr<platform::session::DesktopPermissions> desktop,
                                          std::string permission);
  platform::session::DesktopPermissions* desktopPermissions() const;
  void askForPermission(const std::string& permission);
  static Task<void> accessibilitySettingTask(TandemryCoordinator* self, Alive alive,
                                             std::shared_ptr<platform::session::AccessibilitySetting> setting,
                                             std::optional<std::string> account);
  static Task<void> permissionTask(TandemryCoordinator* self, Alive alive, std::string permission,
                                   std::optional<std::string> account, Uuid generation);
  // What a verification retry captured when it was asked for.
  struct Retry {
    Uuid context;
    Uuid revocation;
    std::optional<std::string> userID;
  };
  static Task<void> retryTask(TandemryCoordinator* self, Alive alive, std::shared_ptr<platform::WebView> webView,
                              Retry retry);
  static Task<bool> requestAccountRefresh(std::shared_ptr<platform::WebView> webView, int timeoutMS);
  static Task<void> defaultClear(TandemryCoordinator* self, Alive alive);
  static Task<platform::ScriptResult> callHook(std::shared_ptr<platform::WebView> webView, std::string body);
  static Task<int> showSheet(std::shared_ptr<platform::Window> window, platform::Alert alert);
  static Task<std::optional<std::string>> showFolderPanel(std::shared_ptr<platform::Window> window);

  std::unique_ptr<TandemryClient> client_;
  Request request_;
  std::function<Task<void>()> shutdownClient_;
  platform::UserDefaults* defaults_;
  std::function<bool(const std::string&)> openPermissionSettings_;
  std::optional<std::filesystem::path> appBundle_;
  // Found at the first use: the session is asked what it is only then.
  mutable std::optional<std::shared_ptr<platform::session::DesktopPermissions>> desktopPermissions_;
  std::shared_ptr<platform::session::AccessibilitySetting> accessibilitySetting_;
  // The desktop's requests still waiting for the person; the shutdown ends them.
  std::vector<TaskHandle<void>> desktopRequests_;
  void cancelDesktopRequests();
  ComputerRosterObserver roster_;
  ClearHelperAccount clearHelperAccount_;
  std::weak_ptr<platform::WebView> webView_;
  std::weak_ptr<platform::Window> parentWindow_;
  std::optional<std::string> accountID_;
  bool accountObserved_ = false;
  bool accountKnown_ = false;
  bool verified_ = false;
  bool verificationUnavailable_ = false;
  std::optional<std::string> disabledHelperSync_;
  std::optional<std::string> verificationUserID_;
  std::optional<std::string> verificationOwner_;
  Uuid verificationContextRevision_ = Uuid::random();
  Uuid accountRevision_ = Uuid::random();
  Uuid revocationRevision_ = Uuid::random();
  TandemryAttemptState attempt_;
  std::optional<std::string> nativeConsentAccount_;
  bool presented_ = false;
  Json status_ = Json::object();
  std::exception_ptr statusError_;
  std::optional<std::string> connectionError_;
  std::optional<std::string> notice_;
  std::optional<TimerId> timer_;
  bool workspacePanel_ = false;
  std::optional<WorkspaceSelection> workspaceSelection_;
  int verificationRetryTimeoutMS_;
  bool selectingWorkspace_ = false;
  Uuid workspaceRevision_ = Uuid::random();
  std::optional<Waiter> workspaceVerificationWaiter_;
  bool personalLoginPanel_ = false;
  bool statusOutstanding_ = false;
  bool clearOwed_ = false;
  // While a clear settles: who waits for its end.
  std::shared_ptr<std::vector<Resumer<void>>> settling_;
  bool shutDown_ = false;
  // Last: tasks and timers that outlive the coordinator touch nothing of it.
  LifetimeGuard alive_;
};

}  // namespace velmiro
