#include "app/main/app_delegate.h"

#include <gtest/gtest.h>

#include "app/main/app_installation.h"
#include "app/testing/stand_ins.h"
#include "app/web/app_identity.h"
#include "base/executor.h"
#include "platform/app/testing/fake_app.h"
#include "platform/app_registry/testing/fake_application_registry.h"
#include "platform/http/testing/fake_http_client.h"
#include "platform/log/testing/fake_logger.h"
#include "platform/pasteboard/testing/fake_pasteboard.h"
#include "platform/web/testing/fake_web.h"
#include "shared/mac_app_error.h"

namespace velmiro {
namespace {

using platform::FakeApplication;
using platform::FakeWebPlatform;
using platform::FakeWebView;

// Recording fakes of the parts the launch wires together; all write one journal.
struct Journal {
  std::vector<std::string> entries;
  void add(std::string e) { entries.push_back(std::move(e)); }
};

class RecordingNotifications final : public Notifications {
 public:
  explicit RecordingNotifications(Journal& j) : j_(j) {}
  void start(const WebOrigin& origin) override { j_.add("notifications.start " + origin.host()); }
  void setHome(const Url& home) override { j_.add("notifications.home " + home.str()); }
  void requestAuthorizationIfNeeded() override { j_.add("notifications.requestAuthorization"); }
  void registerForPushIfNeeded() override { j_.add("notifications.registerForPush"); }
  std::shared_ptr<platform::ScriptMessageHandlerWithReply> handler() override {
    return makeUnavailableBridge(*WebOrigin::from(Url::parse("https://app.example.com")));
  }
  std::string userScript(const WebOrigin&) override { return "/* notifications */"; }

 private:
  Journal& j_;
};

class RecordingOnboarding final : public OnboardingFlow {
 public:
  explicit RecordingOnboarding(Journal& j) : j_(j) {}
  void showComputerSetup(const ComputerSetup&, bool) override {}
  void hideComputerSetup() override {}
  void offerInstallation(std::function<void(bool)> decided) override {
    j_.add("onboarding.offerInstallation");
    decide = std::move(decided);
  }
  Task<bool> welcomeIfNeeded(CookieReader) override {
    j_.add("onboarding.welcomeIfNeeded");
    co_return showsWelcome;
  }
  void showDesktopAuth(const DesktopAuthStatus&, bool front) override { j_.add(front ? "auth.show front" : "auth.show"); }
  void hideDesktopAuth(bool) override { j_.add("auth.hide"); }
  std::function<void(bool)> decide;
  bool showsWelcome = false;

 private:
  Journal& j_;
};

class RecordingUpdater final : public Updater {
 public:
  explicit RecordingUpdater(Journal& j) : j_(j) {}
  void start() override { j_.add("updater.start"); }

 private:
  Journal& j_;
};

class LaunchTest : public ::testing::Test {
 protected:
  AppEnvironment environment(const std::string& home) {
    AppEnvironment env{app, web};
    env.resolveConfiguration = [this, home] {
      journal.add("configuration");
      return MacAppConfiguration::resolve(home);
    };
    env.appIconPath = "/bundle/Contents/Resources/AppIcon.icns";
    env.currentRestriction = [this] {
      journal.add("installation");
      return restriction;
    };
    env.notifications = std::make_shared<RecordingNotifications>(journal);
    env.makeOnboarding = [this](TandemryCoordinator&, const Url& h) {
      journal.add("onboarding " + h.str());
      onboarding = std::make_shared<RecordingOnboarding>(journal);
      onboarding->showsWelcome = showsWelcome;
      return onboarding;
    };
    env.makeSessionObserver = [this](const Url& home, std::shared_ptr<platform::HttpCookieStore> store,
                                     std::chrono::seconds refresh, std::chrono::seconds timeout) {
      journal.add("session " + std::to_string(refresh.count()) + "/" + std::to_string(timeout.count()));
      sessionStore = store;
      session = WebSessionObserver::make(home, store, refresh, timeout, http);
      return session;
    };
    env.desktopAuthServices.registry = &registry;
    env.desktopAuthServices.pasteboard = &pasteboard;
    env.desktopAuthServices.http = &http;
    env.makeUpdater = [this] {
      journal.add("updater");
      return std::make_shared<RecordingUpdater>(journal);
    };
    return env;
  }

