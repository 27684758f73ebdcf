// Quitting: every request is answered later, the steps run once and in order,
// and closing the main window never quits.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/main/app_delegate.h"
#include "app/testing/stand_ins.h"
#include "base/executor.h"
#include "platform/app/testing/fake_app.h"
#include "platform/http/testing/fake_http_client.h"
#include "platform/web/testing/fake_download.h"
#include "platform/web/testing/fake_web.h"

namespace velmiro {
namespace {

using platform::TerminateReply;

class NoNotifications final : public Notifications {
 public:
  void start(const WebOrigin&) override {}
  void setHome(const Url&) override {}
  void requestAuthorizationIfNeeded() override {}
  void registerForPushIfNeeded() override {}
  std::shared_ptr<platform::ScriptMessageHandlerWithReply> handler() override {
    return makeUnavailableBridge(*WebOrigin::from(Url::parse("https://app.example.com")));
  }
  std::string userScript(const WebOrigin&) override { return ""; }
};

// An onboarding whose install offer waits for the test.
class HeldOnboarding final : public OnboardingFlow {
 public:
  void showComputerSetup(const ComputerSetup&, bool) override {}
  void hideComputerSetup() override {}
  void offerInstallation(std::function<void(bool)> decided) override { decide = std::move(decided); }
  Task<bool> welcomeIfNeeded(CookieReader) override { co_return false; }
  void showDesktopAuth(const DesktopAuthStatus&, bool) override {}
  void hideDesktopAuth(bool) override {}
  std::function<void(bool)> decide;
};

class Quitting : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(staging); }
  std::unique_ptr<AppDelegate> launch(bool restricted = false) {
    AppEnvironment env{app, web};
    env.resolveConfiguration = [] { return MacAppConfiguration::resolve("https://app.example.com"); };
    env.currentRestriction = [restricted] {
      return restricted ? std::optional(AppInstallation::Restriction::readOnlyVolume) : std::nullopt;
    };
    env.notifications = std::make_shared<NoNotifications>();
    env.makeOnboarding = [this](TandemryCoordinator&, const Url&) {
      onboarding = std::make_shared<HeldOnboarding>();
      return onboarding;
    };
    env.makeSessionObserver = [this](const Url& home, std::shared_ptr<platform::HttpCookieStore> store,
                                     std::chrono::seconds refresh, std::chrono::seconds timeout) {
      session = WebSessionObserver::make(home, store, refresh, timeout, http);
      return session;
    };
    env.downloads = downloads;
    auto delegate = std::make_unique<AppDelegate>(std::move(env));
    app.setDelegate(delegate.get());
    delegate->applicationDidFinishLaunching();
    executor.runUntilIdle();
    return delegate;
  }

  VirtualExecutor executor;
  platform::FakeApplication app;
  platform::FakeWebPlatform web;
  platform::FakeHttpClient http;
  std::shared_ptr<HeldOnboarding> onboarding;
  std::shared_ptr<WebSessionObserver> session;
  // The panel chooses a file in the temporary folder at once; the engine
  // writes in a folder of the test's own.
  const std::string staging = std::string(g_get_tmp_dir()) + "/velmiro-quit-staging-" + std::to_string(::getpid());
  std::shared_ptr<DownloadStore> downloads = std::make_shared<DownloadStore>(DownloadStore::Services{
      [](const platform::SavePanelOptions& o, std::function<void(std::optional<std::string>)> done) {
        done(std::string(g_get_tmp_dir()) + "/velmiro-quit-" + o.nameFieldValue);
      },
      [this] { return staging; }});
};

TEST_F(Quitting, TheStepsRunInOrderAndTheDownloadsGoLast) {
  auto delegate = launch();
  ASSERT_TRUE(delegate->controller() && session);
  auto running = std::make_shared<platform::FakeDownload>("https://app.example.com/f");
  downloads->track(running);
  running->askDestination("f.bin");
  ASSERT_TRUE(running->destination);
  g_file_set_contents(running->destination->c_str(), "half", -1, nullptr);
  auto& view = *web.views.at(0);
  web.journal.clear();
  std::size_t requests = http.requests.size();

  app.requestTermination();
  EXPECT_TRUE(delegate->terminating);
  EXPECT_FALSE(app.terminated);  // answered later
  // The observer stopped at once: a refresh asks nothing.
  session->refresh();
  EXPECT_FALSE(delegate->mainWindow());
  delegate->applicationOpenURLs({"https://app.example.com/chat/late"});  // dropped
  EXPECT_TRUE(web.journal.empty());
  EXPECT_EQ(running->cancelCalls, 0);

  executor.runUntilIdle();
  EXPECT_TRUE(delegate->controller()->isClosed());  // prepared for termination
  EXPECT_EQ(http.requests.size(), requests);
  EXPECT_EQ(app.journal.back(), "terminate");
  EXPECT_EQ(app.journal.at(app.journal.size() - 2), "reply:true");
  // Will-terminate, after the reply: the page emptied, then the downloads cancelled.
  EXPECT_TRUE(app.willTerminateSent);
  EXPECT_EQ(web.journal, (std::vector<std::string>{"microphone:0", "camera:0", "loadHTML:"}));
  EXPECT_EQ(view.url(), "about:blank");
  EXPECT_EQ(running->cancelCalls, 1);
  EXPECT_EQ(downloads->downloadCount(), 0u);
  EXPECT_FALSE(g_file_test(running->destination->c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(Quitting, ASecondRequestChangesNothing) {
  auto delegate = launch();
  app.requestTermination();
  EXPECT_EQ(delegate->applicationShouldTerminate(), TerminateReply::terminateLater);
  app.requestTermination();
  executor.runUntilIdle();
  int replies = 0, ends = 0;
  for (const auto& e : app.journal) {
    replies += e == "reply:true";
    ends += e == "terminate";
  }
  EXPECT_EQ(app.terminationRequests, 2);
  EXPECT_EQ(replies, 1);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(web.views.at(0)->htmlLoads.size(), 1u);
}

TEST_F(Quitting, WithoutAMainWindowTheCoordinatorStillShutsDownBeforeTheEnd) {
  auto delegate = launch(/*restricted=*/true);
  ASSERT_FALSE(delegate->controller());
  // "Quit" in the install offer.
  ASSERT_TRUE(onboarding->decide);
  onboarding->decide(false);
  executor.runUntilIdle();
  EXPECT_EQ(app.terminationRequests, 1);
  EXPECT_TRUE(app.terminated);
  EXPECT_EQ(std::count(app.journal.begin(), app.journal.end(), "reply:true"), 1);
  EXPECT_TRUE(web.views.empty());
}

TEST_F(Quitting, ClosingTheMainWindowNeverQuits) {
  auto delegate = launch();
  app.windows.at(0)->userClose();
  executor.runUntilIdle();
  EXPECT_FALSE(app.terminated);
  EXPECT_EQ(app.terminationRequests, 0);
  EXPECT_FALSE(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
  // The app asks for a new window later.
  EXPECT_TRUE(delegate->mainWindow());
  EXPECT_EQ(web.views.size(), 2u);
}

}  // namespace
}  // namespace velmiro
