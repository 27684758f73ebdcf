// The desktop sign-in of one main window, through the user's own browser.
//
// An attempt (desktop_auth_policy.h) is shown in the onboarding's sign-in step
// through the presenter; the user opens the sign-in page in a browser or copies
// its link; the browser hands the custom-scheme callback back to the app
// (receive); the one-time code is exchanged for a session cookie
// (desktop_auth_transport.h), which replaces the web app's auth cookies in the
// web view's cookie store; then the web view goes to the return page.
//
// The same object is the page bridge "orvanesDesktopAuth": the page object
// `OrvanesDesktopAuth` that script() defines posts "begin", "cancel" and
// "status", and every message is checked before it reaches the coordinator.
//
// Everything runs on the main thread. Three tasks (browser opening, code
// exchange with cookie installation, the 600-second expiry on the executor's
// uptime clock) hold the coordinator weakly until they start, and compare
// `generation` after every wait; the page bridge compares `documentGeneration`.
// While the cookie is installed (`finishing`) nothing interrupts it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/session/browser_choice.h"
#include "app/session/desktop_auth_policy.h"
#include "app/session/desktop_auth_status.h"
#include "app/session/desktop_auth_transport.h"
#include "base/task.h"
#include "base/uuid.h"
#include "platform/app_registry/application_registry.h"
#include "platform/http/http_client.h"
#include "platform/pasteboard/pasteboard.h"
#include "platform/web/web.h"
#include "shared/web_origin.h"

namespace velmiro {

class DesktopAuthCoordinator final : public platform::ScriptMessageHandlerWithReply,
                                     public DesktopAuthActions,
                                     public std::enable_shared_from_this<DesktopAuthCoordinator> {
 public:
  enum class State { idle, ready, waiting, finishing, signedIn, cancelled, expired, error };
  // What the page bridge reports: "idle", "ready", "waiting", "finishing",
  // "signed_in", "cancelled", "expired", "error".
  static std::string rawValue(State state);

  static constexpr const char* handlerName = "orvanesDesktopAuth";
  static constexpr std::size_t kMaxMessageBytes = 4096;
  static constexpr std::size_t kDocumentIDCharacters = 36;

  // What the coordinator reaches outside itself; tests hand in fakes.
  struct Services {
    platform::ApplicationRegistry* registry = &platform::systemApplicationRegistry();
    // This app's identifier: its own desktop entry is never offered as a browser.
    std::string ownIdentifier;
    platform::HttpClient* http = &platform::systemHttpClient();
    platform::Pasteboard* pasteboard = nullptr;  // the general pasteboard when null
    DesktopAuthAttempt::RandomSource random = tryFillSecureRandom;
  };

  // `parentExists` says whether the main window still exists; `willBegin`
  // runs before every new attempt, `navigate` once after a sign-in with the
  // return URL. Both hooks should hold their owner weakly.
  static std::shared_ptr<DesktopAuthCoordinator> make(DesktopAuthPolicy policy,
                                                       std::weak_ptr<platform::WebView> webView,
                                                       std::function<bool()> parentExists,
                                                       std::function<void()> willBegin,
                                                       std::function<void(const Url&)> navigate,
                                                       Services services = defaultServices());
  static Services defaultServices();
  ~DesktopAuthCoordinator() override;

  // Not owned; the onboarding outlives the window.
  DesktopAuthPresenter* presenter = nullptr;

  State state() const { return state_; }
  bool isFinishing() const override { return state_ == State::finishing; }
  const std::string& returnTo() const { return returnTo_; }
  const std::optional<DesktopAuthAttempt>& attempt() const { return attempt_; }
  const DesktopAuthPolicy& policy() const { return policy_; }
  DesktopAuthStatus status() const;

  // Throws MacAppError "The sign-in destination is invalid." for a return path
  // the policy refuses, and the attempt's own error when it cannot be made.
  void begin(const std::string& returnTo = "/", std::optional<int> openBrowserAt = std::nullopt);
  void openBrowser(int index);
  void copyLink();
  void signIn(int browser) override;
  void copySignInLink() override;
  State cancel();
  void cancelSignIn() override;
  // True when the URL was this attempt's callback and was acted on.
  bool receive(const Url& url);
  void documentInvalidated();
  // Returns once the coordinator is quiet (an installation under way ends first).
  Task<void> prepareForTermination();

  // The page script for the web app's origin (document start, main frame only).
  static std::string script(const WebOrigin& origin);
  void didReceiveScriptMessage(const platform::ScriptMessage& message, platform::ScriptReply reply) override;
  // A longer body is refused unread (the size check, before conversion).
  std::size_t messageLimit() const override { return kMaxMessageBytes; }

 private:
  DesktopAuthCoordinator(DesktopAuthPolicy policy, std::weak_ptr<platform::WebView> webView,
                         std::function<bool()> parentExists, std::function<void()> willBegin,
                         std::function<void(const Url&)> navigate, Services services);

  void present(bool bringToFront);
  void publish();
  void dismiss(bool signedIn);
  std::string pathForNewAttempt() const;
  platform::Pasteboard& pasteboard() const;
  bool stillCurrent(const Uuid& generation, const DesktopAuthAttempt& attempt) const;

  static Task<void> expire(std::weak_ptr<DesktopAuthCoordinator> weak, Uuid generation);
  static Task<void> openIn(std::weak_ptr<DesktopAuthCoordinator> weak, Uuid generation, BrowserChoice browser,
                           DesktopAuthAttempt attempt);
  static Task<void> exchange(std::weak_ptr<DesktopAuthCoordinator> weak, Uuid generation, std::string code,
                             DesktopAuthAttempt attempt);
  // Ends normally when signed in or silently; throws when it failed.
  static Task<void> install(std::shared_ptr<DesktopAuthCoordinator> self, Uuid generation,
                            DesktopAuthAttempt attempt, DesktopAuthResult result);
  static Task<void> answer(std::weak_ptr<DesktopAuthCoordinator> weak, Uuid documentGeneration,
                           platform::ScriptReply reply, std::weak_ptr<platform::WebView> view, std::string documentID,
                           WebOrigin origin, std::string operation, Json body);

  DesktopAuthPolicy policy_;
  std::weak_ptr<platform::WebView> webView_;
  std::function<bool()> parentExists_;
  std::function<void(const Url&)> navigate_;
  std::function<void()> willBegin_;
  Services services_;
  std::optional<DesktopAuthAttempt> attempt_;
  Uuid generation_ = Uuid::random();
  Uuid documentGeneration_ = Uuid::random();
  std::optional<TaskHandle<void>> exchangeTask_;
  std::optional<TaskHandle<void>> expiryTask_;
  std::optional<TaskHandle<void>> browserTask_;
  State state_ = State::idle;
  bool terminating_ = false;
  bool visible_ = false;
  std::vector<BrowserChoice> browsers_;
  std::optional<int> selected_;
  std::optional<std::string> note_;
  bool noteIsError_ = false;
  std::string returnTo_ = "/";
};

}  // namespace velmiro
