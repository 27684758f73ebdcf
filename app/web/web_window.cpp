#include "app/web/web_window.h"

#include <utility>

#include <glib.h>

#include "base/json.h"

#include "app/web/app_identity.h"
#include "app/web/offline_screen.h"
#include "app/web/unsent_messages.h"
#include "app/web/web_policy.h"
#include "base/glib_ptr.h"
#include "platform/ui/ui.h"
#include "shared/web_app_contract.h"

namespace velmiro {

std::string WebWindow::originJSON(const WebOrigin& origin) {
  return Json{{"scheme", origin.scheme()}, {"host", origin.host()}, {"port", origin.port()}}.dump();
}

std::string WebWindow::platformScript(const WebOrigin& origin, bool supportsDesktopBrowserSignIn) {
  return std::string("(() => {\n  const origin = ") + originJSON(origin) +
         ";\n  if (window !== window.top || location.protocol !== origin.scheme + ':' || location.hostname !== "
         "origin.host || Number(location.port || (location.protocol === 'https:' ? 443 : 80)) !== origin.port) "
         "return;\n  const platform = "
         "Object.freeze({name:'macos',isNativeMacOS:true,isCatalyst:false,isNativeiOS:false,supportsNativeCalls:"
         "false,supportsNativeAuthHandoff:true,supportsDesktopBrowserSignIn:" +
         (supportsDesktopBrowserSignIn ? "true" : "false") +
         ",supportsAgentSessionLinks:true,supportsTouch:false,supportsKeyboard:true,supportsMouse:true});\n  "
         "Object.defineProperty(window, 'OrvanesApp', "
         "{value:Object.freeze({platform}),writable:false,configurable:false});\n})();";
}

WebWindow::WebWindow(const MacAppConfiguration& configuration, TandemryCoordinator& computer,
                     OnboardingFlow& onboarding, WebWindowEnvironment env)
    : configuration_(configuration),
      application_(env.application),
      web_(env.web),
      downloads_(env.downloads ? env.downloads : DownloadStore::shared()),
      captureDevices_(env.captureDevices),
      networkMonitors_(env.networkMonitors),
      openOutside_(env.openOutside) {
  if (!captureDevices_) {
    // The person answers a first request for each kind of device on a sheet of
    // this window; the answer is kept for later requests and later runs.
    std::function<bool(platform::CaptureDevice)> offered = platform::systemOffersCaptureDevice;
    if (env.mockCaptureDevices) offered = [](platform::CaptureDevice) { return true; };
    ownCaptureDevices_ = std::make_unique<platform::AskingCaptureDevices>(
        env.defaults ? *env.defaults : platform::standardUserDefaults(), offered,
        [this, window = guard_.token()](platform::CaptureDevice device,
                                        std::function<void(platform::CapturePromptAnswer)> answer) {
          if (!window.alive()) {
            answer(platform::CapturePromptAnswer::none);
            return;
          }
          showCapturePrompt(device, std::move(answer));
        });
    captureDevices_ = ownCaptureDevices_.get();
  }
  if (!openOutside_) {
    openOutside_ = [](const Url& url) {
      if (auto* ui = platform::ui::desktopUi()) ui->openUrl(url.str());
    };
  }
  // The window is made in the order below: the page's scripts and handlers
  // exist before the view, the view before the window that holds it, and the
  // delegates before the first load.
  //
  // The camera and microphone decisions' log.
  mediaLog_ = env.mediaLog ? env.mediaLog : platform::systemLogger("com.orvanesinc.orvanes-inc", "MediaPermission");
  // The computer connection's page bridge.
  computerBridge_ = std::make_shared<TandemryWebBridge>(configuration_.origin(), computer);
  // The web view's configuration.
  platform::WebViewConfiguration webConfiguration;
  webConfiguration.websiteDataStore = platform::WebsiteDataStoreKind::DefaultPersistent;
  webConfiguration.javaScriptCanOpenWindowsAutomatically = true;
  webConfiguration.mediaPlaybackRequiresUserAction = false;
  webConfiguration.elementFullscreenEnabled = true;
  // The page may capture (getUserMedia) and call (WebRTC); each request is decided here.
  webConfiguration.mediaStreamEnabled = true;
  webConfiguration.mockCaptureDevices = env.mockCaptureDevices;
  webConfiguration.applicationNameForUserAgent = AppIdentity::userAgent(env.bundleShortVersion);
  webConfiguration.userContentController = env.web.makeUserContentController();
  // Top-level documents off the origin, and sign-in starts, are stopped before
  // they reach the network and decided here as main-frame navigations.
  {
    const WebOrigin& o = configuration_.origin();
    bool defaultPort = (o.scheme() == "https" && o.port() == 443) || (o.scheme() == "http" && o.port() == 80);
    webConfiguration.mainFrameGate = platform::WebViewConfiguration::MainFrameGate{
        o.scheme() + "://" + o.host() + (defaultPort ? "" : ":" + std::to_string(o.port())),
        std::string(WebAppContract::nativeSignInStartPrefix), std::string(WebAppContract::nativeSignOutPath)};
  }
  auto& content = *webConfiguration.userContentController;
  // The origin the scripts are for, and whether the desktop sign-in exists here.
  const WebOrigin& origin = configuration_.origin();
  std::optional<DesktopAuthPolicy> signInPolicy = env.desktopSignInForAnyHome
                                                      ? DesktopAuthPolicy::forHome(configuration_.home())
                                                      : DesktopAuthPolicy::make(configuration_);
  bool signInExists = signInPolicy.has_value();
  // Scripts and handlers, in this order: the platform object, the computer
  // bridge, the notifications bridge.
  content.addUserScript({platformScript(origin, signInExists), platform::UserScriptInjectionTime::AtDocumentStart, true});
  content.addScriptMessageHandler(computerBridge_, "tandemry");
  content.addUserScript({TandemryWebBridge::script(origin), platform::UserScriptInjectionTime::AtDocumentStart, true});
  content.addScriptMessageHandler(env.notifications.handler(), Notifications::handlerName);
  content.addUserScript({env.notifications.userScript(origin), platform::UserScriptInjectionTime::AtDocumentStart, true});
  // The web view.
  webView_ = env.web.makeWebView(webConfiguration);
  webView_->setAllowsBackForwardNavigationGestures(true);
  setAsideCookies_ = env.web.setAsideCookieDatabase();
  // The window; a saved size wins over centring.
  window_ = env.application.makeWindow(kContentSize, platform::WindowStyle{});
  window_->setTitle(kTitle);
  window_->setMinSize(kMinSize);
  window_->setContentView(*webView_);
  if (!window_->setFrameUsingName(kFrameAutosaveName)) window_->center();
  window_->setFrameAutosaveName(kFrameAutosaveName);
  // The bridge and the coordinator reach the page through the view.
  computerBridge_->attach(webView_);
  computer.attach(webView_, window_);
  // Delegates.
  window_->setDelegate(this);
  webView_->setNavigationDelegate(this);
  webView_->setUIDelegate(this);
  // The desktop sign-in, its bridge and script, only where its policy exists.
  if (signInPolicy) {
    // A new desktop attempt ends the in-app sign-in.
    auto willBegin = guard_.wrap([this] { invalidateSystemAuthentication(); });
    auto navigate = [this, window = guard_.token()](const Url& url) {
      if (!window.alive() || isClosing_) return;
      open(url);
      application_.activate(true);
    };
    auto parentExists = [this, window = guard_.token()] { return window.alive() && window_ != nullptr; };
    desktopAuth_ = DesktopAuthCoordinator::make(*signInPolicy, webView_, parentExists, willBegin, navigate,
                                                env.desktopAuthServices);
    desktopAuth_->presenter = &onboarding;
    onboarding.auth = desktopAuth_;
    content.addScriptMessageHandler(desktopAuth_, DesktopAuthCoordinator::handlerName);
    content.addUserScript(
        {DesktopAuthCoordinator::script(origin), platform::UserScriptInjectionTime::AtDocumentStart, true});
  }
  // Download errors show as the error sheet does.
  downloads_->reportError = guard_.wrap([this](const std::string& text, const std::string& detail) {
    showError(text, detail);
  });
  // A saved download is told as a notice; its click opens the file.
  downloads_->didSave = [notifications = &env.notifications, open = openOutside_](const std::string& path) {
    notifications->downloadSaved(path, [open, path] {
      GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
      if (auto url = uri ? Url::parse(uri.get()) : std::nullopt; url && open) open(*url);
    });
  };
  // The first load: the home.
  webView_->load(platform::URLRequest{configuration_.home().str(), platform::URLRequestCachePolicy::UseProtocolCachePolicy,
                                      kLoadTimeout});
}

WebWindow::~WebWindow() {
  if (authSession_) authSession_->cancel();
  guard_.invalidate();
  if (desktopAuth_) desktopAuth_->presenter = nullptr;
  if (webView_) {
    webView_->setNavigationDelegate(nullptr);
    webView_->setUIDelegate(nullptr);
  }
  if (window_) window_->setDelegate(nullptr);
}

void WebWindow::showWindow() {
  if (!window_) return;
  window_->show();
  // The sign-in was kept in a database that could not be read: a new one
  // was started, and the person is told once, when the window first shows.
  if (auto kept = std::exchange(setAsideCookies_, std::nullopt)) {
    showError("You were signed out. Sign in again.",
              "Velmiro's saved sign-in could not be read, so it was started anew. The unreadable file was kept as " +
                  *kept + ".");
  }
}

void WebWindow::open(const Url& url) {
  if (isClosing_) return;
  if (!configuration_.origin().matches(url)) return;
  webView_->load(platform::URLRequest{url.str(), platform::URLRequestCachePolicy::UseProtocolCachePolicy, kLoadTimeout});
  showWindow();
  window_->makeKeyAndOrderFront();
}

void WebWindow::showError(const std::string& message, const std::string& informativeText) {
  if (isClosing_ || !window_ || window_->hasAttachedSheet()) return;
  window_->beginSheet(platform::Alert{message, informativeText, {"OK"}}, nullptr);
}

void WebWindow::beginDesktopSignIn() {
  if (isClosing_ || !desktopAuth_) return;
  try {
    desktopAuth_->signIn(0);
  } catch (const std::exception& e) {
    showError(e.what());
  }
}

bool WebWindow::receiveDesktopAuthCallback(const Url& url) { return desktopAuth_ ? desktopAuth_->receive(url) : false; }

void WebWindow::stopMedia() {
  if (unsentMessages_) unsentMessages_->cancel();
  closePopups();
  computerBridge_->invalidate();
  documentGeneration_ = Uuid::random();
  authGeneration_ = Uuid::random();
  if (authSession_) authSession_->cancel();
  authSession_.reset();
  if (desktopAuth_) desktopAuth_->documentInvalidated();
  webView_->setMicrophoneCaptureState(platform::MediaCaptureState::none);
  webView_->setCameraCaptureState(platform::MediaCaptureState::none);
  // The engine has no call that suspends playback; the empty document plays nothing.
  webView_->loadHTMLString("", "");
}

Task<void> WebWindow::prepareForTermination() {
  isClosing_ = true;
  if (unsentMessages_) unsentMessages_->cancel();
  closePopups();
  computerBridge_->invalidate();
  invalidateSystemAuthentication();
  if (desktopAuth_) {
    auto auth = desktopAuth_;
    co_await auth->prepareForTermination();
  }
}

bool WebWindow::outboxAnswerIsTrue(const platform::ScriptResult& result) const {
  return result.ok() && result.value && result.value->is_boolean() && result.value->get<bool>();
}

void WebWindow::sendUnsentMessages() {
  // A resend stored before is let go, not cancelled.
  unsentMessages_ = spawn(resendAfterClosing(webView_, configuration_, networkMonitors_));
}

Task<void> WebWindow::resendAfterClosing(std::shared_ptr<platform::WebView> view, MacAppConfiguration configuration,
                                         platform::NetworkPathMonitorFactory monitors) {
  // Waits for the empty document of stopMedia().
  for (;;) {
    auto url = view->url();
    if (!view->isLoading() && url && *url == "about:blank") break;
    bool cancelled = false;
    try {
      co_await sleepFor(std::chrono::milliseconds(100));
    } catch (const CancelledError&) {
      cancelled = true;
    }
    if (cancelled) co_return;
  }
  std::string home = configuration.home().str();
  auto start = [view, home] {
    view->load(platform::URLRequest{home, platform::URLRequestCachePolicy::UseProtocolCachePolicy, kLoadTimeout});
  };
  auto finish = [view] { view->loadHTMLString("", ""); };
  co_await UnsentMessages::send(view, configuration.origin(), start, finish, monitors);
}

std::optional<Url> WebWindow::currentURL() const {
  auto url = webView_->url();
  return url ? Url::parse(*url) : std::nullopt;
}

void WebWindow::newChat() {
  if (isClosing_) return;
  if (window_) window_->makeFirstResponder(*webView_);
  NewChat::open(
      *webView_, configuration_.origin(), [this, window = guard_.token()] { return window.alive() && !isClosing_; },
      [this, window = guard_.token()] {
        if (window.alive() && !isClosing_) open(configuration_.home());
      });
}

// ---- Navigation and response policy ----

bool WebWindow::mayOpenPopup(const platform::NavigationAction& action, platform::WebView& view) const {
  return web_policy::mayOpenPopup(configuration_.origin(),
                                  {isClosing_, &view == webView_.get(), action.sourceFrame, currentURL()});
}

void WebWindow::perform(int then, const std::optional<Url>& url) {
  if (!url) return;
  switch (static_cast<web_policy::Then>(then)) {
    case web_policy::Then::open: open(*url); break;
    case web_policy::Then::startAuthentication: startAuthentication(*url); break;
    case web_policy::Then::openOutside:
      if (openOutside_) openOutside_(*url);
      break;
    case web_policy::Then::nothing: break;
  }
}

void WebWindow::decidePolicyForNavigationAction(platform::WebView& view, const platform::NavigationAction& action,
                                                std::function<void(platform::NavigationActionPolicy)> decide) {
  auto facts = web_policy::factsOf(action);
  facts.isClosing = isClosing_;
  facts.mayOpenPopup = action.targetFrame == platform::TargetFrame::NewWindow && mayOpenPopup(action, view);
  auto d = web_policy::navigation(configuration_, facts);
  decide(d.policy);
  perform(static_cast<int>(d.then), d.url);
}

void WebWindow::decidePolicyForNavigationResponse(platform::WebView&, const platform::NavigationResponse& response,
                                                  std::function<void(platform::NavigationResponsePolicy)> decide) {
  decide(web_policy::response(web_policy::factsOf(response)));
}

void WebWindow::didBecomeDownload(platform::WebView&, std::shared_ptr<platform::Download> download) {
  downloads_->track(std::move(download));
}

std::shared_ptr<platform::WebView> WebWindow::createWebView(platform::WebView& view,
                                                           const platform::NavigationAction& action) {
  auto facts = web_policy::factsOf(action);
  facts.isClosing = isClosing_;
  facts.mayOpenPopup = mayOpenPopup(action, view);
  auto d = web_policy::newWindow(configuration_, currentURL(), facts);
  if (!d.makePopup) {
    perform(static_cast<int>(d.then), d.url);
    return nullptr;
  }
  return popupWindows_.open(view, configuration_, WebPopupEnvironment{application_, web_, openOutside_});
}

void WebWindow::closePopups() { popupWindows_.closeAll(); }

// ---- Page lifecycle ----

void WebWindow::didStartProvisionalNavigation(platform::WebView&, platform::NavigationId id) {
  closePopups();
  documentGeneration_ = Uuid::random();
  computerBridge_->started(id);
  if (desktopAuth_) desktopAuth_->documentInvalidated();
}

void WebWindow::didCommitNavigation(platform::WebView&, platform::NavigationId id) {
  computerBridge_->committed(id);
  // Every navigation has an id here, so only the offline page's own commit
  // marks the page as not the app's.
  showsAppPage_ = !(offlineScreen_ && *offlineScreen_ == id);
  if (isClosing_) return;
  if (configuration_.origin().matches(currentURL()) && onNavigationCommit) onNavigationCommit();
}

void WebWindow::didFailProvisionalNavigation(platform::WebView&, platform::NavigationId id,
                                             const platform::NavigationError& error) {
  computerBridge_->failed(id);
  if (error.urlErrorCode == -999) return;
  std::optional<Url> failing = error.failingURL.empty() ? std::nullopt : Url::parse(error.failingURL);
  if (isClosing_ || showsAppPage_ || !OfflineScreen::isOffline(error)) {
    showPageError("The app could not connect. Check your connection and try again.", failing);
    return;
  }
  Url recovery = configuration_.recoveryURL(failing, std::nullopt);
  offlineScreen_ = webView_->loadSimulatedRequest(
      platform::URLRequest{recovery.str(), platform::URLRequestCachePolicy::UseProtocolCachePolicy, kLoadTimeout},
      OfflineScreen::html);
}

void WebWindow::webContentProcessDidTerminate(platform::WebView&) {
  closePopups();
  computerBridge_->started(std::nullopt);
  documentGeneration_ = Uuid::random();
  if (desktopAuth_) desktopAuth_->documentInvalidated();
  showsAppPage_ = false;
  showPageError("The app page stopped responding.", std::nullopt);
}

void WebWindow::showPageError(const std::string& message, const std::optional<Url>& retryURL) {
  if (isClosing_ || !window_ || window_->hasAttachedSheet()) return;
  Uuid generation = documentGeneration_;
  Url recovery = configuration_.recoveryURL(retryURL, currentURL());
  window_->beginSheet(platform::Alert{message, "", {"Retry", "Cancel"}},
                      [this, window = guard_.token(), generation, recovery](int response) {
                        if (!window.alive() || response != 0) return;
                        if (isClosing_ || documentGeneration_ != generation) return;
                        open(recovery);
                      });
}

// Page panels only for the app's own top document: a foreign frame must not
// raise sheets that look like the app's.
bool WebWindow::fromTopDocumentOnOrigin(const std::optional<platform::FrameInfo>& frame) const {
  if (!frame || !frame->isMainFrame) return false;
  const auto& o = frame->securityOrigin;
  return configuration_.origin().matches(o.protocol, o.host, o.port);
}

// A closed window shows no panel: its hidden page (a resend of unsent
// messages) gets its answer at once. A sheet that ends without the user's
// answer (its window went away) answers as "Cancel" does.
void WebWindow::runJavaScriptAlertPanel(platform::WebView&, const std::string& message,
                                        const std::optional<platform::FrameInfo>& frame, std::function<void()> done) {
  if (!fromTopDocumentOnOrigin(frame) || isClosing_ || !window_ || window_->hasAttachedSheet()) {
    done();
    return;
  }
  window_->beginSheet(platform::Alert{message, "", {"OK"}}, [done](int) { done(); });
}

void WebWindow::runJavaScriptConfirmPanel(platform::WebView&, const std::string& message,
                                          const std::optional<platform::FrameInfo>& frame,
                                          std::function<void(bool)> done) {
  if (!fromTopDocumentOnOrigin(frame) || isClosing_ || !window_ || window_->hasAttachedSheet()) {
    done(false);
    return;
  }
  // True only for "OK": Escape and closing the sheet choose "Cancel".
  window_->beginSheet(platform::Alert{message, "", {"OK", "Cancel"}}, [done](int response) { done(response == 0); });
}

void WebWindow::runJavaScriptTextInputPanel(platform::WebView&, const std::string& message,
                                            const std::string& defaultText,
                                            const std::optional<platform::FrameInfo>& frame,
                                            std::function<void(std::optional<std::string>)> done) {
  if (!fromTopDocumentOnOrigin(frame) || isClosing_ || !window_ || window_->hasAttachedSheet()) {
    done(std::nullopt);
    return;
  }
  // The text only for "OK": Escape and closing the sheet choose "Cancel" (null).
  window_->beginTextSheet(platform::Alert{message, "", {"OK", "Cancel"}}, defaultText,
                          [done](int response, std::string text) {
                            done(response == 0 ? std::optional<std::string>(std::move(text)) : std::nullopt);
                          });
}

bool WebWindow::runOpenPanel(platform::WebView&, const platform::OpenPanelParameters&) { return !isClosing_; }

// ---- In-app sign-in ----

void WebWindow::startAuthentication(const Url& url) {
  if (!configuration_.isAuthenticationStart(url)) return;
  if (isClosing_) return;
  if (desktopAuth_) {
    if (desktopAuth_->isFinishing()) return;
    desktopAuth_->documentInvalidated();
  }
  Uuid generation = Uuid::random();
  authGeneration_ = generation;
  if (authSession_) authSession_->cancel();
  authSession_.reset();
  auto completion = [this, window = guard_.token(), generation](std::optional<std::string> callback,
                                                               std::optional<int> error) {
    if (!window.alive()) return;
    WebWindow& w = *this;
    if (w.authGeneration_ != generation || w.isClosing_) return;
    // The session may be the caller: drop it once it has returned.
    if (auto* executor = Executor::currentOrNull()) {
      auto done = std::shared_ptr<platform::WebAuthenticationSession>(std::move(w.authSession_));
      executor->post([done] {});
    } else {
      w.authSession_.reset();
    }
    if (auto parsed = callback ? Url::parse(*callback) : std::nullopt) {
      if (auto target = w.configuration_.authenticationReturn(*parsed)) {
        w.open(*target);
        return;
      }
    }
    if (error && *error != platform::WebAuthenticationSession::kCancelled) {
      w.showError("Sign-in could not finish. Please try again.");
    }
  };
  authSession_ = web_.makeAuthenticationSession(url.str(), "orvanes-quelt", *webView_, completion);
  if (!authSession_ || !authSession_->start()) {
    authSession_.reset();
    showError("Sign-in could not open. Please try again.");
  }
}

void WebWindow::invalidateSystemAuthentication() {
  authGeneration_ = Uuid::random();
  if (authSession_) authSession_->cancel();
  authSession_.reset();
}

void WebWindow::windowWillClose() {
  isClosing_ = true;
  // The app runs on without its window (its page may still send what it
  // owes): the desktop is told, and lists it where it lists such apps.
  application_.runInBackground(kBackgroundReason);
  webView_->evaluateJavaScript(UnsentMessages::script, [this, window = guard_.token()](platform::ScriptResult result) {
    if (!window.alive() || !outboxAnswerIsTrue(result)) return;
    // Always after stopMedia() below, which cancels any resend, even for an
    // answer that comes at once.
    Executor::current().post(guard_.wrap([this] { sendUnsentMessages(); }));
  });
  stopMedia();
}

void WebWindow::windowDidChangeOcclusionState() {
  if (isClosing_ || !window_) return;
  if (unsentMessages_) unsentMessages_->cancel();
  if (window_->isOcclusionVisible()) return;
  webView_->evaluateJavaScript(UnsentMessages::script, [this, window = guard_.token()](platform::ScriptResult result) {
    if (!window.alive()) return;
    WebWindow& w = *this;
    if (!w.outboxAnswerIsTrue(result) || w.isClosing_ || !w.window_ || w.window_->isOcclusionVisible()) return;
    // The live page sends its own messages: the rounds only watch it.
    w.unsentMessages_ = spawn(UnsentMessages::send(w.webView_, w.configuration_.origin(), {}, {}, w.networkMonitors_));
  });
}

}  // namespace velmiro
