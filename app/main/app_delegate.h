// The application delegate: wires the app's parts together at launch and owns
// the main window.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/coordinator/tandemry_coordinator.h"
#include "app/main/app_installation.h"
#include "app/main/app_updater.h"
#include "app/onboarding/onboarding.h"
#include "app/session/web_session_observer.h"
#include "app/notifications/notifications.h"
#include "app/web/download_store.h"
#include "app/web/web_window.h"
#include "base/lifetime.h"
#include "base/task.h"
#include "base/url.h"
#include "platform/app/app.h"
#include "platform/log/log.h"
#include "platform/web/web.h"
#include "shared/mac_app_configuration.h"

namespace velmiro {

// The platform and the parts the delegate works with; tests hand in fakes.
struct AppEnvironment {
  platform::Application& application;
  platform::WebPlatform& web;
  std::function<MacAppConfiguration()> resolveConfiguration = [] { return MacAppConfiguration::resolve(); };
  // The bundle's "AppIcon.png" resource, when the bundle has one.
  std::optional<std::string> appIconPath;
  std::optional<std::string> bundleShortVersion;
  std::function<std::optional<AppInstallation::Restriction>()> currentRestriction = AppInstallation::currentRestriction;
  // NativeNotifications::shared in the app.
  std::shared_ptr<Notifications> notifications;
  // Where the failed push registration is written.
  std::shared_ptr<platform::Logger> pushLog;
  // The app's bundle folder, when it runs from one ("Show in File Manager" reveals it).
  std::optional<std::string> bundlePath;
  // None: the desktop's own onboarding (Onboarding::makeForDesktop).
  std::function<std::shared_ptr<OnboardingFlow>(TandemryCoordinator&, const Url&)> makeOnboarding;
  // The web session observer over the default persistent cookie store.
  std::function<std::shared_ptr<WebSessionObserver>(const Url&, std::shared_ptr<platform::HttpCookieStore>,
                                                    std::chrono::seconds, std::chrono::seconds)>
      makeSessionObserver = [](const Url& home, std::shared_ptr<platform::HttpCookieStore> store,
                               std::chrono::seconds refreshInterval, std::chrono::seconds requestTimeout) {
        return WebSessionObserver::make(home, std::move(store), refreshInterval, requestTimeout);
      };
  std::function<std::shared_ptr<Updater>()> makeUpdater = [] { return std::make_shared<AppUpdater>(); };
  // What the main window's desktop sign-in reaches.
  DesktopAuthCoordinator::Services desktopAuthServices = DesktopAuthCoordinator::defaultServices();
  // Every download of the app; DownloadStore::shared() in the app.
  std::shared_ptr<DownloadStore> downloads;
  // For tests of the built app only: the engine's mock camera and microphone.
  bool mockCaptureDevices = false;
};

class AppDelegate final : public platform::ApplicationDelegate {
 public:
  explicit AppDelegate(AppEnvironment environment);
  ~AppDelegate() override;

  void applicationDidFinishLaunching() override;
  // URLs: the desktop sign-in's callback first, then chat links; others are
  // ignored. Queued until start-up has finished, dropped while quitting.
  void applicationOpenURLs(const std::vector<std::string>& urls) override;
  // A web page URL that is a chat link opens like one.
  bool applicationContinueUserActivity(const platform::UserActivity& activity) override;
  void applicationReopen() override;
  bool applicationShouldHandleReopen(bool hasVisibleWindows);
  void applicationDidBecomeActive();
  void applicationDidRegisterForRemoteNotifications(const std::vector<unsigned char>& deviceToken) override;
  void applicationDidFailToRegisterForRemoteNotifications(const std::string& description) override;
  // Quitting: every request is answered later; the first runs the quit steps
  // and then lets the application end.
  platform::TerminateReply applicationShouldTerminate() override;
  void applicationWillTerminate() override;
  // Closing the main window never quits the app.
  static constexpr bool applicationShouldTerminateAfterLastWindowClosed() { return false; }

