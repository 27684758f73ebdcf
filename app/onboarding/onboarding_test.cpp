#include "app/onboarding/onboarding.h"

#include <gtest/gtest.h>

#include "base/executor.h"
#include "platform/app/testing/fake_app.h"
#include "platform/defaults/testing/in_memory_user_defaults.h"
#include "platform/ui/testing/fake_page_window.h"
#include <stdexcept>

namespace velmiro {
namespace {

using W = OnboardingWindow;
using Action = W::Action;
using Kind = W::Action::Kind;
using S = DesktopAuthStatus;
using C = ComputerSetup;
using platform::HttpCookie;

const BrowserChoice kFirefox{"Firefox", "/usr/share/applications/firefox-esr.desktop", true};

// The connection coordinator as the onboarding sees it: closing the setup ends
// in hideComputerSetup, showing it pushes `state`.
class FakeComputer final : public ComputerSetupControl {
 public:
  explicit FakeComputer(std::vector<std::string>& journal) : calls(journal) {}
  bool showSetup() override {
    calls.push_back("showSetup");
    if (presenter && state) presenter->showComputerSetup(*state, true);
    return true;
  }
  void closeSetup() override {
    calls.push_back("closeSetup");
    if (presenter) presenter->hideComputerSetup();
  }
  void refresh() override { calls.push_back("refresh"); }
  void connect() override { calls.push_back("connect"); }
  void cancelConnect() override { calls.push_back("cancelConnect"); }
  void disconnect() override { calls.push_back("disconnect"); }
  void requestPermission(const std::string& p) override { calls.push_back("requestPermission " + p); }
  void revealPermissionApp(const std::string& p) override { calls.push_back("revealPermissionApp " + p); }
  void openBackgroundSettings() override { calls.push_back("openBackgroundSettings"); }
  void retryVerification() override { calls.push_back("retryVerification"); }

  ComputerSetupPresenter* presenter = nullptr;
  std::optional<C> state;
  std::vector<std::string>& calls;  // outlives the fake
};

// The sign-in coordinator: opening a browser presents the waiting step,
// cancelling hides it unless the cookie is being installed.
class FakeAuth final : public DesktopAuthActions {
 public:
  void signIn(int browser) override {
    calls.push_back("signIn " + std::to_string(browser));
    if (throws) throw std::runtime_error("The browser could not open.");
    if (presenter) presenter->showDesktopAuth(S{S::Waiting{}, {kFirefox}, browser, {}, false}, true);
  }
  void copySignInLink() override {
    calls.push_back("copySignInLink");
    if (throws) throw std::runtime_error("No link.");
  }
  void cancelSignIn() override {
    calls.push_back("cancelSignIn");
    if (!finishing && presenter) presenter->hideDesktopAuth(false);
  }
  bool isFinishing() const override { return finishing; }

  DesktopAuthPresenter* presenter = nullptr;
  bool finishing = false;
  bool throws = false;
  std::vector<std::string> calls;
};

Task<std::vector<HttpCookie>> noCookies(int* reads) {
  ++*reads;
  co_return std::vector<HttpCookie>{};
}
Task<std::vector<HttpCookie>> someCookies(int* reads, std::vector<HttpCookie> cookies) {
  ++*reads;
  co_return cookies;
}

class OnboardingTest : public ::testing::Test {
 public:
  OnboardingTest() { make(); }

