// The onboarding: decides what the onboarding window shows and turns the
// user's clicks in it into calls on the rest of the app.
//
// Four flows share the one window: the first-run welcome, the desktop sign-in
// step (as the sign-in coordinator's presenter), the computer connection step
// (as the connection coordinator's presenter, during the first run and later
// from the menu or the page), and the install offer. A first run walks from the
// welcome through sign-in and the computer step to a "done" page and then
// records "OnboardingWelcomeCompleted".
//
// Main thread only. The window's closures, the became-active observer and the
// delayed setup call hold the onboarding weakly and do nothing once it is gone.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/coordinator/computer_setup.h"
#include "app/coordinator/tandemry_coordinator.h"
#include "app/onboarding/onboarding_window.h"
#include "app/session/browser_choice.h"
#include "app/session/desktop_auth_status.h"
#include "base/lifetime.h"
#include "base/task.h"
#include "base/url.h"
#include "platform/app/app.h"
#include "platform/cookies/cookie.h"
#include "platform/defaults/user_defaults.h"

namespace velmiro {

// Reads every cookie of the main web view's store.
using CookieReader = std::function<Task<std::vector<platform::HttpCookie>>()>;

// What the app's launch and its main window use of the onboarding: it presents
// the computer setup and the desktop sign-in.
class OnboardingFlow : public ComputerSetupPresenter, public DesktopAuthPresenter {
 public:
  std::function<void()> revealApp = [] {};
  std::function<void()> openWebSignIn = [] {};
  // The desktop sign-in of the main window; none where it does not exist.
  std::weak_ptr<DesktopAuthActions> auth;
  // Offers to install the app properly; `decided(true)` continues, false quits.
  virtual void offerInstallation(std::function<void(bool)> decided) = 0;
  // Shows the first-run welcome when due; true when it is shown (the main
  // window stays hidden until revealApp).
  virtual Task<bool> welcomeIfNeeded(CookieReader cookies) = 0;
};

// What the onboarding asks of the connection coordinator.
class ComputerSetupControl {
 public:
  virtual ~ComputerSetupControl() = default;
  virtual bool showSetup() = 0;
  virtual void closeSetup() = 0;
  virtual void refresh() = 0;
  virtual void connect() = 0;
  virtual void cancelConnect() = 0;
  virtual void disconnect() = 0;
  virtual void requestPermission(const std::string& permission) = 0;
  virtual void revealPermissionApp(const std::string& permission) = 0;
  virtual void openBackgroundSettings() = 0;
  virtual void retryVerification() = 0;
};

// The connection coordinator as the onboarding uses it.
std::unique_ptr<ComputerSetupControl> computerSetupControl(TandemryCoordinator& coordinator);

struct OnboardingEnvironment {
  std::unique_ptr<platform::ui::PageWindow> window;
  platform::Application& application;
  platform::UserDefaults& defaults;
  // The browsers that open a URL, the default first.
  std::function<std::vector<BrowserChoice>(const Url&)> browsers = [](const Url& url) {
    return BrowserChoice::available(url);
  };
  // Shows the app's own bundle selected in the file manager.
  std::function<void()> revealBundle = [] {};
  std::function<platform::HttpCookie::WallClock::time_point()> now = [] {
    return platform::HttpCookie::WallClock::now();
  };
};

class Onboarding final : public OnboardingFlow {
 public:
  static constexpr const char* kWelcomeCompletedKey = "OnboardingWelcomeCompleted";

  Onboarding(std::unique_ptr<ComputerSetupControl> computer, Url home, OnboardingEnvironment environment);
  ~Onboarding() override;
  Onboarding(const Onboarding&) = delete;
  Onboarding& operator=(const Onboarding&) = delete;

  void offerInstallation(std::function<void(bool)> decided) override;
  Task<bool> welcomeIfNeeded(CookieReader cookies) override;
  void showDesktopAuth(const DesktopAuthStatus& status, bool bringToFront) override;
  void hideDesktopAuth(bool signedIn) override;
  void showComputerSetup(const ComputerSetup& setup, bool bringToFront) override;
  void hideComputerSetup() override;

  // Whether a live session cookie of the home's host is among the cookies.
  static bool hasSession(const std::vector<platform::HttpCookie>& cookies, const Url& home,
                         platform::HttpCookie::WallClock::time_point now);

  // The app's onboarding on the desktop: the GTK page window, the standard user
  // defaults, the system's browsers, and "Show in File Manager" revealing `bundlePath`.
  static std::shared_ptr<Onboarding> makeForDesktop(TandemryCoordinator& computer, const Url& home,
                                                    platform::Application& application,
                                                    std::optional<std::string> appIconPath,
                                                    std::optional<std::string> bundlePath);

  // For tests and the app's wiring.
  OnboardingWindow& window() { return window_; }
  bool firstRun() const { return firstRun_; }
  bool signingIn() const { return signingIn_; }
  const std::optional<ComputerSetup>& computerSetup() const { return computerSetup_; }
  const std::map<std::string, std::string>& permissions() const { return permissions_; }

 private:
  void handle(const OnboardingWindow::Action& action);
  void decideInstallation(bool continueHere);
  void forwardToSetup(OnboardingWindow::Action::Kind kind);
  void closeRequested();
  void didBecomeActive();
  void showWelcome(bool bringToFront);
  void showComputerStep(const ComputerSetup& setup, bool bringToFront);
  void endFlow();
  void completeWelcome();
  void openBrowser(int index);
  std::optional<int> firstRunProgress(int value) const;
  static Task<bool> welcome(Onboarding* self, LifetimeGuard::Token onboarding, CookieReader cookies);

  OnboardingWindow window_;
  std::unique_ptr<ComputerSetupControl> computer_;
  Url home_;
  platform::Application& application_;
  platform::UserDefaults& defaults_;
  std::function<std::vector<BrowserChoice>(const Url&)> browsers_;
  std::function<void()> revealBundle_;
  std::function<platform::HttpCookie::WallClock::time_point()> now_;

  bool firstRun_ = false;
  std::function<void(bool)> install_;
  bool signingIn_ = false;
  std::optional<ComputerSetup> computerSetup_;
  bool showDone_ = false;
  std::map<std::string, std::string> permissions_;
  std::optional<platform::ObserverToken> activation_;
  LifetimeGuard guard_;
};

}  // namespace velmiro