  // The recording parts of environment(home) (configuration, installation,
  // notifications, onboarding, session; the updater when `updater`) over
  // another application and web platform.
  AppEnvironment freshEnvironment(FakeApplication& freshApp, FakeWebPlatform& freshWeb, const std::string& home,
                                  bool updater = false) {
    AppEnvironment env = environment(home);
    AppEnvironment fresh{freshApp, freshWeb};
    fresh.resolveConfiguration = env.resolveConfiguration;
    fresh.currentRestriction = env.currentRestriction;
    fresh.notifications = env.notifications;
    fresh.makeOnboarding = env.makeOnboarding;
    fresh.makeSessionObserver = env.makeSessionObserver;
    if (updater) fresh.makeUpdater = env.makeUpdater;
    return fresh;
  }

  FakeWebView& mainView() { return *web.views.at(0); }

  VirtualExecutor executor;
  FakeApplication app;
  FakeWebPlatform web;
  Journal journal;
  std::optional<AppInstallation::Restriction> restriction;
  bool showsWelcome = false;
  std::shared_ptr<RecordingOnboarding> onboarding;
  std::shared_ptr<WebSessionObserver> session;
  std::shared_ptr<platform::HttpCookieStore> sessionStore;
  platform::FakeHttpClient http;
  platform::FakeApplicationRegistry registry;
  platform::FakePasteboard pasteboard;
};

TEST_F(LaunchTest, RunsInOrderAndShowsTheWindowOnTheProductionOrigin) {
  app.loadableImages = {"/bundle/Contents/Resources/AppIcon.icns"};
  AppDelegate delegate(environment("https://app.example.com"));
  delegate.applicationOpenURLs({"https://app.example.com/chat/early", "https://elsewhere.example/x"});
  delegate.applicationDidFinishLaunching();
  executor.runUntilIdle();

  EXPECT_EQ(journal.entries, (std::vector<std::string>{
                                 "updater",  // made with the delegate
                                 "configuration", "notifications.start app.example.com",
                                 "notifications.home https://app.example.com", "onboarding https://app.example.com",
                                 "session 15/8", "installation", "updater.start",
                                 "onboarding.welcomeIfNeeded"}));
  EXPECT_EQ(app.iconImage, "/bundle/Contents/Resources/AppIcon.icns");
  ASSERT_TRUE(delegate.signInMenuItem());
  ASSERT_TRUE(delegate.controller());
  EXPECT_TRUE(delegate.isReadyToOpenURLs());
  EXPECT_TRUE(delegate.pendingOpenURLs().empty());
  // Home first, then the queued URL of the app's origin; the foreign one is left alone.
  ASSERT_EQ(mainView().loads.size(), 2u);
  EXPECT_EQ(mainView().loads[0].url, "https://app.example.com");
  EXPECT_EQ(mainView().loads[0].timeout, std::chrono::seconds(60));
  EXPECT_EQ(mainView().loads[1].url, "https://app.example.com/chat/early");
  // The window is shown, brought to the front and the app activated.
  auto* window = app.windows.at(0);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isKey);
  EXPECT_EQ(app.journal.back(), "activate:ignoringOtherApps");
  EXPECT_EQ(delegate.computer().presenter, onboarding.get());
  // The observer watches the default persistent store, which the main view uses too;
  // with no session cookie in it, the user is signed out.
  EXPECT_EQ(sessionStore, web.cookieStore);
  EXPECT_EQ(mainView().httpCookieStore(), web.cookieStore);
  EXPECT_EQ(session->state(), WebSessionObserver::State::signedOut);
  EXPECT_FALSE(delegate.signInMenuItem()->hidden);