  void make() {
    auto page = std::make_unique<platform::ui::FakePageWindow>();
    window = page.get();
    defaults = platform::InMemoryUserDefaults();
    computerCalls.clear();
    auto computerFake = std::make_unique<FakeComputer>(computerCalls);
    computer = computerFake.get();
    OnboardingEnvironment env{std::move(page), app, defaults};
    env.browsers = [this](const Url&) {
      ++browserLookups;
      return std::vector<BrowserChoice>{kFirefox};
    };
    env.revealBundle = [this] { ++reveals; };
    env.now = [] { return HttpCookie::WallClock::time_point(std::chrono::hours(500000)); };
    onboarding = std::make_unique<Onboarding>(std::move(computerFake), *Url::parse("https://app.example.com/"),
                                              std::move(env));
    computer->presenter = onboarding.get();
    onboarding->revealApp = [this] { ++revealed; };
    onboarding->openWebSignIn = [this] { ++webSignIns; };
  }
  void withAuth() {
    auth = std::make_shared<FakeAuth>();
    auth->presenter = onboarding.get();
    onboarding->auth = auth;
  }
  bool welcome() {
    auto handle = spawn(onboarding->welcomeIfNeeded([this] { return noCookies(&cookieReads); }));
    executor.runUntilIdle();
    return handle.get();
  }
  void press(const Action& action) {
    // Through the page's own control, as the user would.
    std::vector<Action> actions;
    auto d = W::describe(W::page(*onboarding->window().step()), std::nullopt, actions);
    for (size_t i = 0; i < actions.size(); ++i) {
      if (actions[i] == action) {
        window->press(static_cast<int>(i));
        return;
      }
    }
    ADD_FAILURE() << "no such control on the page";
  }
  const W::Step& step() { return *onboarding->window().step(); }
  template <class T>
  bool showing() {
    return onboarding->window().step() && std::holds_alternative<T>(step());
  }
  bool completed() { return defaults.boolForKey(Onboarding::kWelcomeCompletedKey) == true; }