  // The current main window, made on demand; none while quitting or without a
  // configuration.
  WebWindow* mainWindow();
  void showMainWindow();

  // The "Sign In…" item of the application menu, which exists only where the
  // desktop sign-in does; it shows exactly while the session is signed out.
  struct SignInMenuItem {
    bool hidden = true;
  };

  // Menus. The application actions of the items that target this object.
  static const std::vector<std::string>& delegateActions();
  // Builds the menu bar and registers the actions of its items.
  void installMenus();
  // The delegate's items are enabled exactly until quitting begins.
  bool validateMenuItem(const std::string& action) const;
  void validateMenuItems();
  // The application menu opens.
  void menuNeedsUpdate();
  // The web view the View commands act on: the active window's, else the main
  // window's; none without a main window.
  platform::WebView* activeWebView() const;
  static constexpr double kZoomStep = 0.1;
  static constexpr double kMinZoom = 0.5;
  static constexpr double kMaxZoom = 2.0;

  // The delegate's actions.
  void settings();
  void signIn();
  void tandemry();
  void newChat();
  void reload();
  void goBack();
  void goForward();
  void actualSize();
  void zoomIn();
  void zoomOut();

  // Fields, as the rest of the app reads them.
  const std::unique_ptr<WebWindow>& controller() const { return controller_; }
  const std::optional<MacAppConfiguration>& configuration() const { return configuration_; }
  const std::shared_ptr<OnboardingFlow>& onboarding() const { return onboarding_; }
  TandemryCoordinator& computer() { return *computer_; }
  bool terminating = false;
  const std::shared_ptr<WebSessionObserver>& webSession() const { return webSession_; }
  const std::optional<SignInMenuItem>& signInMenuItem() const { return signInMenuItem_; }
  const std::shared_ptr<Updater>& appUpdater() const { return appUpdater_; }
  bool isReadyToOpenURLs() const { return isReadyToOpenURLs_; }
  const std::vector<std::string>& pendingOpenURLs() const { return pendingOpenURLs_; }

 private:
  void start();
  void handleOpenURLs(const std::vector<std::string>& urls);
  void addDelegateAction(const std::string& name, void (AppDelegate::*action)());
  void sessionChanged(WebSessionObserver::State state);
  static Task<void> welcomeThenShow(AppDelegate* self, std::shared_ptr<OnboardingFlow> onboarding,
                                    std::shared_ptr<platform::WebView> view);
  static Task<std::vector<platform::HttpCookie>> sessionCookies(std::shared_ptr<platform::WebView> view);
  static Task<void> finishTermination(LifetimeGuard::Token delegate, AppDelegate* self);
  static Task<void> revoke(LifetimeGuard::Token delegate, AppDelegate* self, Uuid revision);

  AppEnvironment env_;
  std::unique_ptr<WebWindow> controller_;
  std::optional<MacAppConfiguration> configuration_;
  std::shared_ptr<OnboardingFlow> onboarding_;
  std::unique_ptr<TandemryCoordinator> computer_;
  std::shared_ptr<Updater> appUpdater_;
  std::shared_ptr<WebSessionObserver> webSession_;
  std::optional<SignInMenuItem> signInMenuItem_;
  bool isReadyToOpenURLs_ = false;
  std::vector<std::string> pendingOpenURLs_;
  // Closures handed out do nothing once the delegate is going (the destructor
  // invalidates it first).
  LifetimeGuard guard_;
};

// The entry of the Velmiro program (app/main/main.cpp calls it): creates the
// application object with its AppDelegate and runs the main loop. The name is
// the one the system's other parts know the entry by; on Linux it is the
// GTK application's entry, nothing of a Mac.
struct OrvanesMacMain {
  static int main(int argc, char** argv);
};

}  // namespace velmiro