  // The sign-in item is visible only while signed out; signing in asks for notifications.
  session->onChange(WebSessionObserver::State::signedOut);
  EXPECT_FALSE(delegate.signInMenuItem()->hidden);
  session->onChange(WebSessionObserver::State::unknown);
  EXPECT_TRUE(delegate.signInMenuItem()->hidden);
  journal.entries.clear();
  session->onChange(WebSessionObserver::State::signedIn);
  EXPECT_TRUE(delegate.signInMenuItem()->hidden);
  EXPECT_EQ(journal.entries,
            (std::vector<std::string>{"notifications.requestAuthorization", "notifications.registerForPush"}));
  EXPECT_EQ(session->signOutGuard(), delegate.computer().accountRevision());
}

TEST_F(LaunchTest, EveryURLIsOfferedToTheDesktopSignInFirst) {
  AppDelegate delegate(environment("https://app.example.com"));
  delegate.applicationDidFinishLaunching();
  executor.runUntilIdle();
  auto auth = delegate.controller()->desktopAuth();
  ASSERT_TRUE(auth);
  EXPECT_EQ(std::dynamic_pointer_cast<DesktopAuthCoordinator>(onboarding->auth.lock()), auth);
  auth->begin("/");
  EXPECT_EQ(journal.entries.back(), "auth.show front");
  std::string state = auth->attempt()->state();
  std::size_t loads = mainView().loads.size();
  delegate.applicationOpenURLs({"inc.orvanes.macos://auth/callback?error=cancelled&state=" + state,
                                "https://app.example.com/chat/2"});
  EXPECT_EQ(auth->state(), DesktopAuthCoordinator::State::cancelled);
  EXPECT_EQ(journal.entries.back(), "auth.hide");
  ASSERT_EQ(mainView().loads.size(), loads + 1);
  EXPECT_EQ(mainView().loads.back().url, "https://app.example.com/chat/2");
}

TEST_F(LaunchTest, OneRuleDecidesWhetherTheDesktopSignInExists) {
  // Homes on the production origin that are not the production URL itself.
  for (const char* home : {"https://app.example.com:443", "https://APP.example.com", "https://app.example.com/chat",
                           "https://app.example.com/?x=1"}) {
    SCOPED_TRACE(home);
    FakeApplication freshApp;
    FakeWebPlatform freshWeb;
    AppDelegate delegate(freshEnvironment(freshApp, freshWeb, home));
    delegate.applicationDidFinishLaunching();
    executor.runUntilIdle();
    ASSERT_TRUE(delegate.controller());
    EXPECT_FALSE(delegate.signInMenuItem());
    EXPECT_FALSE(delegate.webSession());
    EXPECT_FALSE(delegate.controller()->hasDesktopSignIn());
    delegate.controller()->beginDesktopSignIn();  // does nothing, and nothing breaks
    auto& content = static_cast<platform::FakeUserContentController&>(*freshWeb.views.at(0)->userContentController());
    EXPECT_NE(content.scripts.at(0).source.find("supportsDesktopBrowserSignIn:false"), std::string::npos);
    EXPECT_FALSE(content.handlers.count("orvanesDesktopAuth"));
  }
}

TEST_F(LaunchTest, ConfigurationFailureShowsOneAlertAndQuits) {
  AppDelegate delegate(environment("ftp://nowhere"));
  delegate.applicationDidFinishLaunching();
  executor.runUntilIdle();
  ASSERT_EQ(app.modalAlerts.size(), 1u);
  EXPECT_EQ(app.modalAlerts[0].messageText, "Velmiro can't start because its web app address is not valid.");
  EXPECT_TRUE(app.modalAlerts[0].informativeText.empty());
  EXPECT_TRUE(app.modalAlerts[0].buttons.empty());
  EXPECT_TRUE(app.terminated);
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"updater", "configuration"}));
  EXPECT_TRUE(app.windows.empty());
  EXPECT_FALSE(delegate.mainWindow());
}

TEST_F(LaunchTest, AFailedPushRegistrationWritesOneLogLine) {
  auto env = environment("https://app.example.com");
  auto log = std::make_shared<platform::FakeLogger>();
  env.pushLog = log;
  AppDelegate delegate(env);
  delegate.applicationDidFinishLaunching();
  executor.runUntilIdle();
  delegate.applicationDidFailToRegisterForRemoteNotifications("Linux has no push notification service.");
  delegate.applicationDidFailToRegisterForRemoteNotifications("again");
  ASSERT_EQ(log->entries.size(), 2u);
  EXPECT_EQ(log->entries[0].message, "Quorvel: push registration unavailable: Linux has no push notification service.");
  EXPECT_EQ(log->entries[1].message, "Quorvel: push registration unavailable: again");
  EXPECT_TRUE(app.modalAlerts.empty());
}

TEST_F(LaunchTest, WithoutDesktopSignInThereIsNoObserverAndWelcomeKeepsTheWindowHidden) {
  showsWelcome = true;
  AppDelegate delegate(environment("http://127.0.0.1:8080"));
  delegate.applicationDidFinishLaunching();
  executor.runUntilIdle();
  EXPECT_FALSE(delegate.signInMenuItem());
  EXPECT_FALSE(delegate.webSession());
  ASSERT_TRUE(delegate.controller());
  EXPECT_FALSE(app.windows.at(0)->isVisible());
  // The onboarding reveals it later.
  onboarding->revealApp();
  EXPECT_TRUE(app.windows.at(0)->isVisible());
}

TEST_F(LaunchTest, InstallRestrictionWaitsForTheUsersChoice) {
  for (bool continueHere : {false, true}) {
    SCOPED_TRACE(continueHere);
    FakeApplication freshApp;
    FakeWebPlatform freshWeb;
    restriction = AppInstallation::Restriction::readOnlyVolume;
    AppDelegate delegate(freshEnvironment(freshApp, freshWeb, "https://app.example.com", true));
    delegate.applicationOpenURLs({"https://app.example.com/chat/1"});
    delegate.applicationDidFinishLaunching();
    executor.runUntilIdle();
    EXPECT_TRUE(freshApp.windows.empty());
    EXPECT_FALSE(delegate.isReadyToOpenURLs());
    ASSERT_TRUE(onboarding->decide);
    onboarding->decide(continueHere);
    executor.runUntilIdle();
    EXPECT_EQ(freshApp.terminated, !continueHere);
    EXPECT_EQ(freshApp.windows.size(), continueHere ? 1u : 0u);
    EXPECT_EQ(delegate.isReadyToOpenURLs(), continueHere);
  }
}

