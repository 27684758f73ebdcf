#include "app/web/web_popup_window.h"

#include "app/web/web_policy.h"

namespace velmiro {

std::shared_ptr<WebPopupWindow> WebPopupWindow::make(std::shared_ptr<platform::WebView> webView,
                                                     const MacAppConfiguration& appConfiguration,
                                                     std::function<void()> onClose, WebPopupEnvironment environment) {
  return std::shared_ptr<WebPopupWindow>(
      new WebPopupWindow(std::move(webView), appConfiguration, std::move(onClose), std::move(environment)));
}

WebPopupWindow::WebPopupWindow(std::shared_ptr<platform::WebView> webView, const MacAppConfiguration& appConfiguration,
                               std::function<void()> onClose, WebPopupEnvironment environment)
    : webView_(std::move(webView)),
      appConfiguration_(appConfiguration),
      onClose_(std::move(onClose)),
      environment_(std::move(environment)) {
  // The engine shares the opener's scripts and handlers with this view: the
  // mark makes them do nothing here.
  webView_->markAsPopup();
  window_ = environment_.application.makeWindow(kContentSize, platform::WindowStyle{});
  window_->setTitle("Velmiro");
  window_->setMinSize(kMinSize);
  window_->setContentView(*webView_);
  window_->center();
  window_->setDelegate(this);
  webView_->setNavigationDelegate(this);
  webView_->setUIDelegate(this);
  webView_->setAllowsBackForwardNavigationGestures(true);
}

WebPopupWindow::~WebPopupWindow() {
  if (closeFallback_) {
    if (auto* executor = Executor::currentOrNull()) executor->cancelTimer(*closeFallback_);
  }
  webView_->setNavigationDelegate(nullptr);
  webView_->setUIDelegate(nullptr);
  if (window_) window_->setDelegate(nullptr);
}

void WebPopupWindow::close() {
  if (closing_) return;
  closing_ = true;
  popupWindows_.closeAll();
  // An error sheet still shown ends, answered as cancelled (the closing popup
  // ignores the answer).
  if (window_ && window_->hasAttachedSheet()) window_->endSheet();
  std::weak_ptr<WebPopupWindow> weak = weak_from_this();
  webView_->evaluateJavaScript("window.close()", [weak](platform::ScriptResult) {
    if (auto self = weak.lock()) self->finishClose();
  });
  if (onClose_) {
    if (auto* executor = Executor::currentOrNull()) {
      // Holds the popup until the page has closed it or the time is up.
      auto self = shared_from_this();
      closeFallback_ = executor->schedule(kCloseFallback, [self] {
        self->closeFallback_.reset();
        self->finishClose();
      });
    }
  }
}

void WebPopupWindow::finishClose() {
  if (!onClose_) return;
  auto keep = shared_from_this();
  auto onClose = std::exchange(onClose_, nullptr);
  popupWindows_.closeAll();
  if (closeFallback_) {
    if (auto* executor = Executor::currentOrNull()) executor->cancelTimer(*closeFallback_);
    closeFallback_.reset();
  }
  closing_ = true;
  webView_->stopLoading();
  if (window_) {
    window_->setDelegate(nullptr);
    window_->close();
  }
  // The creator drops the popup: not while the engine is still in the middle
  // of telling it something.
  if (auto* executor = Executor::currentOrNull()) {
    executor->post([onClose, keep] { onClose(); });
  } else {
    onClose();
  }
}

bool WebPopupWindow::windowShouldClose() {
  close();
  return false;
}

void WebPopupWindow::webViewDidClose(platform::WebView&) {
  closing_ = true;
  finishClose();
}

void WebPopupWindow::decidePolicyForNavigationAction(platform::WebView&, const platform::NavigationAction& action,
                                                     std::function<void(platform::NavigationActionPolicy)> decide) {
  auto d = web_policy::popupNavigation(appConfiguration_.origin(), closing_, web_policy::factsOf(action));
  decide(d.policy);
  if (d.then == web_policy::Then::openOutside && d.url && environment_.openOutside) environment_.openOutside(*d.url);
}

void WebPopupWindow::didStartProvisionalNavigation(platform::WebView&, platform::NavigationId) {
  navigationGeneration_ = Uuid::random();
}

void WebPopupWindow::didCommitNavigation(platform::WebView&, platform::NavigationId) {
  auto url = webView_->url();
  auto parsed = url ? Url::parse(*url) : std::nullopt;
  if (parsed && parsed->host() && !parsed->host()->empty() && window_) {
    window_->setTitle(*parsed->host() + kTitleSuffix);
  }
}

void WebPopupWindow::didFailProvisionalNavigation(platform::WebView&, platform::NavigationId,
                                                  const platform::NavigationError& error) {
  if (error.urlErrorCode == -999) return;
  std::optional<Url> retry = error.failingURL.empty() ? std::nullopt : Url::parse(error.failingURL);
  showPageError("This page could not connect. Check your connection and try again.", retry);
}

void WebPopupWindow::webContentProcessDidTerminate(platform::WebView&) {
  navigationGeneration_ = Uuid::random();
  auto url = webView_->url();
  showPageError("This page stopped responding. Please try again.", url ? Url::parse(*url) : std::nullopt);
}

void WebPopupWindow::showPageError(const std::string& message, std::optional<Url> retryURL) {
  if (closing_ || !window_ || window_->hasAttachedSheet()) return;
  Uuid generation = navigationGeneration_;
  std::weak_ptr<WebPopupWindow> weak = weak_from_this();
  window_->beginSheet(platform::Alert{message, "", {"Try again", "Close"}}, [weak, generation, retryURL](int response) {
    auto self = weak.lock();
    if (!self || self->closing_ || self->navigationGeneration_ != generation) return;
    if (response == 0 && retryURL) {
      self->webView_->load(platform::URLRequest{retryURL->str(), platform::URLRequestCachePolicy::UseProtocolCachePolicy,
                                                std::chrono::seconds(60)});
      return;
    }
    self->close();
  });
}

std::shared_ptr<platform::WebView> WebPopupWindow::createWebView(platform::WebView& view,
                                                                const platform::NavigationAction& action) {
  auto facts = web_policy::factsOf(action);
  auto url = webView_->url();
  auto d = web_policy::popupNewWindow(closing_, &view == webView_.get(), url ? Url::parse(*url) : std::nullopt, facts);
  if (d.then == web_policy::Then::openOutside && d.url && environment_.openOutside) environment_.openOutside(*d.url);
  if (!d.makePopup) return nullptr;
  return popupWindows_.open(*webView_, appConfiguration_, environment_);
}

}  // namespace velmiro
