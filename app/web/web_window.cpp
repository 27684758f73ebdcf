#include "app/web/web_window.h"

#include <nlohmann/json.hpp>

#include "app/main/app_identity.h"

namespace velmiro {

std::string WebWindow::originJSON(const WebOrigin& origin) {
  return nlohmann::json{{"scheme", origin.scheme()}, {"host", origin.host()}, {"port", origin.port()}}.dump();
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
    : configuration_(configuration), application_(env.application) {
  // 1. Fields.
  mediaLog_ = platform::systemLogger("com.orvanesinc.orvanes-inc", "MediaPermission");
  // 2. The computer connection's page bridge.
  computerBridge_ = std::make_shared<TandemryWebBridge>(configuration_.origin(), computer);
  // 3. The web view's configuration.
  platform::WebViewConfiguration webConfiguration;
  webConfiguration.websiteDataStore = platform::WebsiteDataStoreKind::DefaultPersistent;
  webConfiguration.javaScriptCanOpenWindowsAutomatically = true;
  webConfiguration.mediaPlaybackRequiresUserAction = false;
  webConfiguration.elementFullscreenEnabled = true;
  webConfiguration.applicationNameForUserAgent = AppIdentity::userAgent(env.bundleShortVersion);
  webConfiguration.userContentController = env.web.makeUserContentController();
  auto& content = *webConfiguration.userContentController;
  // 4.-5. The origin JSON and the sign-in flag.
  const WebOrigin& origin = configuration_.origin();
  std::optional<DesktopAuthPolicy> signInPolicy = DesktopAuthPolicy::make(configuration_);
  bool signInExists = signInPolicy.has_value();
  // 6. Scripts and handlers, in this order.
  content.addUserScript({platformScript(origin, signInExists), platform::UserScriptInjectionTime::AtDocumentStart, true});
  content.addScriptMessageHandler(computerBridge_, "tandemry");
  content.addUserScript({TandemryWebBridge::script(origin), platform::UserScriptInjectionTime::AtDocumentStart, true});
  content.addScriptMessageHandler(env.notifications.handler(), Notifications::handlerName);
  content.addUserScript({env.notifications.userScript(origin), platform::UserScriptInjectionTime::AtDocumentStart, true});
  // 7. The web view.
  webView_ = env.web.makeWebView(webConfiguration);
  webView_->setAllowsBackForwardNavigationGestures(true);
  // 8. The window; a saved size wins over centring.
  window_ = env.application.makeWindow(kContentSize, platform::WindowStyle{});
  window_->setTitle(kTitle);
  window_->setMinSize(kMinSize);
  window_->setContentView(*webView_);
  if (!window_->setFrameUsingName(kFrameAutosaveName)) window_->center();
  window_->setFrameAutosaveName(kFrameAutosaveName);
  // 10. Attach the bridge and the coordinator.
  computerBridge_->attach(webView_);
  computer.attach(webView_, window_.get());
  // 11. Delegates.
  window_->setDelegate(this);
  webView_->setNavigationDelegate(this);
  webView_->setUIDelegate(this);
  // 12. The desktop sign-in, only where its policy exists.
  if (signInPolicy) {
    std::weak_ptr<bool> weak = alive_;
    // No in-app sign-in session exists yet whose end willBegin would ask for.
    auto willBegin = [] {};
    auto navigate = [this, weak](const Url& url) {
      if (weak.expired() || isClosing_) return;
      open(url);
      application_.activate(true);
    };
    auto parentExists = [this, weak] { return !weak.expired() && window_ != nullptr; };
    desktopAuth_ = DesktopAuthCoordinator::make(*signInPolicy, webView_, parentExists, willBegin, navigate,
                                                env.desktopAuthServices);
    desktopAuth_->presenter = &onboarding;
    onboarding.auth = desktopAuth_;
    content.addScriptMessageHandler(desktopAuth_, DesktopAuthCoordinator::handlerName);
    content.addUserScript(
        {DesktopAuthCoordinator::script(origin), platform::UserScriptInjectionTime::AtDocumentStart, true});
  }
  // 14. The first load.
  webView_->load(platform::URLRequest{configuration_.home().str(), platform::URLRequestCachePolicy::UseProtocolCachePolicy,
                                      kLoadTimeout});
}

WebWindow::~WebWindow() {
  alive_.reset();
  if (desktopAuth_) desktopAuth_->presenter = nullptr;
  if (webView_) {
    webView_->setNavigationDelegate(nullptr);
    webView_->setUIDelegate(nullptr);
  }
  if (window_) window_->setDelegate(nullptr);
}

void WebWindow::showWindow() {
  if (window_) window_->show();
}

void WebWindow::open(const Url& url) {
  if (isClosing_) return;
  if (!configuration_.origin().matches(url)) return;
  webView_->load(platform::URLRequest{url.str(), platform::URLRequestCachePolicy::UseProtocolCachePolicy, kLoadTimeout});
  showWindow();
  window_->makeKeyAndOrderFront();
}

void WebWindow::showError(const std::string& message) {
  if (isClosing_ || !window_ || window_->hasAttachedSheet()) return;
  window_->beginSheet(platform::Alert{message, "", {"OK"}}, nullptr);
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

void WebWindow::stopMedia() { documentGeneration_ = Uuid::random(); }

void WebWindow::didStartProvisionalNavigation(platform::WebView&, platform::NavigationId id) {
  documentGeneration_ = Uuid::random();
  if (desktopAuth_) desktopAuth_->documentInvalidated();
  computerBridge_->started(id);
}

void WebWindow::didCommitNavigation(platform::WebView& view, platform::NavigationId id) {
  computerBridge_->committed(id);
  auto url = view.url();
  if (url && configuration_.origin().matches(Url::parse(*url))) {
    showsAppPage_ = true;
    if (onNavigationCommit) onNavigationCommit();
  }
}

void WebWindow::didFailProvisionalNavigation(platform::WebView&, platform::NavigationId id,
                                             const platform::NavigationError&) {
  computerBridge_->failed(id);
}

void WebWindow::webContentProcessDidTerminate(platform::WebView&) {
  documentGeneration_ = Uuid::random();
  if (desktopAuth_) desktopAuth_->documentInvalidated();
  computerBridge_->started(std::nullopt);
}

void WebWindow::windowWillClose() {
  isClosing_ = true;
  computerBridge_->invalidate();
}

}  // namespace velmiro