TEST_F(LaunchTest, ClosedMainWindowIsReplacedOnTheNextRequest) {
  auto env = environment("https://app.example.com");
  auto notifications = env.notifications;
  AppDelegate delegate(std::move(env));
  delegate.applicationDidFinishLaunching();
  executor.runUntilIdle();
  WebWindow* first = delegate.controller().get();
  app.windows.at(0)->userClose();
  EXPECT_TRUE(first->isClosed());
  // A notification click brings up a new window, then calls the page function.
  notifications->click("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  ASSERT_EQ(web.views.size(), 2u);
  EXPECT_TRUE(app.windows.at(1)->isVisible());
  EXPECT_EQ(web.views[1]->evaluatedScripts.back(),
            "window.__orvanesNotificationClick && "
            "window.__orvanesNotificationClick('E621E1F8-C36C-495A-93FC-0C247A3E6E5F')");
  // Publishing never makes a window.
  notifications->publish("x()");
  EXPECT_EQ(web.views.size(), 2u);
  EXPECT_EQ(web.views[1]->evaluatedScripts.back(), "x()");
}

TEST(AppIdentity, AcceptsOnlyThreeDigitRuns) {
  const std::string prefix = "Version/17.0 Safari/605.1.15 OrvanesMacApp/";
  EXPECT_EQ(AppIdentity::userAgent("1.2.3"), prefix + "1.2.3");
  EXPECT_EQ(AppIdentity::userAgent("10.20.3000"), prefix + "10.20.3000");
  for (const char* bad : {"1.2", "1.2.3.4", "1.2.3-beta", "v1.2.3", " 1.2.3", "", "1..3", "1.2.", ".1.2",
                          "1.2.3\n", "１.2.3"}) {
    EXPECT_EQ(AppIdentity::userAgent(std::string(bad)), prefix + "0.0.0") << bad;
  }
  EXPECT_EQ(AppIdentity::userAgent(std::nullopt), prefix + "0.0.0");
  std::string longest = std::string(10, '1') + "." + std::string(10, '2') + "." + std::string(10, '3');
  EXPECT_EQ(AppIdentity::userAgent(longest), prefix + longest);  // 32 bytes
  EXPECT_EQ(AppIdentity::userAgent(longest + "3"), prefix + "0.0.0");
}

TEST(AppInstallation, RestrictionOfPaths) {
  using R = AppInstallation::Restriction;
  const std::string uuid = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  struct Case {
    std::string path;
    std::optional<bool> readOnly;
    std::optional<R> expected;
  } cases[] = {
      {"/private/var/folders/x/AppTranslocation/" + uuid + "/d/Velmiro.app", true, R::translocated},
      {"/private/var/folders/x/AppTranslocation/" + uuid + "/d/Velmiro.app", false, std::nullopt},
      {"/private/var/folders/x/AppTranslocation/" + uuid + "/d/Velmiro.app", std::nullopt, std::nullopt},
      {"/x/AppTranslocation/" + uuid + "/e/Velmiro.app", true, R::readOnlyVolume},
      {"/x/AppTranslocation/not-a-uuid/d/Velmiro.app", true, R::readOnlyVolume},
      {"/x/AppTranslocation/" + uuid, true, R::readOnlyVolume},
      {"/x/apptranslocation/" + uuid + "/d/Velmiro.app", true, R::readOnlyVolume},
      // Only the first such component counts.
      {"/x/AppTranslocation/nope/AppTranslocation/" + uuid + "/d/V.app", true, R::readOnlyVolume},
      {"/media/disk/Velmiro.app", true, R::readOnlyVolume},
      {"/x/./AppTranslocation/" + uuid + "/d/", true, R::translocated},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppInstallation::restriction(c.path, c.readOnly), c.expected) << c.path;
  }
}

