#include "app/onboarding/onboarding.h"

#include <exception>
#include <utility>

#include "base/executor.h"
#include "platform/ui/reveal.h"

namespace velmiro {
namespace {

using Action = OnboardingWindow::Action;
using Kind = OnboardingWindow::Action::Kind;

bool isConnected(const ComputerSetup& setup) { return std::holds_alternative<ComputerSetup::Connected>(setup.state); }

// Every row that is not optional reads allowed (a missing value is not).
bool requiredAllowed(const std::map<std::string, std::string>& values) {
  for (const auto& permission : OnboardingWindow::permissions()) {
    if (permission.optional) continue;
    auto found = values.find(permission.id);
    if (found == values.end() || found->second != "granted") return false;
  }
  return true;
}

std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

class CoordinatorControl final : public ComputerSetupControl {
 public:
  explicit CoordinatorControl(TandemryCoordinator& c) : c_(c) {}
  bool showSetup() override { return c_.showSetup(); }
  void closeSetup() override { c_.closeSetup(); }
  void refresh() override { c_.refresh(); }
  void connect() override { c_.connect(); }
  void cancelConnect() override { c_.cancelConnect(); }
  void disconnect() override { c_.disconnect(); }
  void requestPermission(const std::string& p) override { c_.requestPermission(p); }
  void revealPermissionApp(const std::string& p) override { c_.revealPermissionApp(p); }
  void openBackgroundSettings() override { c_.openBackgroundSettings(); }
  // The task it starts is not kept.
  void retryVerification() override { (void)c_.retryVerification(); }

