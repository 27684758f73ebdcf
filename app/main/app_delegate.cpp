#include "app/main/app_delegate.h"

#include <algorithm>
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
  validateMenuItems();
  if (webSession_) webSession_->stop();
  spawn(finishTermination(guard_.token(), this));
  return platform::TerminateReply::terminateLater;
}

Task<void> AppDelegate::finishTermination(LifetimeGuard::Token delegate, AppDelegate* self) {
  if (!delegate.alive()) co_return;
  if (self->controller_) co_await self->controller_->prepareForTermination();
  if (!delegate.alive()) co_return;
  co_await self->computer_->shutdown();
  if (!delegate.alive()) co_return;
  self->env_.application.replyToApplicationShouldTerminate(true);
}

void AppDelegate::applicationWillTerminate() {
  if (controller_) controller_->stopMedia();
  env_.downloads->cancelAll();
}

AppDelegate::~AppDelegate() {
  guard_.invalidate();
  if (webSession_) webSession_->stop();
  // The window's sign-in presents through the onboarding: the window goes first.
  controller_.reset();
}

void AppDelegate::applicationDidFinishLaunching() {
  LifetimeGuard::Token weak = guard_.token();
  // The icon; a missing or unreadable one is skipped.
  if (env_.appIconPath) env_.application.setApplicationIconImage(*env_.appIconPath);

  // The configuration; without it the app says why and quits.
  try {
    configuration_ = env_.resolveConfiguration();
  } catch (const std::exception& e) {
    env_.application.runModal(platform::Alert{e.what(), "", {}});
    env_.application.terminate();
    return;
  }
  const MacAppConfiguration& configuration = *configuration_;

  // Notifications.
  Notifications& notifications = *env_.notifications;
  notifications.start(configuration.origin());
  notifications.setHome(configuration.home());
  notifications.publish = [this, weak](const std::string& script) {
    if (!weak.alive() || !controller_) return;
    controller_->webView().evaluateJavaScript(script);
  };
  notifications.open = [this, weak](const std::optional<Url>& url) {
    if (!weak.alive()) return;
    showMainWindow();
    if (url && controller_) controller_->open(*url);
  };
  notifications.click = [this, weak](const std::string& identifier) {
    if (!weak.alive()) return;
    showMainWindow();
    if (!controller_) return;
    controller_->webView().evaluateJavaScript(
        "window.__orvanesNotificationClick && window.__orvanesNotificationClick('" + identifier + "')");
  };

  // Onboarding, which presents the computer setup.
  onboarding_ = env_.makeOnboarding ? env_.makeOnboarding(*computer_, configuration.home())
                                    : Onboarding::makeForDesktop(*computer_, configuration.home(), env_.application,
                                                                 env_.appIconPath, env_.bundlePath);
  onboarding_->revealApp = [this, weak] {
    if (weak.alive()) showMainWindow();
  };
  onboarding_->openWebSignIn = [this, weak] {
    if (!weak.alive()) return;
    showMainWindow();
    if (!controller_ || !configuration_) return;
    auto login = configuration_->home();
    auto c = login.components();
    if (c.percentEncodedPath.empty() || c.percentEncodedPath.back() != '/') c.percentEncodedPath += '/';
    c.percentEncodedPath += "login";
    if (auto url = Url::fromComponents(c)) controller_->open(*url);
  };
  computer_->presenter = onboarding_.get();
  computer_->carryOnDesktopPermissions();

  // Menus.
  installMenus();
  env_.application.addDidBecomeActiveObserver([this, weak] {
    if (weak.alive()) applicationDidBecomeActive();
  });

  // The session observer, only where the desktop sign-in exists.
  if (signInMenuItem_) {
    webSession_ = env_.makeSessionObserver(configuration.home(), env_.web.defaultHttpCookieStore(),
                                           std::chrono::seconds(15), std::chrono::seconds(8));
    webSession_->onChange = [this, weak](WebSessionObserver::State state) {
      if (weak.alive()) sessionChanged(state);
    };
    webSession_->signOutGuard = [this, weak] { return !weak.alive() ? Uuid::random() : computer_->accountRevision(); };
    webSession_->onConfirmedSignOut = [this, weak](Uuid revision) {
      if (!weak.alive()) return;
      spawn(revoke(weak, this, revision));
    };
    webSession_->start();
  }

  // The install location.
  if (!env_.currentRestriction()) {
    start();
    return;
  }
  onboarding_->offerInstallation([this, weak](bool continueHere) {
    if (!weak.alive()) return;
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

Task<void> AppDelegate::revoke(LifetimeGuard::Token delegate, AppDelegate* self, Uuid revision) {
  if (!delegate.alive()) co_return;
  co_await self->computer_->revokeAccount(revision);
}

namespace {

using platform::Menu;
using platform::MenuBar;
using platform::MenuItem;
using platform::MenuSection;
using platform::StandardCommand;

constexpr const char* kApplicationMenuOpen = "applicationMenuOpen";

}  // namespace

const std::vector<std::string>& AppDelegate::delegateActions() {
  static const std::vector<std::string> actions = {"settings", "signIn",  "tandemry",   "newChat", "reload",
                                                   "goBack",   "goForward", "actualSize", "zoomIn",  "zoomOut"};
  return actions;
}

void AppDelegate::addDelegateAction(const std::string& name, void (AppDelegate::*action)()) {
  LifetimeGuard::Token weak = guard_.token();
  env_.application.addAction(name, [this, weak, name, action] {
    // A key can still reach an action the menu shows disabled.
    if (!weak.alive() || !validateMenuItem(name)) return;
    (this->*action)();
  });
}

void AppDelegate::installMenus() {
  platform::Application& app = env_.application;
  if (DesktopAuthPolicy::make(*configuration_)) signInMenuItem_ = SignInMenuItem{};

  MenuSection account{{{"Computer connection\u2026", "tandemry", "", false}}};
  if (signInMenuItem_) account.items.insert(account.items.begin(), MenuItem{"Sign In\u2026", "signIn", "", true});
  Menu application{"Velmiro",
                   {{{{"About Velmiro", "about", ""}}},
                    {{{"Settings\u2026", "settings", "<Primary>comma"},
                      // The update framework's controller owns this action; without one it does not exist.
                      {"Check for Updates\u2026", "checkForUpdates", ""}}},
                    account,
                    {{{"Hide Velmiro", "hide", "<Primary>h"},
                      // An X11 window manager cannot hide other applications: these actions do not exist.
                      {"Hide Others", "hideOtherApplications", "<Primary><Alt>h"},
                      {"Show All", "unhideAllApplications", ""}}},
                    {{{"Quit Velmiro", "quit", "<Primary>q"}}}},
                   kApplicationMenuOpen};
  Menu file{"File", {{{{"New chat", "newChat", "<Primary>n"}, {"Close Window", "closeWindow", "<Primary>w"}}}},
            "fileMenuOpen"};
  Menu edit{"Edit",
            {{{{"Undo", "undo", "<Primary>z"}, {"Redo", "redo", "<Primary><Shift>z"}}},
             {{{"Cut", "cut", "<Primary>x"},
               {"Copy", "copy", "<Primary>c"},
               {"Paste", "paste", "<Primary>v"},
               {"Select All", "selectAll", "<Primary>a"}}}},
            "editMenuOpen"};
  Menu view{"View",
            {{{{"Reload", "reload", "<Primary>r"},
               {"Back", "goBack", "<Primary>bracketleft"},
               {"Forward", "goForward", "<Primary>bracketright"}}},
             {{{"Actual Size", "actualSize", "<Primary>0"},
               {"Zoom In", "zoomIn", "<Primary>plus"},
               {"Zoom Out", "zoomOut", "<Primary>minus"}}}},
            "viewMenuOpen"};
  MenuSection windows;
  windows.windowList = true;
  Menu window{"Window", {{{{"Minimize", "minimize", "<Primary>m"}, {"Zoom", "zoom", ""}}}, windows}, "windowMenuOpen"};

  addDelegateAction("settings", &AppDelegate::settings);
  if (signInMenuItem_) addDelegateAction("signIn", &AppDelegate::signIn);
  addDelegateAction("tandemry", &AppDelegate::tandemry);
  addDelegateAction("newChat", &AppDelegate::newChat);
  addDelegateAction("reload", &AppDelegate::reload);
  addDelegateAction("goBack", &AppDelegate::goBack);
  addDelegateAction("goForward", &AppDelegate::goForward);
  addDelegateAction("actualSize", &AppDelegate::actualSize);
  addDelegateAction("zoomIn", &AppDelegate::zoomIn);
  addDelegateAction("zoomOut", &AppDelegate::zoomOut);

  LifetimeGuard::Token weak = guard_.token();
  std::optional<std::string> version = env_.bundleShortVersion;
  app.addAction("about", [&app, version] { app.showAboutPanel("Velmiro", version); });
  if (appUpdater_ && appUpdater_->canCheckForUpdates()) {
    std::shared_ptr<Updater> updater = appUpdater_;
    app.addAction("checkForUpdates", [updater] { updater->checkForUpdates(); });
  }
  // The quit sequence runs from the termination request.
  app.addAction("quit", [&app] { app.requestTermination(); });
  const std::pair<const char*, StandardCommand> standard[] = {
      {"hide", StandardCommand::hide},   {"closeWindow", StandardCommand::closeWindow},
      {"undo", StandardCommand::undo},   {"redo", StandardCommand::redo},
      {"cut", StandardCommand::cut},     {"copy", StandardCommand::copy},
      {"paste", StandardCommand::paste}, {"selectAll", StandardCommand::selectAll},
      {"minimize", StandardCommand::minimize}, {"zoom", StandardCommand::zoom},
  };
  for (const auto& [name, command] : standard) {
    StandardCommand c = command;
    app.addAction(name, [&app, c] { app.performStandardCommand(c); });
  }

  app.addMenuOpenAction(kApplicationMenuOpen, [this, weak] {
    if (!weak.alive()) return;
    validateMenuItems();
    menuNeedsUpdate();
  });
  for (const char* name : {"fileMenuOpen", "editMenuOpen", "viewMenuOpen", "windowMenuOpen"}) {
    app.addMenuOpenAction(name, [this, weak] {
      if (weak.alive()) validateMenuItems();
    });
  }
  app.setMenuBar(MenuBar{{application, file, edit, view, window}});
}

bool AppDelegate::validateMenuItem(const std::string& action) const {
  (void)action;
  return !terminating;
}

void AppDelegate::validateMenuItems() {
  for (const auto& action : delegateActions()) env_.application.setActionEnabled(action, validateMenuItem(action));
}

void AppDelegate::menuNeedsUpdate() {
  if (webSession_) webSession_->refresh();
}

platform::WebView* AppDelegate::activeWebView() const {
  if (platform::Window* window = env_.application.activeWindow()) {
    if (auto* view = dynamic_cast<platform::WebView*>(window->content())) return view;
  }
  return controller_ ? &controller_->webView() : nullptr;
}

void AppDelegate::settings() {
  showMainWindow();
  if (!configuration_ || !controller_) return;
  auto c = configuration_->home().components();
  if (c.percentEncodedPath.empty() || c.percentEncodedPath.back() != '/') c.percentEncodedPath += '/';
  c.percentEncodedPath += "settings";
  if (auto url = Url::fromComponents(c)) controller_->open(*url);
}

void AppDelegate::signIn() {
  if (!webSession_ || webSession_->state() != WebSessionObserver::State::signedOut) return;
  if (WebWindow* window = mainWindow()) window->beginDesktopSignIn();
}

void AppDelegate::tandemry() {
  showMainWindow();
  computer_->showSetup();
}

void AppDelegate::newChat() {
  showMainWindow();
  if (controller_) controller_->newChat();
}

void AppDelegate::reload() {
  platform::WebView* view = activeWebView();
  if (!view) return;
  if (controller_ && view == &controller_->webView() && !view->url() && configuration_) {
    controller_->open(configuration_->home());
    return;
  }
  view->reload();
}

void AppDelegate::goBack() {
  if (platform::WebView* view = activeWebView()) view->goBack();
}

void AppDelegate::goForward() {
  if (platform::WebView* view = activeWebView()) view->goForward();
}

void AppDelegate::actualSize() {
  if (platform::WebView* view = activeWebView()) view->setPageZoom(1.0);
}

void AppDelegate::zoomIn() {
  if (platform::WebView* view = activeWebView()) view->setPageZoom(std::min(kMaxZoom, view->pageZoom() + kZoomStep));
}

void AppDelegate::zoomOut() {
  if (platform::WebView* view = activeWebView()) view->setPageZoom(std::max(kMinZoom, view->pageZoom() - kZoomStep));
}

void AppDelegate::sessionChanged(WebSessionObserver::State state) {
  if (signInMenuItem_) {
    bool hidden = state != WebSessionObserver::State::signedOut;
    if (signInMenuItem_->hidden != hidden) env_.application.setMenuItemHidden("signIn", hidden);
    signInMenuItem_->hidden = hidden;
  }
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
  windowEnv.mockCaptureDevices = env_.mockCaptureDevices;
  controller_ = std::make_unique<WebWindow>(*configuration_, *computer_, *onboarding_, windowEnv);
  LifetimeGuard::Token weak = guard_.token();
  controller_->onNavigationCommit = [this, weak] {
    if (weak.alive() && webSession_) webSession_->refresh();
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
  if (terminating) return;
  if (!isReadyToOpenURLs_ || !configuration_) {
    pendingOpenURLs_.insert(pendingOpenURLs_.end(), urls.begin(), urls.end());
    return;
  }
  handleOpenURLs(urls);
}

void AppDelegate::handleOpenURLs(const std::vector<std::string>& urls) {
  for (const auto& text : urls) {
    // Quitting may begin while one of them is handled.
    if (terminating) return;
    auto url = Url::parse(text);
    if (!url) continue;
    // The sign-in callback first, so a valid callback is never taken for a link.
    if (controller_ && controller_->receiveDesktopAuthCallback(*url)) continue;
    std::optional<Url> link = configuration_->chatLink(*url);
    if (!link) continue;
    showMainWindow();
    if (controller_ && !controller_->isClosed()) controller_->open(*link);
  }
}

bool AppDelegate::applicationContinueUserActivity(const platform::UserActivity& activity) {
  if (activity.activityType != platform::UserActivity::browsingWeb || !activity.webpageURL) return false;
  auto url = Url::parse(*activity.webpageURL);
  if (!url || !configuration_ || !configuration_->chatLink(*url)) return false;
  applicationOpenURLs({*activity.webpageURL});
  return true;
}

void AppDelegate::applicationReopen() { applicationShouldHandleReopen(false); }

bool AppDelegate::applicationShouldHandleReopen(bool) {
  if (terminating) return false;
  showMainWindow();
  return true;
}

void AppDelegate::applicationDidBecomeActive() {
  if (webSession_) webSession_->refresh();
}

void AppDelegate::applicationDidRegisterForRemoteNotifications(const std::vector<unsigned char>& deviceToken) {
  if (env_.notifications) env_.notifications->receivedPushToken(deviceToken);
}

}  // namespace velmiro
