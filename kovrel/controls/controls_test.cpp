// The controls window with a fake window system, a fake runtime and virtual time.
#include "kovrel/controls/controls.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/process/testing/fake_process.h"
#include "platform/ui/testing/fake_ui.h"

namespace velmiro::kovrel {
namespace {

using platform::FakeChildProcess;
using platform::ui::FakeButton;
using platform::ui::FakeWindow;
using namespace std::chrono_literals;

constexpr const char* kHost = "app.example.com";

class ControlsTest : public ::testing::Test {
 protected:
  void launch() {
    controls_.setQuitHandler([this] { ++quits_; });
    controls_.applicationDidFinishLaunching();
    executor_.runUntilIdle();
  }
  FakeWindow& window() { return *static_cast<FakeWindow*>(controls_.window()); }
  FakeChildProcess& runtime() { return *launcher_.last(); }
  std::string detail() { return window().label(1)->text(); }
  FakeButton& approval() { return *window().items()[2].buttons[0]; }
  FakeButton& connect() { return *window().items()[3].buttons[0]; }
  FakeButton& pause() { return *window().items()[3].buttons[1]; }
  FakeButton& permissions() { return *window().items()[4].buttons[0]; }
  void emit(const std::string& bytes) {
    runtime().emitOutput(bytes);
    executor_.runUntilIdle();
  }

