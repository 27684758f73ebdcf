// Routing and the response forms, in process over fake platforms.
#include "computer/orvanes/computer_main.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "computer/orvanes/testing/fake_platform.h"

namespace velmiro::computer {
namespace {

using namespace testing::vocabulary;

// Answers without moving virtual time.
struct Fixture : testing::FakePlatform {
  std::string respond(const std::string& input) {
    auto handle = spawn(ComputerMain::respond(input, &platform));
    executor.runUntilIdle();
    return handle.get();
  }
};

std::string error(const std::string& code, const std::string& message) {
  return R"({"dispatched":false,"error":")" + message + R"(","error_type":")" + code +
         R"(","success":false})";
}

TEST(ComputerMainRouting, UnsupportedSystemAnswersByOperation) {
  Fixture f;
  f.session.supported = false;
  const std::string app = error("unsupported", "App control is not supported on this desktop.");
  const std::string screen = error("unsupported", "Screen control is not supported on this desktop.");
  EXPECT_EQ(f.respond(R"({"operation":"apps"})"), app);
  EXPECT_EQ(f.respond(R"({"operation":"set_text"})"), app);
  EXPECT_EQ(f.respond(R"({"operation":"menu"})"), app);
  EXPECT_EQ(f.respond(R"({"operation":"observe"})"), screen);
  EXPECT_EQ(f.respond(R"({"operation":"observe","app":"x"})"), app);
  EXPECT_EQ(f.respond(R"({"app":"x"})"), app);
  // The refusal outside app mode does not depend on the system.
  EXPECT_EQ(f.respond("{}"), error("background_target_required",
                                   "A whole-screen view is look-only on this computer. Observe the app to "
                                   "act in it; the person's pointer and keyboard stay theirs."));
  EXPECT_EQ(f.workspace.windowListReads, 0);
}

TEST(ComputerMainRouting, SuccessAndPlatformFailureForms) {
  Fixture f;
  EXPECT_EQ(f.respond(R"({"operation":"apps","extra":[1]})"), R"({"result":{"apps":[]},"success":true})");
  f.workspace.windowListFails = true;
  EXPECT_EQ(f.respond(R"({"operation":"apps"})"),
            R"({"error":"Computer control failed. Observe again or check Velmiro's )"
            R"(permissions.","error_type":"native_control_failed","success":false})");
}

// A run stuck past its time (an X server held by another client, say) is
// ended by its watchdog: one answer, the time-out's unless one was written,
// and exit status 0. Each case runs in a process of its own.
TEST(WatchdogDeathTest, EndsARunStuckPastItsTime) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The same folder in this process and in the processes the cases run in.
  std::string folder;
  if (const char* inherited = std::getenv("VELMIRO_WATCHDOG_TEST_FOLDER")) {
    folder = inherited;
  } else {
    char* made = g_dir_make_tmp("orvanes-watchdog-XXXXXX", nullptr);
    ASSERT_TRUE(made);
    folder = made;
    g_free(made);
    setenv("VELMIRO_WATCHDOG_TEST_FOLDER", folder.c_str(), 1);
  }
  const std::string stopped =
      R"({"dispatched":false,"error":"The request ran out of time. Observe the app again to see what it did.",)"
      R"("error_type":"capture_timeout","success":false})";
  struct Case {
    const char* name;
    std::optional<std::string> answered;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"stuck before answering", std::nullopt, stopped + "\n"},
      {"stuck after answering", std::string("{\"result\":{},\"success\":true}"),
       "{\"result\":{},\"success\":true}\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string out = folder + "/out-" + std::to_string(n++);
    EXPECT_EXIT(
        {
          int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          dup2(fd, STDOUT_FILENO);
          if (c.answered) ComputerMain::writeAnswer(*c.answered);
          ComputerMain::armWatchdog(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
          std::this_thread::sleep_for(std::chrono::seconds(30));
        },
        ::testing::ExitedWithCode(0), "")
        << c.name;
    std::ifstream in(out);
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_EQ(written.str(), c.written) << c.name;
  }
  std::filesystem::remove_all(folder);
  unsetenv("VELMIRO_WATCHDOG_TEST_FOLDER");
}

TEST(Rectangle, NormalisesAndKeepsDoubles) {
  EXPECT_EQ(*writeJson(rectangle({10, 20.25, -30, -40.5})),
            R"({"height":40.5,"width":30,"x":-20,"y":-20.25})");
  EXPECT_EQ(*writeJson(rectangle({0.1, 2, 3.75, 0})), R"({"height":0,"width":3.75,"x":0.1,"y":2})");
}

}  // namespace
}  // namespace velmiro::computer