// Where the package installed the bundle it stays, read-only or not; any other
// bundle tree is offered the install, as a read-only one when its volume is.
TEST(AppInstallation, OnlyThePackagesBundleIsInItsPlace) {
  using R = AppInstallation::Restriction;
  const std::string uuid = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  struct Case {
    std::string path;
    std::optional<bool> readOnly;
    bool installed;
    std::optional<R> expected;
  } cases[] = {
      {"/usr/lib/velmiro/Velmiro.app", false, true, std::nullopt},
      {"/usr/lib/velmiro/Velmiro.app", true, true, std::nullopt},
      {"/usr/lib/velmiro/Velmiro.app", std::nullopt, true, std::nullopt},
      {"/home/p/src/velmiro/build/bundle/Velmiro.app", false, false, R::translocated},
      {"/tmp/copy/Velmiro.app", std::nullopt, false, R::translocated},
      {"/media/disk/Velmiro.app", true, false, R::readOnlyVolume},
      {"/x/AppTranslocation/" + uuid + "/d/Velmiro.app", true, false, R::translocated},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppInstallation::restriction(c.path, c.readOnly, c.installed), c.expected) << c.path;
  }
}

TEST(AppInstallation, ReadsTheFileSystemState) {
  EXPECT_EQ(AppInstallation::volumeIsReadOnly("/proc/self/nonexistent"), std::nullopt);
  EXPECT_EQ(AppInstallation::volumeIsReadOnly("/tmp"), false);
}

// Each menu as "title|action|key" per item (hidden ones too, marked "(hidden)"),
// "-" between sections and "[windows]" for the window list.
std::vector<std::pair<std::string, std::vector<std::string>>> menuTable(const platform::MenuBar& bar) {
  std::vector<std::pair<std::string, std::vector<std::string>>> table;
  for (const auto& menu : bar.menus) {
    std::vector<std::string> rows;
    for (const auto& section : menu.sections) {
      if (!rows.empty()) rows.push_back("-");
      if (section.windowList) rows.push_back("[windows]");
      for (const auto& item : section.items) {
        rows.push_back(item.title + "|" + item.action + "|" + item.key + (item.hidden ? " (hidden)" : ""));
      }
    }
    table.emplace_back(menu.title, rows);
  }
  return table;
}

class MenuTest : public LaunchTest {
 protected:
  void launch(const std::string& home) {
    delegate = std::make_unique<AppDelegate>(environment(home));
    app.setDelegate(delegate.get());
    delegate->applicationDidFinishLaunching();
    executor.runUntilIdle();
  }
  std::unique_ptr<AppDelegate> delegate;
};

TEST_F(MenuTest, TheMenuBarAsTheTablesGiveIt) {
  launch("https://app.example.com");
  using Rows = std::vector<std::string>;
  std::vector<std::pair<std::string, Rows>> expected = {
      {"Velmiro",
       {"About Velmiro|about|", "-", "Settings\u2026|settings|<Primary>comma", "Check for Updates\u2026|checkForUpdates|",
        "-", "Sign In\u2026|signIn| (hidden)", "Computer connection\u2026|tandemry|", "-", "Hide Velmiro|hide|<Primary>h",
        "Hide Others|hideOtherApplications|<Primary><Alt>h", "Show All|unhideAllApplications|", "-",
        "Quit Velmiro|quit|<Primary>q"}},
      {"File", {"New chat|newChat|<Primary>n", "Close Window|closeWindow|<Primary>w"}},
      {"Edit",
       {"Undo|undo|<Primary>z", "Redo|redo|<Primary><Shift>z", "-", "Cut|cut|<Primary>x", "Copy|copy|<Primary>c",
        "Paste|paste|<Primary>v", "Select All|selectAll|<Primary>a"}},
      {"View",
       {"Reload|reload|<Primary>r", "Back|goBack|<Primary>bracketleft", "Forward|goForward|<Primary>bracketright", "-",
        "Actual Size|actualSize|<Primary>0", "Zoom In|zoomIn|<Primary>plus", "Zoom Out|zoomOut|<Primary>minus"}},
      {"Window", {"Minimize|minimize|<Primary>m", "Zoom|zoom|", "-", "[windows]"}},
  };
  // The session settled signed out at launch: the item shows since then.
  EXPECT_FALSE(delegate->signInMenuItem()->hidden);
  auto table = menuTable(app.menuBar);
  expected[0].second[5] = "Sign In\u2026|signIn|";
  EXPECT_EQ(table, expected);
  // The application menu refreshes the session when it opens.
  EXPECT_EQ(app.menuBar.menus[0].openAction, "applicationMenuOpen");

  // Without an update controller, and on X11 for hiding others, these name no action.
  for (const char* missing : {"checkForUpdates", "hideOtherApplications", "unhideAllApplications"}) {
    EXPECT_FALSE(app.actions.count(missing)) << missing;
  }
  for (const auto& [title, rows] : expected) {
    for (const auto& row : rows) {
      std::string action = row.find('|') == std::string::npos ? "" : row.substr(row.find('|') + 1);
      action = action.substr(0, action.find('|'));
      if (action.empty() || action == "checkForUpdates" || action == "hideOtherApplications" ||
          action == "unhideAllApplications") {
        continue;
      }
      EXPECT_TRUE(app.isEnabled(action)) << action;
    }
  }

  // Visible exactly while signed out.
  session->onChange(WebSessionObserver::State::signedIn);
  EXPECT_EQ(app.shownEntries(0)[5], "Computer connection\u2026");
  session->onChange(WebSessionObserver::State::signedOut);
  EXPECT_EQ(app.shownEntries(0)[5], "Sign In\u2026");
}