 private:
  TandemryCoordinator& c_;
};

}  // namespace

std::unique_ptr<ComputerSetupControl> computerSetupControl(TandemryCoordinator& coordinator) {
  return std::make_unique<CoordinatorControl>(coordinator);
}

Onboarding::Onboarding(std::unique_ptr<ComputerSetupControl> computer, Url home, OnboardingEnvironment environment)
    : window_(std::move(environment.window)),
      computer_(std::move(computer)),
      home_(std::move(home)),
      application_(environment.application),
      defaults_(environment.defaults),
      browsers_(std::move(environment.browsers)),
      revealBundle_(std::move(environment.revealBundle)),
      now_(std::move(environment.now)) {
  window_.onAction = guard_.wrap([this](const Action& action) { handle(action); });
  window_.onClose = guard_.wrap([this] { closeRequested(); });
  activation_ = application_.addDidBecomeActiveObserver(guard_.wrap([this] {
    // Checked again on the later turn: the onboarding may be gone by then.
    Executor::current().post(guard_.wrap([this] { didBecomeActive(); }));
  }));
}

Onboarding::~Onboarding() { guard_.invalidate(); }

std::shared_ptr<Onboarding> Onboarding::makeForDesktop(TandemryCoordinator& computer, const Url& home,
                                                       platform::Application& application,
                                                       std::optional<std::string> appIconPath,
                                                       std::optional<std::string> bundlePath) {
  platform::ui::PageWindowSpec spec{OnboardingWindow::kTitle, OnboardingWindow::kWidth, OnboardingWindow::kHeight,
                                    std::move(appIconPath)};
  OnboardingEnvironment env{platform::ui::makeGtkPageWindow(spec), application, platform::standardUserDefaults()};
  env.revealBundle = [bundlePath] {
    if (bundlePath) platform::ui::revealInFileManager(*bundlePath);
  };
  return std::make_shared<Onboarding>(computerSetupControl(computer), home, std::move(env));
}

// MARK: welcome

Task<bool> Onboarding::welcomeIfNeeded(CookieReader cookies) {
  return welcome(this, guard_.token(), std::move(cookies));
}

Task<bool> Onboarding::welcome(Onboarding* self, LifetimeGuard::Token onboarding, CookieReader cookies) {
  if (!onboarding.alive()) co_return false;
  if (self->defaults_.boolForKey(kWelcomeCompletedKey) == true) co_return false;
  std::vector<platform::HttpCookie> all;
  if (cookies) all = co_await cookies();
  if (!onboarding.alive()) co_return false;
  if (hasSession(all, self->home_, self->now_())) {
    self->completeWelcome();
    co_return false;
  }
  self->firstRun_ = true;
  self->showWelcome(true);
  co_return true;
}

bool Onboarding::hasSession(const std::vector<platform::HttpCookie>& cookies, const Url& home,
                            platform::HttpCookie::WallClock::time_point now) {
  std::string host = lowered(home.host().value_or(""));
  if (host.empty()) return false;
  for (const auto& cookie : cookies) {
    std::string domain = lowered(cookie.domain);
    size_t start = domain.find_first_not_of('.');
    size_t end = domain.find_last_not_of('.');
    domain = start == std::string::npos ? "" : domain.substr(start, end - start + 1);
    bool domainMatches = domain == host || (domain.find('.') != std::string::npos && host.size() > domain.size() &&
                                            host.ends_with("." + domain));
    if (!domainMatches) continue;
    if (cookie.name.find("better-auth") == std::string::npos || cookie.name.find("session_token") == std::string::npos) {
      continue;
    }
    if (cookie.expires && *cookie.expires <= now) continue;
    return true;
  }
  return false;
}

void Onboarding::showWelcome(bool bringToFront) {
  bool browserSignIn = !auth.expired();
  std::vector<BrowserChoice> list = browserSignIn ? browsers_(home_) : std::vector<BrowserChoice>{};
  window_.show(OnboardingWindow::Welcome{std::move(list), browserSignIn}, 0, bringToFront);
}

// MARK: install

void Onboarding::offerInstallation(std::function<void(bool)> decided) {
  install_ = std::move(decided);
  window_.show(OnboardingWindow::Install{}, std::nullopt, true);
}

// MARK: sign-in step

std::optional<int> Onboarding::firstRunProgress(int value) const {
  if (!firstRun_) return std::nullopt;
  return value;
}

void Onboarding::showDesktopAuth(const DesktopAuthStatus& status, bool bringToFront) {
  signingIn_ = true;
  window_.show(OnboardingWindow::SignIn{status}, firstRunProgress(0), bringToFront);
}

void Onboarding::hideDesktopAuth(bool signedIn) {
  if (!signingIn_) return;
  signingIn_ = false;
  if (signedIn) defaults_.setBool(kWelcomeCompletedKey, true);
  if (computerSetup_) {
    showComputerStep(*computerSetup_, true);
    return;
  }
  if (!firstRun_) {
    window_.hide();
    return;
  }
  if (signedIn) {
    window_.show(OnboardingWindow::Computer{ComputerSetup{ComputerSetup::Checking{}}, false}, 1, false);
    Executor::current().post(guard_.wrap([this] { computer_->showSetup(); }));
    return;
  }
  showWelcome(false);
}

// MARK: computer step

void Onboarding::showComputerStep(const ComputerSetup& setup, bool bringToFront) {
  window_.show(OnboardingWindow::Computer{setup, !firstRun_}, firstRunProgress(isConnected(setup) ? 2 : 1),
               bringToFront);
}

void Onboarding::showComputerSetup(const ComputerSetup& setup, bool bringToFront) {
  bool newlyGranted = false;
  if (const auto* connected = std::get_if<ComputerSetup::Connected>(&setup.state)) {
    for (const auto& [id, value] : connected->permissions) {
      if (value != "granted") continue;
      auto it = permissions_.find(id);
      if (it != permissions_.end() && it->second != "granted") newlyGranted = true;
    }
    permissions_ = connected->permissions;
  }
  computerSetup_ = setup;
  if (install_ || signingIn_) return;
  showComputerStep(setup, bringToFront || (newlyGranted && !application_.isActive()));
}

void Onboarding::hideComputerSetup() {
  computerSetup_.reset();
  permissions_.clear();
  const auto& step = window_.step();
  if (!step || !std::holds_alternative<OnboardingWindow::Computer>(*step)) return;
  if (showDone_) {
    showDone_ = false;
    window_.show(OnboardingWindow::Done{}, firstRunProgress(3), true);
    return;
  }
  endFlow();
}

// MARK: actions

void Onboarding::completeWelcome() { defaults_.setBool(kWelcomeCompletedKey, true); }

void Onboarding::endFlow() {
  firstRun_ = false;
  completeWelcome();
  window_.hide();
  revealApp();
}

void Onboarding::openBrowser(int index) {
  if (auto a = auth.lock()) {
    try {
      a->signIn(index);
    } catch (const std::exception&) {
      // The sign-in reports its own failures through the status it presents.
    }
    return;
  }
  const auto& step = window_.step();
  if (step && std::holds_alternative<OnboardingWindow::Welcome>(*step)) window_.hide();
  openWebSignIn();
}

// The install offer's answer: `continueHere` false quits.
void Onboarding::decideInstallation(bool continueHere) {
  auto decided = std::exchange(install_, nullptr);
  window_.hide();
  if (decided) decided(continueHere);
}

// The setup page's buttons that the connection coordinator answers as they are.
void Onboarding::forwardToSetup(Kind kind) {
  static const std::pair<Kind, void (ComputerSetupControl::*)()> controls[] = {
      {Kind::connect, &ComputerSetupControl::connect},
      {Kind::retryVerification, &ComputerSetupControl::retryVerification},
      {Kind::cancelConnect, &ComputerSetupControl::cancelConnect},
      {Kind::notNow, &ComputerSetupControl::closeSetup},
      {Kind::disconnect, &ComputerSetupControl::disconnect},
      {Kind::openLoginItems, &ComputerSetupControl::openBackgroundSettings},
  };
  for (const auto& [named, control] : controls) {
    if (named == kind) ((*computer_).*control)();
  }
}

void Onboarding::handle(const Action& action) {
  switch (action.kind) {
    case Kind::openBrowser:
      openBrowser(action.browser);
      break;
    case Kind::signIn:
      openBrowser(0);
      break;
    case Kind::copyLink:
      if (auto a = auth.lock()) {
        try {
          a->copySignInLink();
        } catch (const std::exception&) {
        }
      }
      break;
    case Kind::cancelSignIn:
      if (auto a = auth.lock()) a->cancelSignIn();
      break;
    case Kind::requestPermission:
      computer_->requestPermission(action.permission);
      break;
    case Kind::revealPermissionApp:
      computer_->revealPermissionApp(action.permission);
      break;
    case Kind::showInFinder:
      revealBundle_();
      decideInstallation(false);
      break;
    case Kind::openWithoutMoving:
      decideInstallation(true);
      break;
    case Kind::connect:
    case Kind::retryVerification:
    case Kind::cancelConnect:
    case Kind::notNow:
    case Kind::disconnect:
    case Kind::openLoginItems:
      forwardToSetup(action.kind);
      break;
    case Kind::finishSetup:
      // "You're all set" only when it is: else the flow ends without it.
      showDone_ = firstRun_ && requiredAllowed(permissions_);
      computer_->closeSetup();
      break;
    case Kind::startChatting:
      endFlow();
      break;
  }
}

void Onboarding::closeRequested() {
  const auto& step = window_.step();
  if (!step || std::holds_alternative<OnboardingWindow::Welcome>(*step) ||
      std::holds_alternative<OnboardingWindow::Done>(*step)) {
    endFlow();
    return;
  }
  if (std::holds_alternative<OnboardingWindow::SignIn>(*step)) {
    auto a = auth.lock();
    if (a && a->isFinishing()) return;
    firstRun_ = false;
    if (computerSetup_) computer_->closeSetup();
    if (a) a->cancelSignIn();
    endFlow();
    return;
  }
  if (std::holds_alternative<OnboardingWindow::Computer>(*step)) {
    showDone_ = false;
    computer_->closeSetup();
    return;
  }
  // The install step: closing it quits.
  auto decided = std::exchange(install_, nullptr);
  window_.hide();
  if (decided) decided(false);
}

void Onboarding::didBecomeActive() {
  if (computerSetup_) computer_->refresh();
}

}  // namespace velmiro
