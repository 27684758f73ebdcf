// Routing and the response forms, in process over fake platforms.
#include "computer/computer/computer_main.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "computer/computer/testing/fake_platform.h"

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
  const std::string app = error("unsupported", "App control requires macOS 12.3 or newer.");
  const std::string screen = error("unsupported", "Screen control requires macOS 12.3 or newer.");
  EXPECT_EQ(f.respond(R"({"operation":"apps"})"), app);
  EXPECT_EQ(f.respond(R"({"operation":"set_text"})"), app);
  EXPECT_EQ(f.respond(R"({"operation":"menu"})"), app);
  EXPECT_EQ(f.respond(R"({"operation":"observe"})"), screen);
  EXPECT_EQ(f.respond(R"({"operation":"observe","app":"x"})"), app);
  EXPECT_EQ(f.respond(R"({"app":"x"})"), app);
  // The refusal outside app mode does not depend on the system.
  EXPECT_EQ(f.respond("{}"), error("background_target_required",
                                   "A whole-screen view is look-only on a Mac. Observe the app to "
                                   "act in it; the person's pointer and keyboard stay theirs."));
  EXPECT_EQ(f.workspace.windowListReads, 0);
}

TEST(ComputerMainRouting, SuccessAndPlatformFailureForms) {
  Fixture f;
  EXPECT_EQ(f.respond(R"({"operation":"apps","extra":[1]})"), R"({"result":{"apps":[]},"success":true})");
  f.workspace.windowListFails = true;
  EXPECT_EQ(f.respond(R"({"operation":"apps"})"),
            R"({"error":"Computer control failed. Observe again or check the Mac app's )"
            R"(permissions.","error_type":"native_control_failed","success":false})");
}

TEST(Rectangle, NormalisesAndKeepsDoubles) {
  EXPECT_EQ(*writeJson(rectangle({10, 20.25, -30, -40.5})),
            R"({"height":40.5,"width":30,"x":-20,"y":-20.25})");
  EXPECT_EQ(*writeJson(rectangle({0.1, 2, 3.75, 0})), R"({"height":0,"width":3.75,"x":0.1,"y":2})");
}

}  // namespace
}  // namespace velmiro::computer