  VirtualExecutor executor;
  platform::FakeApplication app;
  platform::InMemoryUserDefaults defaults;
  platform::ui::FakePageWindow* window = nullptr;
  FakeComputer* computer = nullptr;
  std::vector<std::string> computerCalls;
  std::shared_ptr<FakeAuth> auth;
  std::unique_ptr<Onboarding> onboarding;
  int cookieReads = 0;
  int browserLookups = 0;
  int reveals = 0;
  int revealed = 0;
  int webSignIns = 0;
};

TEST_F(OnboardingTest, FirstRunFromWelcomeToDone) {
  withAuth();
  computer->state = C{C::Connected{{{"accessibility", "granted"}, {"screen_recording", "granted"}}, true}};
  ASSERT_TRUE(welcome());
  EXPECT_TRUE(onboarding->firstRun());
  EXPECT_EQ(step(), W::Step(W::Welcome{{kFirefox}, true}));
  EXPECT_EQ(onboarding->window().progress(), 0);
  EXPECT_TRUE(window->visible);

  press(Action::openBrowser(0));
  EXPECT_EQ(auth->calls, std::vector<std::string>{"signIn 0"});
  ASSERT_TRUE(showing<W::SignIn>());
  EXPECT_EQ(onboarding->window().progress(), 0);

  // Signed in: "checking" at once, not brought forward; the real state on the next turn.
  int presents = window->presents;
  onboarding->hideDesktopAuth(true);
  EXPECT_TRUE(completed());
  EXPECT_EQ(step(), W::Step(W::Computer{C{C::Checking{}}, false}));
  EXPECT_EQ(onboarding->window().progress(), 1);
  EXPECT_EQ(window->presents, presents);
  EXPECT_TRUE(computer->calls.empty());
  executor.runUntilIdle();
  EXPECT_EQ(computer->calls, std::vector<std::string>{"showSetup"});
  EXPECT_EQ(step(), W::Step(W::Computer{*computer->state, false}));
  EXPECT_EQ(onboarding->window().progress(), 2);

  press(Action::of(Kind::finishSetup));
  EXPECT_EQ(step(), W::Step(W::Done{}));
  EXPECT_EQ(onboarding->window().progress(), 3);
  EXPECT_EQ(revealed, 0);

  press(Action::of(Kind::startChatting));
  EXPECT_FALSE(window->visible);
  EXPECT_FALSE(onboarding->firstRun());
  EXPECT_EQ(revealed, 1);
}

// "You're all set" is said only while every required row reads allowed; the
// optional ones do not count. Otherwise "Continue" ends the flow at the main
// window.
TEST_F(OnboardingTest, TheFirstRunEndsAllSetOnlyWhenEveryRequiredRowIsAllowed) {
  using Values = std::map<std::string, std::string>;
  const struct {
    const char* name;
    Values values;
    bool allSet;
  } cases[] = {
      {"both allowed, the optional ones not", {{"accessibility", "granted"}, {"screen_recording", "granted"}}, true},
      {"keyboard and mouse not yet", {{"accessibility", "unknown"}, {"screen_recording", "granted"}}, false},
      {"screen recording denied", {{"accessibility", "granted"}, {"screen_recording", "denied"}}, false},
      {"keyboard and mouse missing", {{"screen_recording", "granted"}}, false},
      {"unavailable", {{"accessibility", "unsupported"}, {"screen_recording", "granted"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    revealed = 0;
    withAuth();
    computer->state = C{C::Connected{c.values, true}};
    ASSERT_TRUE(welcome());
    press(Action::openBrowser(0));
    onboarding->hideDesktopAuth(true);
    executor.runUntilIdle();
    ASSERT_TRUE(showing<W::Computer>());
    press(Action::of(Kind::finishSetup));
    if (c.allSet) {
      EXPECT_EQ(step(), W::Step(W::Done{}));
      EXPECT_EQ(revealed, 0);
    } else {
      EXPECT_FALSE(window->visible);
      EXPECT_FALSE(onboarding->firstRun());
      EXPECT_EQ(revealed, 1);
    }
  }
}

TEST_F(OnboardingTest, WelcomeIsSkippedWhenCompletedOrSignedIn) {
  defaults.setBool(Onboarding::kWelcomeCompletedKey, true);
  EXPECT_FALSE(welcome());
  EXPECT_EQ(cookieReads, 0);
  EXPECT_FALSE(window->visible);

  defaults.removeObject(Onboarding::kWelcomeCompletedKey);
  HttpCookie session{"__Secure-better-auth.session_token", "v", ".example.com"};
  auto handle = spawn(onboarding->welcomeIfNeeded(
      [this, session] { return someCookies(&cookieReads, {session}); }));
  executor.runUntilIdle();
  EXPECT_FALSE(handle.get());
  EXPECT_EQ(cookieReads, 1);
  EXPECT_TRUE(completed());
  EXPECT_FALSE(window->visible);
}

TEST_F(OnboardingTest, WithoutDesktopSignInTheWelcomeFallsBackToTheWebPage) {
  ASSERT_TRUE(welcome());
  EXPECT_EQ(step(), W::Step(W::Welcome{{}, false}));
  EXPECT_EQ(browserLookups, 0);
  press(Action::of(Kind::signIn));
  EXPECT_FALSE(window->visible);
  EXPECT_EQ(webSignIns, 1);
  EXPECT_TRUE(onboarding->firstRun());
  EXPECT_EQ(revealed, 0);
}

TEST_F(OnboardingTest, CancelledSignIn) {
  withAuth();
  // In a first run: back to the welcome, fresh browsers, not brought forward.
  ASSERT_TRUE(welcome());
  press(Action::openBrowser(0));
  int lookups = browserLookups;
  int presents = window->presents;
  press(Action::of(Kind::cancelSignIn));
  EXPECT_EQ(auth->calls.back(), "cancelSignIn");
  EXPECT_EQ(step(), W::Step(W::Welcome{{kFirefox}, true}));
  EXPECT_EQ(browserLookups, lookups + 1);
  EXPECT_EQ(window->presents, presents);
  EXPECT_FALSE(completed());

  // Outside a first run: the window goes away, the main window stays as it is.
  make();
  withAuth();
  onboarding->showDesktopAuth(S{S::Ready{}, {kFirefox}, {}, {}, false}, true);
  EXPECT_EQ(onboarding->window().progress(), std::nullopt);
  press(Action::of(Kind::cancelSignIn));
  EXPECT_FALSE(window->visible);
  EXPECT_EQ(revealed, 0);
  // A second hide is ignored.
  onboarding->hideDesktopAuth(false);
  EXPECT_FALSE(window->visible);
}

TEST_F(OnboardingTest, ThrownSignInErrorsAreDropped) {
  withAuth();
  auth->throws = true;
  ASSERT_TRUE(welcome());
  press(Action::openBrowser(0));
  press(Action::openBrowser(0));
  EXPECT_EQ(auth->calls, (std::vector<std::string>{"signIn 0", "signIn 0"}));
  EXPECT_TRUE(showing<W::Welcome>());
}

TEST_F(OnboardingTest, NewlyGrantedBringsTheWindowForwardOnlyInTheBackground) {
  using P = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    P before;
    P after;
    bool active;
    bool forward;
  } cases[] = {
      {"denied to granted in the background", {{"screen_recording", "denied"}}, {{"screen_recording", "granted"}},
       false, true},
      {"denied to granted while active", {{"screen_recording", "denied"}}, {{"screen_recording", "granted"}}, true,
       false},
      {"first seen granted", {{"accessibility", "denied"}}, {{"accessibility", "denied"}, {"automation", "granted"}},
       false, false},
      {"still granted", {{"accessibility", "granted"}}, {{"accessibility", "granted"}}, false, false},
      {"granted to denied", {{"accessibility", "granted"}}, {{"accessibility", "denied"}}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    onboarding->showComputerSetup(C{C::Connected{c.before, true}}, false);
    EXPECT_TRUE(window->visible);
    app.active = c.active;
    int presents = window->presents;
    onboarding->showComputerSetup(C{C::Connected{c.after, true}}, false);
    EXPECT_EQ(window->presents - presents, c.forward ? 1 : 0);
    EXPECT_EQ(onboarding->permissions(), c.after);
  }
  // Other states leave the remembered values alone.
  onboarding->showComputerSetup(C{C::Connecting{true}}, false);
  EXPECT_EQ(onboarding->permissions(), (P{{"accessibility", "denied"}}));
}

TEST_F(OnboardingTest, InstallOfferBlocksTheComputerStep) {
  std::optional<bool> decided;
  onboarding->offerInstallation([&](bool d) { decided = d; });
  EXPECT_EQ(step(), W::Step(W::Install{}));
  EXPECT_EQ(onboarding->window().progress(), std::nullopt);
  C pushed{C::Ready{}};
  onboarding->showComputerSetup(pushed, true);
  EXPECT_EQ(step(), W::Step(W::Install{}));  // remembered only
  EXPECT_EQ(onboarding->computerSetup(), pushed);
  onboarding->hideComputerSetup();
  EXPECT_EQ(step(), W::Step(W::Install{}));
  onboarding->showComputerSetup(pushed, false);

  press(Action::of(Kind::openWithoutMoving));
  EXPECT_EQ(decided, true);
  EXPECT_FALSE(window->visible);
  onboarding->showComputerSetup(pushed, false);  // the next push shows it
  EXPECT_EQ(step(), W::Step(W::Computer{pushed, true}));

  // "Show in File Manager" reveals the bundle and quits.
  make();
  decided.reset();
  onboarding->offerInstallation([&](bool d) { decided = d; });
  press(Action::of(Kind::showInFinder));
  EXPECT_EQ(reveals, 1);
  EXPECT_EQ(decided, false);
  EXPECT_FALSE(window->visible);
}

TEST_F(OnboardingTest, CloseHandlerByStep) {
  struct Case {
    const char* name;
    std::function<void(OnboardingTest&)> arrange;
    bool revealsApp;
    std::vector<std::string> computerCalls;
    std::vector<std::string> authCalls;
    bool stays;
  };
  const std::vector<Case> cases = {
      {"no step", [](OnboardingTest&) {}, true, {}, {}, false},
      {"welcome", [](OnboardingTest& t) { t.welcome(); }, true, {}, {}, false},
      {"done",
       [](OnboardingTest& t) {
         t.welcome();
         t.onboarding->showComputerSetup(
             C{C::Connected{{{"accessibility", "granted"}, {"screen_recording", "granted"}}, true}}, false);
         t.press(Action::of(Kind::finishSetup));
         t.computer->calls.clear();
       },
       true, {}, {}, false},
      {"sign-in while finishing",
       [](OnboardingTest& t) {
         t.auth->finishing = true;
         t.onboarding->showDesktopAuth(S{S::SigningIn{}, {}, {}, {}, false}, true);
       },
       false, {}, {}, true},
      // A silent end of the cookie installation leaves "Signing in…" up; Escape
      // still ends the step.
      {"sign-in stuck on signing in",
       [](OnboardingTest& t) {
         t.onboarding->showComputerSetup(C{C::Ready{}}, false);
         t.onboarding->showDesktopAuth(S{S::SigningIn{}, {}, {}, {}, false}, true);
       },
       true, {"closeSetup"}, {"cancelSignIn"}, false},
      {"computer",
       [](OnboardingTest& t) { t.onboarding->showComputerSetup(C{C::Ready{}}, false); },
       true, {"closeSetup"}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    withAuth();
    revealed = 0;
    c.arrange(*this);
    auto stepBefore = onboarding->window().step();
    window->requestClose();
    EXPECT_EQ(revealed, c.revealsApp ? 1 : 0);
    EXPECT_EQ(computer->calls, c.computerCalls);
    EXPECT_EQ(auth->calls, c.authCalls);
    EXPECT_EQ(window->visible, c.stays);
    EXPECT_EQ(onboarding->window().step(), c.stays ? stepBefore : std::nullopt);
    EXPECT_EQ(completed(), c.revealsApp);
    EXPECT_FALSE(onboarding->firstRun() && c.revealsApp);
  }

  // The install step: closing it quits.
  make();
  std::optional<bool> decided;
  onboarding->offerInstallation([&](bool d) { decided = d; });
  window->requestClose();
  EXPECT_EQ(decided, false);
  EXPECT_FALSE(window->visible);
  EXPECT_FALSE(completed());
}

TEST_F(OnboardingTest, ComputerSetupOutsideTheFirstRun) {
  withAuth();
  // Remembered while the sign-in step shows, then shown when it ends.
  onboarding->showDesktopAuth(S{S::Ready{}, {}, {}, {}, false}, true);
  C pushed{C::Connected{{{"accessibility", "denied"}}, true}};
  onboarding->showComputerSetup(pushed, true);
  EXPECT_TRUE(showing<W::SignIn>());
  int presents = window->presents;
  onboarding->hideDesktopAuth(true);
  EXPECT_EQ(step(), W::Step(W::Computer{pushed, true}));
  EXPECT_EQ(onboarding->window().progress(), std::nullopt);
  EXPECT_EQ(window->presents, presents + 1);
  EXPECT_EQ(window->contentHeight, 710);

  // "Done" outside the first run ends the step and shows the main window.
  press(Action::of(Kind::finishSetup));
  EXPECT_EQ(computer->calls, std::vector<std::string>{"closeSetup"});
  EXPECT_FALSE(window->visible);
  EXPECT_EQ(revealed, 1);
  EXPECT_FALSE(onboarding->computerSetup());
  EXPECT_TRUE(onboarding->permissions().empty());

  // A hide while another step shows changes nothing there.
  onboarding->showDesktopAuth(S{S::Ready{}, {}, {}, {}, false}, true);
  onboarding->hideComputerSetup();
  EXPECT_TRUE(showing<W::SignIn>());
  EXPECT_EQ(revealed, 1);
}

TEST_F(OnboardingTest, ActionsReachTheCoordinators) {
  withAuth();
  onboarding->showComputerSetup(C{C::Connected{{{"accessibility", "denied"}}, true}}, false);
  press(Action::requestPermission("accessibility"));
  press(Action::revealPermissionApp("accessibility"));
  onboarding->showComputerSetup(C{C::Ready{}}, false);
  press(Action::of(Kind::connect));
  onboarding->showComputerSetup(C{C::Connecting{true}}, false);
  press(Action::of(Kind::cancelConnect));
  onboarding->showComputerSetup(C{C::Connecting{false}}, false);
  press(Action::of(Kind::disconnect));
  onboarding->showComputerSetup(C{C::BackgroundDisabled{"x"}}, false);
  press(Action::of(Kind::openLoginItems));
  press(Action::of(Kind::retryVerification));
  onboarding->showComputerSetup(C{C::SignedOut{}}, false);
  press(Action::of(Kind::signIn));
  EXPECT_EQ(computer->calls,
            (std::vector<std::string>{"requestPermission accessibility", "revealPermissionApp accessibility", "connect",
                                      "cancelConnect", "disconnect", "openBackgroundSettings", "retryVerification"}));
  EXPECT_EQ(auth->calls, std::vector<std::string>{"signIn 0"});
  onboarding->showDesktopAuth(S{S::Ready{}, {}, {}, {}, false}, false);
  press(Action::of(Kind::copyLink));
  EXPECT_EQ(auth->calls.back(), "copySignInLink");
}

TEST_F(OnboardingTest, BecomingActiveRefreshesAPresentedSetup) {
  app.setActive(true);
  executor.runUntilIdle();
  EXPECT_TRUE(computer->calls.empty());
  app.setActive(false);
  onboarding->showComputerSetup(C{C::Ready{}}, false);
  app.setActive(true);
  EXPECT_TRUE(computer->calls.empty());  // on the next turn
  executor.runUntilIdle();
  EXPECT_EQ(computer->calls, std::vector<std::string>{"refresh"});

  // Gone before the turn: nothing.
  app.setActive(false);
  app.setActive(true);
  onboarding.reset();
  executor.runUntilIdle();
  EXPECT_EQ(computerCalls, std::vector<std::string>{"refresh"});
}

TEST(OnboardingSession, CookieRules) {
  using namespace std::chrono;
  auto now = HttpCookie::WallClock::time_point(hours(500000));
  const Url home = *Url::parse("https://app.example.com/");
  struct Case {
    const char* name;
    HttpCookie cookie;
    bool counts;
  } cases[] = {
      {"host cookie", {"better-auth.session_token", "v", "app.example.com"}, true},
      {"secure prefix, parent domain with a dot", {"__Secure-better-auth.session_token", "v", ".example.com"}, true},
      {"upper-case domain, trailing dots", {"better-auth.session_token", "v", "..APP.Example.com.."}, true},
      {"top-level label only", {"better-auth.session_token", "v", ".com"}, false},
      {"another host", {"better-auth.session_token", "v", "other.example.com"}, false},
      {"a suffix that is no parent", {"better-auth.session_token", "v", "p.example.com"}, false},
      {"only session_token", {"session_token", "v", "app.example.com"}, false},
      {"case differs", {"Better-Auth.session_token", "v", "app.example.com"}, false},
      {"expired", {"better-auth.session_token", "v", "app.example.com", "/", false, false, {}, now - seconds(1)},
       false},
      {"expires now", {"better-auth.session_token", "v", "app.example.com", "/", false, false, {}, now}, false},
      {"later expiry", {"better-auth.session_token", "v", "app.example.com", "/", false, false, {}, now + hours(1)},
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(Onboarding::hasSession({c.cookie}, home, now), c.counts) << c.name;
  EXPECT_TRUE(Onboarding::hasSession({cases[5].cookie, cases[0].cookie}, home, now));
  EXPECT_FALSE(Onboarding::hasSession({}, home, now));
  EXPECT_FALSE(Onboarding::hasSession({cases[0].cookie}, *Url::parse("file:///x"), now));
}

}  // namespace
}  // namespace velmiro