  VirtualExecutor executor_;
  platform::ui::FakeUi ui_;
  platform::FakeProcessLauncher launcher_;
  KovrelControls controls_{ui_, launcher_, runtimeLocationIn("/Apps/Quorvel Kovrel.app"), kHost};
  int quits_ = 0;
};

TEST_F(ControlsTest, LaunchShowsTheWindowAndStartsTheRuntime) {
  launch();
  ASSERT_EQ(ui_.windows().size(), 1u);
  const FakeWindow& w = window();
  EXPECT_EQ(w.spec.title, "Quorvel");
  EXPECT_EQ(w.spec.width, 480);
  EXPECT_EQ(w.spec.height, 310);
  EXPECT_FALSE(w.spec.resizable);
  EXPECT_TRUE(w.visible());
  ASSERT_EQ(w.items().size(), 5u);
  EXPECT_EQ(w.label(0)->text(), "Computer connection");
  EXPECT_EQ(w.label(0)->style.pointSize, 22);
  EXPECT_TRUE(w.label(0)->style.semibold);
  EXPECT_EQ(detail(), "Checking connection…");
  EXPECT_TRUE(w.label(1)->style.wraps);
  EXPECT_EQ(approval().title(), "Approve in Quorvel");
  EXPECT_TRUE(approval().hidden());
  EXPECT_EQ(connect().title(), "Connect");
  EXPECT_EQ(pause().title(), "Disconnect");
  EXPECT_EQ(permissions().title(), "Computer permissions…");
  for (FakeButton* b : {&connect(), &pause(), &permissions()}) EXPECT_FALSE(b->enabled());

  ASSERT_EQ(launcher_.spawned().size(), 1u);
  const platform::ProcessSpec& spec = launcher_.spawned()[0];
  EXPECT_EQ(spec.executable, "/Apps/Quorvel Kovrel.app/Contents/MacOS/Quorvel Kovrel Runtime");
  EXPECT_EQ(spec.arguments, (std::vector<std::string>{
                                "/Apps/Quorvel Kovrel.app/Contents/Resources/runtime/bin/desktop.js"}));
  EXPECT_EQ(spec.input, platform::StreamMode::Pipe);
  EXPECT_EQ(spec.output, platform::StreamMode::Pipe);
  EXPECT_EQ(spec.error, platform::StreamMode::Null);
  EXPECT_FALSE(spec.environment);
  EXPECT_FALSE(spec.workingDirectory);
}

TEST_F(ControlsTest, AsksForTheStatusEveryTwoSecondsAndRendersWhatArrives) {
  launch();
  executor_.advance(1999ms);
  EXPECT_EQ(runtime().written(), "");
  executor_.advance(1ms);
  EXPECT_EQ(runtime().takeLines(), (std::vector<std::string>{"status"}));
  executor_.advance(4s);
  EXPECT_EQ(runtime().takeLines(), (std::vector<std::string>{"status", "status"}));
  EXPECT_EQ(detail(), "Checking connection…");

  // A status line in two reads is rendered once its LF arrives; other lines are dropped.
  emit(R"({"status":{"connection":"pairing","pairing":{"code":"AB12-CD34",)");
  EXPECT_EQ(detail(), "Checking connection…");
  emit(R"("url":"https://app.example.com/computer/approve"}}})"
       "\nnot json\n{\"reply\":1}\n");
  EXPECT_EQ(detail(),
            "Approve this computer with code AB12-CD34 in Quorvel. You choose which chats can use "
            "it.");
  EXPECT_FALSE(approval().hidden());
  EXPECT_FALSE(connect().enabled());
  EXPECT_TRUE(pause().enabled());
  EXPECT_EQ(pause().title(), "Cancel");
  EXPECT_FALSE(permissions().enabled());

  emit(R"({"status":{"connection":"connected"}})"
       "\n");
  EXPECT_TRUE(approval().hidden());
  EXPECT_EQ(pause().title(), "Disconnect");
  EXPECT_TRUE(permissions().enabled());
}

TEST_F(ControlsTest, ButtonsSendTheirWords) {
  launch();
  emit(R"({"status":{"connection":"offline"}})"
       "\n");
  connect().press();
  pause().press();
  emit(R"({"status":{"connection":"connected"}})"
       "\n");
  permissions().press();
  EXPECT_EQ(runtime().takeLines(),
            (std::vector<std::string>{"connect", "pause", "permissions"}));
}

TEST_F(ControlsTest, TheApprovalPageOpensOnlyOnTheWebAppsHttpsHost) {
  launch();
  struct Case {
    std::string url;
    bool opens;
  };
  for (const Case& c : {Case{"https://app.example.com/computer/approve?code=1", true},
                        Case{"http://app.example.com/computer/approve?code=1", false},
                        Case{"https://phish.example/computer/approve", false}}) {
    emit(R"({"status":{"connection":"pairing","pairing":{"url":")" + c.url + "\"}}}\n");
    EXPECT_FALSE(approval().hidden()) << c.url;
    std::size_t before = ui_.openedUrls().size();
    approval().press();
    EXPECT_EQ(ui_.openedUrls().size(), before + (c.opens ? 1 : 0)) << c.url;
  }
  EXPECT_EQ(ui_.openedUrls(),
            (std::vector<std::string>{"https://app.example.com/computer/approve?code=1"}));
}

TEST_F(ControlsTest, ARuntimeThatStopsLeavesTheButtonsDisabledAndNothingIsWritten) {
  launch();
  emit(R"({"status":{"connection":"pairing","pairing":{"url":"https://app.example.com/a"}}})"
       "\n");
  runtime().exit(1);
  executor_.runUntilIdle();
  EXPECT_EQ(detail(),
            "The computer connection controller stopped. Close this window and open Computer "
            "connection again.");
  for (FakeButton* b : {&connect(), &pause(), &permissions()}) EXPECT_FALSE(b->enabled());
  EXPECT_FALSE(approval().hidden());  // keeps its state, and its title
  EXPECT_EQ(pause().title(), "Cancel");
  EXPECT_EQ(executor_.pendingTimers(), 0u);
  // A user who closes the window quits at once.
  window().close();
  EXPECT_EQ(quits_, 1);
}

TEST_F(ControlsTest, ARuntimeThatCannotStartShowsTheReinstallSentence) {
  launcher_.failNextSpawn = "no such file";
  launch();
  EXPECT_EQ(detail(), "The built-in computer connection is unavailable. Reinstall Quorvel.");
  EXPECT_EQ(executor_.pendingTimers(), 0u);
  for (FakeButton* b : {&connect(), &pause(), &permissions()}) EXPECT_FALSE(b->enabled());
  window().close();
  EXPECT_EQ(quits_, 1);
}

TEST_F(ControlsTest, AFailedWriteIsShownAndTheTimerGoesOn) {
  launch();
  emit(R"({"status":{"connection":"offline"}})"
       "\n");
  runtime().breakInput();
  connect().press();
  EXPECT_EQ(detail(), "The connection controller is unavailable. Close this window and try again.");
  EXPECT_TRUE(connect().enabled());
  EXPECT_EQ(executor_.pendingTimers(), 1u);
}

TEST_F(ControlsTest, ClosingStopsTheRuntimeBeforeQuitting) {
  launch();
  window().close();
  EXPECT_TRUE(runtime().inputClosed());
  EXPECT_EQ(runtime().signals(), (std::vector<int>{SIGTERM}));
  executor_.runUntilIdle();
  EXPECT_EQ(quits_, 1);
  EXPECT_EQ(executor_.pendingTimers(), 0u);
}

TEST_F(ControlsTest, ARuntimeIgnoringSigtermIsKilledThreeSecondsLater) {
  launcher_.onSpawn = [](FakeChildProcess& child) { child.exitOnTerminate = false; };
  launch();
  executor_.advance(2s);
  runtime().takeLines();
  window().close();
  executor_.advance(2999ms);
  EXPECT_EQ(runtime().signals(), (std::vector<int>{SIGTERM}));
  EXPECT_EQ(quits_, 0);
  EXPECT_EQ(runtime().written(), "");  // the status timer is stopped
  FakeChildProcess* child = &runtime();
  executor_.advance(1ms);
  EXPECT_EQ(child->signals(), (std::vector<int>{SIGTERM, SIGKILL}));
  executor_.runUntilIdle();
  EXPECT_EQ(quits_, 1);
}

}  // namespace
}  // namespace velmiro::kovrel