TEST_F(MenuTest, WithoutTheDesktopSignInTheApplicationMenuHasTwelveEntries) {
  launch("http://127.0.0.1:8080");
  EXPECT_EQ(app.shownEntries(0),
            (std::vector<std::string>{"About Velmiro", "-", "Settings\u2026", "Check for Updates\u2026", "-",
                                      "Computer connection\u2026", "-", "Hide Velmiro", "Hide Others", "Show All", "-",
                                      "Quit Velmiro"}));
  EXPECT_FALSE(app.actions.count("signIn"));
}

TEST_F(MenuTest, StandardItemsGoToThePlatform) {
  launch("http://127.0.0.1:8080");
  using platform::StandardCommand;
  for (const char* action : {"closeWindow", "minimize", "zoom", "hide", "undo", "redo", "cut", "copy", "paste", "selectAll"}) {
    EXPECT_TRUE(app.trigger(action)) << action;
  }
  EXPECT_EQ(app.standardCommands,
            (std::vector<StandardCommand>{StandardCommand::closeWindow, StandardCommand::minimize, StandardCommand::zoom,
                                          StandardCommand::hide, StandardCommand::undo, StandardCommand::redo,
                                          StandardCommand::cut, StandardCommand::copy, StandardCommand::paste,
                                          StandardCommand::selectAll}));
  app.trigger("about");
  EXPECT_EQ(app.aboutPanels, (std::vector<std::string>{"Velmiro "}));
  app.trigger("quit");
  EXPECT_EQ(app.terminationRequests, 1);
}

TEST_F(MenuTest, ZoomStaysWithinItsLimits) {
  launch("http://127.0.0.1:8080");
  FakeWebView& view = mainView();
  for (int i = 0; i < 12; ++i) app.trigger("zoomIn");
  EXPECT_DOUBLE_EQ(view.zoom, 2.0);
  app.trigger("actualSize");
  EXPECT_DOUBLE_EQ(view.zoom, 1.0);
  struct Case {
    double from;
    const char* action;
    double to;
  };
  for (const Case& c : {Case{1.95, "zoomIn", 2.0}, Case{2.0, "zoomIn", 2.0}, Case{0.55, "zoomOut", 0.5},
                        Case{0.5, "zoomOut", 0.5}, Case{1.0, "zoomOut", 0.9}, Case{1.3, "actualSize", 1.0}}) {
    SCOPED_TRACE(std::to_string(c.from) + " " + c.action);
    view.zoom = c.from;
    app.trigger(c.action);
    EXPECT_NEAR(view.zoom, c.to, 1e-9);
  }
}

TEST_F(MenuTest, ViewCommandsActOnTheActiveWebView) {
  launch("http://127.0.0.1:8080");
  FakeWebView& main = mainView();
  // A popup in front: its own view, its own zoom.
  auto popupWindow = app.makeWindow({640, 780}, {});
  auto popupView = web.makeWebView({});
  popupWindow->setContentView(*popupView);
  app.keyWindow = popupWindow.get();
  auto& popup = static_cast<FakeWebView&>(*popupView);
  for (const char* action : {"reload", "goBack", "goForward", "zoomIn"}) app.trigger(action);
  EXPECT_EQ(popup.history, (std::vector<std::string>{"reload", "back", "forward"}));
  EXPECT_NEAR(popup.zoom, 1.1, 1e-9);
  EXPECT_TRUE(main.history.empty());
  EXPECT_DOUBLE_EQ(main.zoom, 1.0);

  // A sheet in front of the main window, or no window at all: the main view.
  auto* mainWindow = app.windows.at(0);
  mainWindow->beginSheet(platform::Alert{"?", "", {}}, {});
  for (platform::Window* key : {static_cast<platform::Window*>(mainWindow), static_cast<platform::Window*>(nullptr)}) {
    app.keyWindow = key;
    main.history.clear();
    main.setURL("http://127.0.0.1:8080/");
    app.trigger("reload");
    app.trigger("goBack");
    EXPECT_EQ(main.history, (std::vector<std::string>{"reload", "back"}));
  }
  // A main view that never loaded anything opens the home instead.
  main.setURL(std::nullopt);
  main.history.clear();
  std::size_t loads = main.loads.size();
  app.trigger("reload");
  EXPECT_TRUE(main.history.empty());
  ASSERT_EQ(main.loads.size(), loads + 1);
  EXPECT_EQ(main.loads.back().url, "http://127.0.0.1:8080");
}

