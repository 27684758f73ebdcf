// The coordinator's consent sheet and folder panel on a real GTK main window:
// the keys a user presses and an account change while they are shown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/connection/tandemry_error.h"
#include "app/coordinator/tandemry_coordinator.h"
#include "platform/app/gtk_app.h"
#include "platform/defaults/testing/in_memory_user_defaults.h"
#include "platform/web/testing/fake_web.h"
#include "tests/web_harness/web_harness.h"

namespace velmiro {
namespace {

Task<Json> noAnswer(std::string, Json) { co_return Json::object(); }
Task<void> nothing() { co_return; }

// The code of the error an ended task threw; none when it answered.
template <class Handle>
std::optional<std::string> errorCodeOf(Handle& task) {
  try {
    task.get();
    return std::nullopt;
  } catch (const TandemryError& e) {
    return e.code();
  }
}

Json verifiedAccount(const std::string& user) {
  return Json{{"userId", user}, {"deviceIds", Json::array()}, {"verified", true}, {"revocationToken", "t"}};
}

class CoordinatorSheets : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureGtk();
    frames = std::filesystem::temp_directory_path() / ("coordinator-sheets-" + Uuid::random().str() + ".ini");
    window = platform::makeGtkWindow({640, 480}, platform::WindowStyle{}, platform::FrameStore(frames.string()));
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(testing::runUntil([&] { return window->isVisible() && !activeWindow().empty(); }));
    mainWindow = activeWindow();
    TandemryCoordinator::Environment env;
    env.request = noAnswer;
    env.shutdownClient = nothing;
    env.defaults = &defaults;
    env.openPermissionSettings = [](const std::string&) { return true; };
    coordinator = std::make_unique<TandemryCoordinator>(std::nullopt, std::nullopt, 30000, std::move(env));
    coordinator->attach(webView, window);
    defaults.setBool("TandemrySetup.u1", true);
    coordinator->accountUpdated(verifiedAccount("u1"), Json::object(), std::string("u1"));
  }
  void TearDown() override {
    coordinator.reset();
    window.reset();
    testing::runUntil([] { return false; }, std::chrono::milliseconds(50));
    std::filesystem::remove(frames);
  }
  // The X window that has the focus, as the window manager says.
  static std::string activeWindow() {
    std::string out;
    if (FILE* f = popen("xdotool getactivewindow 2>/dev/null", "r")) {
      char buffer[64];
      while (fgets(buffer, sizeof buffer, f)) out += buffer;
      pclose(f);
    }
    return out;
  }
  static void key(const char* name) {
    std::string command = std::string("xdotool key ") + name;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  std::optional<bool> consent(const std::function<void()>& act) {
    auto h = spawn(coordinator->authorizeConnect("u1"));
    EXPECT_TRUE(testing::runUntil([&] { return window->hasAttachedSheet(); }));
    // Keys go to the sheet only once the window manager has focused it.
    EXPECT_TRUE(testing::runUntil([&] { return !activeWindow().empty() && activeWindow() != mainWindow; }));
    // A sheet that just took the focus ignores Return and Space for a moment.
    EXPECT_TRUE(testing::runUntil([] { return !platform::activationKeysGuarded(); }));
    act();
    if (!testing::runUntil([&] { return h.done(); })) return std::nullopt;
    return h.get();
  }

  MainExecutor executor;
  platform::InMemoryUserDefaults defaults;
  std::vector<std::string> journal;
  std::shared_ptr<platform::FakeWebView> webView =
      std::make_shared<platform::FakeWebView>(platform::WebViewConfiguration{}, &journal);
  std::filesystem::path frames;
  std::string mainWindow;
  std::shared_ptr<platform::Window> window;
  std::unique_ptr<TandemryCoordinator> coordinator;
};

TEST_F(CoordinatorSheets, ReturnConnectsWhileEscapeAndAnAccountChangeDecline) {
  EXPECT_EQ(consent([] { key("Return"); }), true);
  EXPECT_EQ(consent([] { key("Escape"); }), false);
  // "Connect" pressed after the account changed under the sheet.
  EXPECT_EQ(consent([this] {
              coordinator->verificationPending(std::string("u2"));
              key("Return");
            }),
            false);
  EXPECT_FALSE(window->hasAttachedSheet());
}

TEST_F(CoordinatorSheets, AnAccountChangeEndsTheAgentSignInSheetAsDeclined) {
  auto h = spawn(coordinator->authorizePersonalLogin("u1", "claude"));
  ASSERT_TRUE(testing::runUntil([&] { return window->hasAttachedSheet(); }));
  coordinator->verificationPending(std::string("u1"));
  ASSERT_TRUE(testing::runUntil([&] { return h.done(); }));
  EXPECT_FALSE(window->hasAttachedSheet());
  EXPECT_EQ(errorCodeOf(h), std::optional<std::string>("account_unverified"));
}

TEST_F(CoordinatorSheets, AnAccountChangeWhileTheFolderPanelIsOpenCancelsTheSelection) {
  auto h = spawn(coordinator->selectWorkspace("u1"));
  ASSERT_TRUE(testing::runUntil([&] { return window->hasAttachedSheet(); }));
  coordinator->accountUpdated(verifiedAccount("u2"), Json::object(), std::string("u2"));
  ASSERT_TRUE(testing::runUntil([&] { return h.done(); }));
  EXPECT_FALSE(window->hasAttachedSheet());
  EXPECT_EQ(errorCodeOf(h), std::optional<std::string>("cancelled"));
}

}  // namespace
}  // namespace velmiro
