// A window that the app page opens with script: a bare web view (no app script
// or message handler reaches its pages), which may browse https pages, refuses
// camera and microphone, and honours the page's window.close().
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/web/popup_windows.h"
#include "base/executor.h"
#include "base/url.h"
#include "base/uuid.h"
#include "platform/app/app.h"
#include "platform/web/web.h"
#include "shared/mac_app_configuration.h"

namespace velmiro {

class WebPopupWindow final : public platform::NavigationDelegate,
                             public platform::UIDelegate,
                             public platform::WindowDelegate,
                             public std::enable_shared_from_this<WebPopupWindow> {
 public:
  static constexpr platform::Size kContentSize{640, 780};
  static constexpr platform::Size kMinSize{380, 540};
  static constexpr std::chrono::seconds kCloseFallback{1};
  static constexpr const char* kTitleSuffix = " \u2014 Velmiro";

  // `webView` was made for the opener (WebPlatform::makeRelatedWebView); it is
  // marked as a popup's so that none of the opener's scripts act in it. The
  // window is not shown yet.
  static std::shared_ptr<WebPopupWindow> make(std::shared_ptr<platform::WebView> webView,
                                              const MacAppConfiguration& appConfiguration,
                                              std::function<void()> onClose, WebPopupEnvironment environment);
  ~WebPopupWindow() override;

  platform::WebView& webView() const { return *webView_; }
  platform::Window* window() const { return window_.get(); }
  bool isClosing() const { return closing_; }
  std::size_t childCount() const { return popupWindows_.size(); }

  // Asks the popup to close: children first, then the page, and at the latest
  // after one second the window.
  void close();

  // Where the page may go: https pages stay, others go to the system.
  void decidePolicyForNavigationAction(platform::WebView&, const platform::NavigationAction&,
                                       std::function<void(platform::NavigationActionPolicy)>) override;
  // The title follows the committed page's host; a failure offers a retry.
  void didCommitNavigation(platform::WebView&, platform::NavigationId) override;
  void didStartProvisionalNavigation(platform::WebView&, platform::NavigationId) override;
  void didFailProvisionalNavigation(platform::WebView&, platform::NavigationId,
                                    const platform::NavigationError&) override;
  void webContentProcessDidTerminate(platform::WebView&) override;
  // The page's own windows open as popups of this one; its window.close() closes it.
  std::shared_ptr<platform::WebView> createWebView(platform::WebView&, const platform::NavigationAction&) override;
  void webViewDidClose(platform::WebView&) override;
  bool windowShouldClose() override;

 private:
  WebPopupWindow(std::shared_ptr<platform::WebView> webView, const MacAppConfiguration& appConfiguration,
                 std::function<void()> onClose, WebPopupEnvironment environment);
  void finishClose();
  void showPageError(const std::string& message, std::optional<Url> retryURL);

  std::shared_ptr<platform::WebView> webView_;
  MacAppConfiguration appConfiguration_;
  std::function<void()> onClose_;
  bool closing_ = false;
  std::optional<TimerId> closeFallback_;
  Uuid navigationGeneration_ = Uuid::random();
  PopupWindows popupWindows_;
  WebPopupEnvironment environment_;
  std::unique_ptr<platform::Window> window_;
};

}  // namespace velmiro