TEST_F(MenuTest, BeforeLaunchThereIsNoActiveWebView) {
  AppDelegate early(environment("http://127.0.0.1:8080"));
  EXPECT_EQ(early.activeWebView(), nullptr);
  early.zoomIn();
  early.reload();
}

TEST_F(MenuTest, QuittingDisablesEveryDelegateItem) {
  launch("https://app.example.com");
  for (const auto& action : AppDelegate::delegateActions()) EXPECT_TRUE(app.isEnabled(action)) << action;
  ASSERT_TRUE(app.trigger("quit"));
  EXPECT_TRUE(delegate->terminating);
  for (const auto& action : AppDelegate::delegateActions()) EXPECT_FALSE(app.isEnabled(action)) << action;
  for (const char* action : {"quit", "copy", "paste", "about", "closeWindow"}) EXPECT_TRUE(app.isEnabled(action)) << action;
  // A menu opening validates again; nothing turns them back on.
  app.openMenu(0);
  app.openMenu(3);
  for (const auto& action : AppDelegate::delegateActions()) EXPECT_FALSE(app.isEnabled(action)) << action;
}

TEST_F(MenuTest, ActionsOfTheApplicationMenu) {
  launch("https://app.example.com");
  std::size_t loads = mainView().loads.size();
  app.trigger("settings");
  ASSERT_EQ(mainView().loads.size(), loads + 1);
  EXPECT_EQ(mainView().loads.back().url, "https://app.example.com/settings");
  // "Sign In…" begins the desktop sign-in only while signed out.
  EXPECT_EQ(session->state(), WebSessionObserver::State::signedOut);
  journal.entries.clear();
  app.trigger("signIn");
  EXPECT_TRUE(delegate->controller()->desktopAuth()->attempt());
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"auth.show front"}));
}

TEST_F(MenuTest, SignInDoesNothingBeforeTheSessionIsKnown) {
  delegate = std::make_unique<AppDelegate>(environment("https://app.example.com"));
  delegate->applicationDidFinishLaunching();
  ASSERT_EQ(session->state(), WebSessionObserver::State::unknown);
  app.trigger("signIn");
  executor.runUntilIdle();
  EXPECT_FALSE(delegate->controller()->desktopAuth()->attempt());
}

TEST_F(MenuTest, URLsAreRoutedInOrder) {
  const std::string uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  restriction = AppInstallation::Restriction::readOnlyVolume;
  delegate = std::make_unique<AppDelegate>(environment("http://127.0.0.1:8080"));
  // Before start-up: queued, in arrival order.
  delegate->applicationOpenURLs({"orvanes://chat/" + uuid + "?x=1", "not a url"});
  delegate->applicationOpenURLs({"https://elsewhere.example/x", "orvanes-quelt://chat/" + uuid + "#m"});
  delegate->applicationDidFinishLaunching();
  executor.runUntilIdle();
  EXPECT_EQ(delegate->pendingOpenURLs().size(), 4u);
  onboarding->decide(true);
  executor.runUntilIdle();
  EXPECT_TRUE(delegate->pendingOpenURLs().empty());
  std::vector<std::string> loaded;
  for (const auto& load : mainView().loads) loaded.push_back(load.url);
  EXPECT_EQ(loaded, (std::vector<std::string>{"http://127.0.0.1:8080", "http://127.0.0.1:8080/chat/" + uuid + "?x=1",
                                              "http://127.0.0.1:8080/chat/" + uuid + "#m"}));
  EXPECT_TRUE(app.windows.at(0)->isVisible());

  // Unknown schemes, hosts and identifiers, file names and text are ignored.
  std::size_t loads = mainView().loads.size();
  delegate->applicationOpenURLs({"orvanes://chat/not-a-uuid", "orvanes://room/" + uuid, "mailto:a@example.com",
                                 "file:///home/user/chat.txt", "", "::::", "orvanes://chat/" + uuid + "/extra"});
  EXPECT_EQ(mainView().loads.size(), loads);

  // A hundred in one call, all handled in order.
  std::vector<std::string> many;
  for (int i = 0; i < 100; ++i) many.push_back(i % 2 ? "junk " + std::to_string(i) : "orvanes://chat/" + uuid + "?n=" + std::to_string(i));
  delegate->applicationOpenURLs(many);
  ASSERT_EQ(mainView().loads.size(), loads + 50);
  EXPECT_EQ(mainView().loads.back().url, "http://127.0.0.1:8080/chat/" + uuid + "?n=98");

  // While quitting, dropped.
  delegate->terminating = true;
  delegate->applicationOpenURLs({"orvanes://chat/" + uuid});
  EXPECT_EQ(mainView().loads.size(), loads + 50);
  EXPECT_TRUE(delegate->pendingOpenURLs().empty());
}

