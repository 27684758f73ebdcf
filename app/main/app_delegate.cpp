#include "app/main/app_delegate.h"

#include <utility>

#include <velmiro/build_settings.h>

namespace velmiro {

AppDelegate::AppDelegate(AppEnvironment environment)
    : env_(std::move(environment)),
      computer_(std::make_unique<TandemryCoordinator>(std::nullopt, std::nullopt, 30000)),
      appUpdater_(env_.makeUpdater()) {
  if (!env_.downloads) env_.downloads = DownloadStore::shared();
}

platform::TerminateReply AppDelegate::applicationShouldTerminate() {
  // The first request's reply ends the app; later ones change nothing.
  if (terminating) return platform::TerminateReply::terminateLater;
  terminating = true;
  if (webSession_) webSession_->stop();
  spawn(finishTermination(std::make_shared<std::weak_ptr<bool>>(alive_), this));
  return platform::TerminateReply::terminateLater;
}

Task<void> AppDelegate::finishTermination(std::shared_ptr<std::weak_ptr<bool>> alive, AppDelegate* self) {
  if (alive->expired()) co_return;
  if (self->controller_) co_await self->controller_->prepareForTermination();
  if (alive->expired()) co_return;
  co_await self->computer_->shutdown();
  if (alive->expired()) co_return;
  self->env_.application.replyToApplicationShouldTerminate(true);
}

void AppDelegate::applicationWillTerminate() {
  if (controller_) controller_->stopMedia();
  env_.downloads->cancelAll();
}

AppDelegate::~AppDelegate() {
  alive_.reset();
  if (webSession_) webSession_->stop();
  // The window's sign-in presents through the onboarding: the window goes first.
  controller_.reset();
}

void AppDelegate::applicationDidFinishLaunching() {
  std::weak_ptr<bool> weak = alive_;
  // 1. The icon; a missing or unreadable one is skipped.
  if (env_.appIconPath) env_.application.setApplicationIconImage(*env_.appIconPath);

  // 2. The configuration; without it the app says why and quits.
  try {
    configuration_ = env_.resolveConfiguration();
  } catch (const std::exception& e) {
    env_.application.runModal(platform::Alert{e.what(), "", {}});
    env_.application.terminate();
    return;
  }
  const MacAppConfiguration& configuration = *configuration_;

  // 3. Notifications.
  Notifications& notifications = *env_.notifications;
  notifications.start(configuration.origin());
  notifications.setHome(configuration.home());
  notifications.publish = [this, weak](const std::string& script) {
    if (weak.expired() || !controller_) return;
    controller_->webView().evaluateJavaScript(script);
  };
  notifications.open = [this, weak](const std::optional<Url>& url) {
    if (weak.expired()) return;
    showMainWindow();
    if (url && controller_) controller_->open(*url);
  };
  notifications.click = [this, weak](const std::string& identifier) {
    if (weak.expired()) return;
    showMainWindow();
    if (!controller_) return;
    controller_->webView().evaluateJavaScript(
        "window.__orvanesNotificationClick && window.__orvanesNotificationClick('" + identifier + "')");
  };

  // 4. Onboarding, which presents the computer setup.
  onboarding_ = env_.makeOnboarding ? env_.makeOnboarding(*computer_, configuration.home())
                                    : Onboarding::makeForDesktop(*computer_, configuration.home(), env_.application,
                                                                 env_.appIconPath, env_.bundlePath);
  onboarding_->revealApp = [this, weak] {
    if (!weak.expired()) showMainWindow();
  };
  onboarding_->openWebSignIn = [this, weak] {
    if (weak.expired()) return;
    showMainWindow();
    if (!controller_ || !configuration_) return;
    auto login = configuration_->home();
    auto c = login.components();
    if (c.percentEncodedPath.empty() || c.percentEncodedPath.back() != '/') c.percentEncodedPath += '/';
    c.percentEncodedPath += "login";
    if (auto url = Url::fromComponents(c)) controller_->open(*url);
  };
  computer_->presenter = onboarding_.get();

  // 5. Menus.
  buildMenus();

  // 6. The session observer, only where the desktop sign-in exists.
  if (signInMenuItem_) {
    webSession_ = env_.makeSessionObserver(configuration.home(), env_.web.defaultHttpCookieStore(),
                                           std::chrono::seconds(15), std::chrono::seconds(8));
    webSession_->onChange = [this, weak](WebSessionObserver::State state) {
      if (!weak.expired()) sessionChanged(state);
    };
    webSession_->signOutGuard = [this, weak] { return weak.expired() ? Uuid::random() : computer_->accountRevision(); };
    webSession_->onConfirmedSignOut = [this, weak](Uuid revision) {
      if (weak.expired()) return;
      spawn(revoke(std::make_shared<std::weak_ptr<bool>>(weak), this, revision));
    };
    webSession_->start();
  }

  // 7. The install location.
  if (!env_.currentRestriction()) {
    start();
    return;
  }
  onboarding_->offerInstallation([this, weak](bool continueHere) {
    if (weak.expired()) return;
    if (!continueHere) {
      env_.application.requestTermination();
      return;
    }
    start();
  });
}

void AppDelegate::applicationDidFailToRegisterForRemoteNotifications(const std::string& description) {
  if (!env_.pushLog) env_.pushLog = platform::systemLogger(build_settings::kAppIdentifier, "Notifications");
  env_.pushLog->write(platform::LogLevel::Default, "Quorvel: push registration unavailable: " + description);
}

Task<void> AppDelegate::revoke(std::shared_ptr<std::weak_ptr<bool>> alive, AppDelegate* self, Uuid revision) {
  if (alive->expired()) co_return;
  co_await self->computer_->revokeAccount(revision);
}

void AppDelegate::buildMenus() {
  // The menu bar itself is built with the menus' own work; the launch decides on
  // the "Sign In…" item.
  if (DesktopAuthPolicy::make(*configuration_)) signInMenuItem_ = SignInMenuItem{};
}

void AppDelegate::sessionChanged(WebSessionObserver::State state) {
  if (signInMenuItem_) signInMenuItem_->hidden = state != WebSessionObserver::State::signedOut;
  if (state == WebSessionObserver::State::signedIn) {
    env_.notifications->requestAuthorizationIfNeeded();
    env_.notifications->registerForPushIfNeeded();
  }
}

void AppDelegate::start() {
  if (!onboarding_) return;
  WebWindow* window = mainWindow();
  if (!window) return;
  isReadyToOpenURLs_ = true;
  auto urls = std::exchange(pendingOpenURLs_, {});
  if (!urls.empty()) handleOpenURLs(urls);
  appUpdater_->start();
  spawn(welcomeThenShow(this, onboarding_, window->webViewHandle()));
}

Task<void> AppDelegate::welcomeThenShow(AppDelegate* self, std::shared_ptr<OnboardingFlow> onboarding,
                                        std::shared_ptr<platform::WebView> view) {
  CookieReader cookies = [view] { return sessionCookies(view); };
  bool shown = co_await onboarding->welcomeIfNeeded(cookies);
  if (!shown) self->showMainWindow();
}

Task<std::vector<platform::HttpCookie>> AppDelegate::sessionCookies(std::shared_ptr<platform::WebView> view) {
  auto store = view ? view->httpCookieStore() : nullptr;
  if (!store) co_return std::vector<platform::HttpCookie>{};
  auto cookies = co_await store->allCookies();
  co_return cookies;
}

WebWindow* AppDelegate::mainWindow() {
  if (terminating) return nullptr;
  if (!configuration_ || !onboarding_) return nullptr;
  if (controller_ && !controller_->isClosed()) return controller_.get();
  if (controller_) {
    controller_->stopMedia();
    controller_.reset();
  }
  WebWindowEnvironment windowEnv{env_.application, env_.web, *env_.notifications, env_.bundleShortVersion,
                                 env_.desktopAuthServices, env_.downloads};
  controller_ = std::make_unique<WebWindow>(*configuration_, *computer_, *onboarding_, windowEnv);
  std::weak_ptr<bool> weak = alive_;
  controller_->onNavigationCommit = [this, weak] {
    if (!weak.expired() && webSession_) webSession_->refresh();
  };
  return controller_.get();
}

void AppDelegate::showMainWindow() {
  WebWindow* window = mainWindow();
  if (!window) return;
  window->showWindow();
  window->window()->makeKeyAndOrderFront();
  env_.application.activate(true);
}

void AppDelegate::applicationOpenURLs(const std::vector<std::string>& urls) {
  if (terminating) return;  // a quitting app takes no more URLs
  if (!isReadyToOpenURLs_) {
    pendingOpenURLs_.insert(pendingOpenURLs_.end(), urls.begin(), urls.end());
    return;
  }
  handleOpenURLs(urls);
}

void AppDelegate::handleOpenURLs(const std::vector<std::string>& urls) {
  // Every URL is offered to the main window's desktop sign-in first. Until
  // links and deep links have their own handling, a URL of the app's own origin
  // opens in the main window; others are left alone.
  for (const auto& text : urls) {
    auto url = Url::parse(text);
    if (!url) continue;
    if (controller_ && !controller_->isClosed() && controller_->receiveDesktopAuthCallback(*url)) continue;
    if (!configuration_ || !configuration_->origin().matches(url)) continue;
    if (WebWindow* window = mainWindow()) window->open(*url);
  }
}

void AppDelegate::applicationReopen() { showMainWindow(); }

}  // namespace velmiro
