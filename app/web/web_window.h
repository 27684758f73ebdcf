// The one main window of the app: a window holding a single web view that shows
// the web app of the configured origin, with the platform object `OrvanesApp`,
// the page bridges and the app's user agent.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/coordinator/tandemry_coordinator.h"
#include "app/coordinator/tandemry_web_bridge.h"
#include "app/session/desktop_auth_coordinator.h"
#include "app/notifications/notifications.h"
#include "app/onboarding/onboarding.h"
#include "app/web/download_store.h"
#include "app/web/media_authorization.h"
#include "app/web/web_popup_window.h"
#include "base/lifetime.h"
#include "base/task.h"
#include "base/url.h"
#include "base/uuid.h"
#include "platform/app/app.h"
#include "platform/defaults/user_defaults.h"
#include "platform/log/log.h"
#include "platform/media/media.h"
#include "platform/network/network_monitor.h"
#include "platform/web/web.h"
#include "shared/mac_app_configuration.h"

namespace velmiro {

// What a main window is made with, besides its configuration.
struct WebWindowEnvironment {
  platform::Application& application;
  platform::WebPlatform& web;
  Notifications& notifications;
  // The main bundle's "CFBundleShortVersionString", when it is a string.
  std::optional<std::string> bundleShortVersion;
  // What the desktop sign-in of the window reaches (browsers, HTTP, pasteboard).
  DesktopAuthCoordinator::Services desktopAuthServices = DesktopAuthCoordinator::defaultServices();
  // Receives every download of the window; none: DownloadStore::shared().
  std::shared_ptr<DownloadStore> downloads;
  // Opens a URL with the user's default application for it (the system's
  // workspace); empty: the desktop's default handler.
  std::function<void(const Url&)> openOutside;
  // The app's own permission for each capture device; none: the window asks the
  // person (AskingCaptureDevices on a sheet of the window) and keeps the answer
  // in `defaults`.
  platform::CaptureDevices* captureDevices = nullptr;
  // Where the person's camera and microphone answers are kept; none: the
  // user's defaults.
  platform::UserDefaults* defaults = nullptr;
  // Where the resend of unsent messages learns of the network; none: the system's.
  platform::NetworkPathMonitorFactory networkMonitors;
  // The camera and microphone decisions' log; none: the system log.
  std::shared_ptr<platform::Logger> mediaLog;
  // For tests only: the engine's mock camera and microphone (the system then
  // counts as offering both).
  bool mockCaptureDevices = false;
  // For tests only: the desktop sign-in exists for any home (a stand-in of the
  // web app), not only for the production web origin.
  bool desktopSignInForAnyHome = false;
};

class WebWindow final : public platform::NavigationDelegate,
                        public platform::UIDelegate,
                        public platform::WindowDelegate {
 public:
  static constexpr platform::Size kContentSize{1180, 820};
  static constexpr platform::Size kMinSize{380, 540};
  static constexpr const char* kTitle = "Velmiro";
  static constexpr const char* kFrameAutosaveName = "Quorvel.main";
  // Why the app runs on after its window closed, as the desktop lists it.
  static constexpr const char* kBackgroundReason = "Keeps your chats up to date while its window is closed";
  static constexpr std::chrono::seconds kLoadTimeout{60};

  WebWindow(const MacAppConfiguration& configuration, TandemryCoordinator& computer, OnboardingFlow& onboarding,
            WebWindowEnvironment environment);
  ~WebWindow() override;
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  // The platform script for an origin; `supportsDesktopBrowserSignIn` fills the
  // descriptor's flag of that name.
  static std::string platformScript(const WebOrigin& origin, bool supportsDesktopBrowserSignIn);
  // The origin as the JSON object {"scheme","host","port"}, compact.
  static std::string originJSON(const WebOrigin& origin);
  // The prompt for a first request of the camera or the microphone: Return,
  // Escape and closing it refuse; only "Allow" allows.
  static platform::Alert capturePrompt(platform::CaptureDevice device);
  static constexpr int kCapturePromptAllow = 1;

  const MacAppConfiguration& configuration() const { return configuration_; }
  platform::WebView& webView() const { return *webView_; }
  const std::shared_ptr<platform::WebView>& webViewHandle() const { return webView_; }
  platform::Window* window() const { return window_.get(); }
  bool isClosed() const { return isClosing_; }
  std::function<void()> onNavigationCommit;

  // Shows the window (the window controller's showWindow).
  void showWindow();
  void open(const Url& url);
  void showError(const std::string& message, const std::string& informativeText = "");
  void newChat();
  // The web app's own sign-in and sign-out, in the sign-in window.
  void startAuthentication(const Url& url);
  void invalidateSystemAuthentication();
  bool hasAuthenticationSession() const { return authSession_ != nullptr; }
  std::size_t popupCount() const { return popupWindows_.size(); }
  bool showsAppPage() const { return showsAppPage_; }
  void beginDesktopSignIn();
  bool receiveDesktopAuthCallback(const Url& url);
  // Empties the page and stops all it may run (capture, resend, popups, bridges).
  void stopMedia();
  // Starts the resend of unsent messages in the emptied view.
  void sendUnsentMessages();
  // Called by the quit sequence before the connection shuts down.
  Task<void> prepareForTermination();
  // The resend that runs, when there is one.
  const std::optional<TaskHandle<void>>& unsentMessages() const { return unsentMessages_; }

  bool hasDesktopSignIn() const { return desktopAuth_ != nullptr; }
  // The desktop sign-in; null where it does not exist. Quitting awaits its
  // prepareForTermination().
  const std::shared_ptr<DesktopAuthCoordinator>& desktopAuth() const { return desktopAuth_; }

  // Navigation and response policy (web_policy.h); downloads go to the store.
  void decidePolicyForNavigationAction(platform::WebView&, const platform::NavigationAction&,
                                       std::function<void(platform::NavigationActionPolicy)>) override;
  void decidePolicyForNavigationResponse(platform::WebView&, const platform::NavigationResponse&,
                                         std::function<void(platform::NavigationResponsePolicy)>) override;
  void didBecomeDownload(platform::WebView&, std::shared_ptr<platform::Download>) override;
  // The page's lifecycle: a new document ends the old one's popups and bridges;
  // an offline failure shows the offline screen, others the error sheet.
  void didStartProvisionalNavigation(platform::WebView&, platform::NavigationId) override;
  void didCommitNavigation(platform::WebView&, platform::NavigationId) override;
  void didFailProvisionalNavigation(platform::WebView&, platform::NavigationId,
                                    const platform::NavigationError&) override;
  void webContentProcessDidTerminate(platform::WebView&) override;
  // The page's panels and windows.
  std::shared_ptr<platform::WebView> createWebView(platform::WebView&, const platform::NavigationAction&) override;
  void runJavaScriptAlertPanel(platform::WebView&, const std::string& message,
                               const std::optional<platform::FrameInfo>& frame, std::function<void()> done) override;
  void runJavaScriptConfirmPanel(platform::WebView&, const std::string& message,
                                 const std::optional<platform::FrameInfo>& frame,
                                 std::function<void(bool)> done) override;
  void runJavaScriptTextInputPanel(platform::WebView&, const std::string& message, const std::string& defaultText,
                                   const std::optional<platform::FrameInfo>& frame,
                                   std::function<void(std::optional<std::string>)> done) override;
  bool runOpenPanel(platform::WebView&, const platform::OpenPanelParameters&) override;
  void requestMediaCapturePermission(platform::WebView&, const platform::MediaCaptureRequest& request,
                                     std::function<void(bool)> decide) override;
  void windowWillClose() override;
  void windowDidChangeOcclusionState() override;

 private:
  bool mayOpenPopup(const platform::NavigationAction& action, platform::WebView& view) const;
  void perform(int then, const std::optional<Url>& url);
  void closePopups();
  void showPageError(const std::string& message, const std::optional<Url>& retryURL);
  bool fromTopDocumentOnOrigin(const std::optional<platform::FrameInfo>& frame) const;
  std::optional<Url> currentURL() const;
  bool outboxAnswerIsTrue(const platform::ScriptResult& result) const;
  void showMediaRecovery(MediaAuthorization::Recovery recovery, std::function<bool()> isCurrent);
  void showCapturePrompt(platform::CaptureDevice device, std::function<void(platform::CapturePromptAnswer)> answer);
  static Task<void> decideMedia(WebWindow* self, LifetimeGuard::Token window, Uuid generation,
                                platform::MediaCaptureType type, std::function<void(bool)> decide,
                                platform::CaptureDevices* devices);
  static Task<void> resendAfterClosing(std::shared_ptr<platform::WebView> view, MacAppConfiguration configuration,
                                       platform::NetworkPathMonitorFactory monitors);

  MacAppConfiguration configuration_;
  platform::Application& application_;
  platform::WebPlatform& web_;
  std::shared_ptr<DownloadStore> downloads_;
  std::unique_ptr<platform::CaptureDevices> ownCaptureDevices_;
  platform::CaptureDevices* captureDevices_;
  platform::NetworkPathMonitorFactory networkMonitors_;
  std::optional<TaskHandle<void>> unsentMessages_;
  std::function<void(const Url&)> openOutside_;
  std::unique_ptr<platform::WebAuthenticationSession> authSession_;
  std::optional<platform::NavigationId> offlineScreen_;
  PopupWindows popupWindows_;
  std::shared_ptr<platform::WebView> webView_;
  std::shared_ptr<TandemryWebBridge> computerBridge_;
  Uuid authGeneration_ = Uuid::random();
  std::shared_ptr<DesktopAuthCoordinator> desktopAuth_;
  Uuid documentGeneration_ = Uuid::random();
  bool isClosing_ = false;
  bool showsAppPage_ = false;
  // The cookie database that could not be read and was set aside at start,
  // until the person has been told to sign in again.
  std::optional<std::string> setAsideCookies_;
  std::shared_ptr<platform::Logger> mediaLog_;
  // Shared so that the coordinator can hold it weakly.
  std::shared_ptr<platform::Window> window_;
  // Closures handed out do nothing once the window is going (the destructor
  // invalidates it first).
  LifetimeGuard guard_;
};

}  // namespace velmiro