TEST_F(MenuTest, ActivitiesAndReopen) {
  launch("http://127.0.0.1:8080");
  const std::string chat = "http://127.0.0.1:8080/chat/0F8FAD5B-D9CB-469F-A165-70867728950E";
  using platform::UserActivity;
  struct Case {
    UserActivity activity;
    bool handled;
  };
  std::size_t loads = mainView().loads.size();
  for (const Case& c : {Case{{UserActivity::browsingWeb, chat}, true},
                        Case{{"com.example.other", chat}, false},
                        Case{{UserActivity::browsingWeb, std::nullopt}, false},
                        Case{{UserActivity::browsingWeb, "https://elsewhere.example/chat/1"}, false},
                        Case{{UserActivity::browsingWeb, "no url"}, false}}) {
    SCOPED_TRACE(c.activity.activityType + " " + c.activity.webpageURL.value_or("(none)"));
    EXPECT_EQ(delegate->applicationContinueUserActivity(c.activity), c.handled);
  }
  ASSERT_EQ(mainView().loads.size(), loads + 1);
  EXPECT_EQ(mainView().loads.back().url, chat);

  // Reopen after the main window was closed: a new one on the home page.
  app.windows.at(0)->userClose();
  EXPECT_TRUE(delegate->applicationShouldHandleReopen(false));
  ASSERT_EQ(web.views.size(), 2u);
  EXPECT_EQ(web.views.at(1)->loads.at(0).url, "http://127.0.0.1:8080");
  EXPECT_TRUE(app.windows.back()->isVisible());
  // While quitting, nothing.
  delegate->terminating = true;
  app.windows.back()->userClose();
  EXPECT_FALSE(delegate->applicationShouldHandleReopen(false));
  EXPECT_EQ(web.views.size(), 2u);
}

class RecordingController final : public UpdaterController {
 public:
  RecordingController(Journal& j, UpdaterDelegate& delegate) : j_(j) {
    j_.add("controller.created");
    j_.add("feed " + delegate.feedURLString());
  }
  void startUpdater() override { j_.add("controller.start"); }
  void checkForUpdates() override { j_.add("controller.check"); }

 private:
  Journal& j_;
};

TEST(AppUpdater, StartsItsControllerOnceAndAnswersTheFeed) {
  EXPECT_EQ(UpdatePolicy::productionFeed(), "https://example.com/macos/appcast.xml");
  Journal journal;
  AppUpdater updater([&](UpdaterDelegate& d) { return std::make_unique<RecordingController>(journal, d); });
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"controller.created", "feed https://example.com/macos/appcast.xml"}));
  EXPECT_TRUE(updater.canCheckForUpdates());
  updater.start();
  updater.start();
  updater.checkForUpdates();
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"controller.created", "feed https://example.com/macos/appcast.xml",
                                                       "controller.start", "controller.check"}));
  // This system has no controller: nothing to start or ask.
  AppUpdater none;
  EXPECT_FALSE(none.canCheckForUpdates());
  EXPECT_EQ(none.controller(), nullptr);
  none.start();
  none.checkForUpdates();
}

TEST_F(MenuTest, PushRegistrationSuccessHandsTheTokenOn) {
  struct TokenNotifications final : public Notifications {
    void start(const WebOrigin&) override {}
    void setHome(const Url&) override {}
    void requestAuthorizationIfNeeded() override {}
    void registerForPushIfNeeded() override {}
    void receivedPushToken(const std::vector<unsigned char>& token) override { tokens.push_back(token); }
    std::shared_ptr<platform::ScriptMessageHandlerWithReply> handler() override {
      return makeUnavailableBridge(*WebOrigin::from(Url::parse("http://127.0.0.1:8080")));
    }
    std::string userScript(const WebOrigin&) override { return ""; }
    std::vector<std::vector<unsigned char>> tokens;
  };
  auto notifications = std::make_shared<TokenNotifications>();
  auto env = environment("http://127.0.0.1:8080");
  env.notifications = notifications;
  AppDelegate d(env);
  d.applicationDidRegisterForRemoteNotifications({1, 2, 255});
  EXPECT_EQ(notifications->tokens, (std::vector<std::vector<unsigned char>>{{1, 2, 255}}));
}

}  // namespace
}  // namespace velmiro
