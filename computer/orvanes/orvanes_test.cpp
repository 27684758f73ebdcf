// The request/response contract of the real executable, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temporary_folder.h"
#include "computer/orvanes/testing/run_orvanes.h"

namespace velmiro::computer {
namespace {

using testing::RunOptions;
using testing::runOrvanes;

const std::string kNative =
    R"({"error":"Computer control failed. Observe again or check Velmiro's permissions.",)"
    R"("error_type":"native_control_failed","success":false})"
    "\n";
const std::string kInvalid =
    R"({"dispatched":false,"error":"Invalid computer request.","error_type":"invalid_arguments",)"
    R"("success":false})"
    "\n";
const std::string kTooLong =
    R"({"dispatched":false,"error":"Invalid computer request: it is too long. Send at most 32768 bytes of )"
    R"(JSON.","error_type":"invalid_arguments","success":false})"
    "\n";
const std::string kLookOnly =
    R"({"dispatched":false,"error":"A whole-screen view is look-only on this computer. Observe the app to )"
    R"(act in it; the person's pointer and keyboard stay theirs.",)"
    R"("error_type":"background_target_required","success":false})"
    "\n";
const std::string kNoSession =
    R"({"dispatched":false,"error":"Unlock this computer and use its active desktop before computer )"
    R"(control.","error_type":"session_unavailable","success":false})"
    "\n";
const std::string kScreenDenied =
    R"({"dispatched":false,"error":"Allow Screen Recording in Velmiro's computer setup.",)"
    R"("error_type":"screen_recording_denied","success":false})"
    "\n";

RunOptions noDisplay() {
  RunOptions options;
  options.environment["DISPLAY"] = std::nullopt;
  options.environment["WAYLAND_DISPLAY"] = std::nullopt;
  return options;
}

// A request of exactly `size` bytes that asks for a click outside app mode.
std::string paddedRequest(std::size_t size) {
  std::string head = R"({"operation":"click","pad":")";
  std::string tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

struct Case {
  const char* name;
  std::string input;
  const std::string* expected;
};

TEST(OrvanesContract, AnswersEveryRequestWithOneExactResponse) {
  const std::vector<Case> cases = {
      {"empty input", "", &kNative},
      {"broken JSON", R"({"operation":)", &kNative},
      {"lone number", "5", &kNative},
      {"lone string", R"("apps")", &kNative},
      {"lone null", "null", &kNative},
      {"trailing text", R"({"operation":"apps"} x)", &kNative},
      {"two objects", "{}{}", &kNative},
      {"invalid UTF-8", "{\"operation\":\"\xff\"}", &kNative},
      {"top-level array", "[]", &kInvalid},
      {"top-level array with items", R"([{"operation":"apps"}])", &kInvalid},
      {"surrounding white space", " \n\t{}\r\n ", &kLookOnly},
      {"no operation", "{}", &kLookOnly},
      {"operation not a string", R"({"operation":5})", &kLookOnly},
      {"operation null", R"({"operation":null})", &kLookOnly},
      {"input outside app mode", R"({"operation":"click"})", &kLookOnly},
      {"unknown operation", R"({"operation":"launch"})", &kLookOnly},
      {"case of names", R"({"operation":"Observe"})", &kLookOnly},
      {"case of apps", R"({"operation":"Apps"})", &kLookOnly},
      {"expected not an object", R"({"operation":"click","expected":"app"})", &kLookOnly},
      {"mode not a string", R"({"operation":"click","expected":{"mode":1}})", &kLookOnly},
      {"mode of other case", R"({"operation":"click","expected":{"mode":"App"}})", &kLookOnly},
      {"apps without a display", R"({"operation":"apps"})", &kNoSession},
      {"apps in app mode", R"({"operation":"apps","app":"Files"})", &kNoSession},
      {"display view without a display", R"({"operation":"observe"})", &kScreenDenied},
      {"display view, mode not app", R"({"operation":"observe","expected":{"mode":"screen"}})",
       &kScreenDenied},
      {"observe in app mode", R"({"operation":"observe","app":"Files"})", &kNoSession},
      {"app mode by mode alone", R"({"operation":"observe","expected":{"mode":"app"}})", &kNoSession},
      {"app mode by a null app", R"({"operation":"click","app":null})", &kNoSession},
      {"no operation in app mode", R"({"app":"Files"})", &kNoSession},
      {"set_text outside app mode", R"({"operation":"set_text"})", &kNoSession},
      {"menu outside app mode", R"({"operation":"menu"})", &kNoSession},
      {"request of exactly the limit", paddedRequest(32768), &kLookOnly},
      {"request one byte over", paddedRequest(32769), &kTooLong},
      {"request far over", paddedRequest(200000), &kTooLong},
  };
  for (const auto& c : cases) {
    auto run = runOrvanes(c.input, noDisplay());
    EXPECT_EQ(run.out, *c.expected) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_EQ(run.status, 0) << c.name;
  }
}

TEST(OrvanesContract, OnlyTheFirstArgumentSelectsTheCursorRun) {
  RunOptions requestRun = noDisplay();
  requestRun.arguments = {"--verbose", "--cursor"};
  auto run = runOrvanes("{}", requestRun);
  EXPECT_EQ(run.out, kLookOnly);
  EXPECT_EQ(run.status, 0);

  RunOptions cursorRun = noDisplay();
  cursorRun.arguments = {"--cursor"};
  run = runOrvanes("{\"op\":\"move\",\"x\":1,\"y\":2}\n{}", cursorRun);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

// The front answers what the request alone decides without any module; a
// request that needs the platform, with its module missing, is a platform
// failure (still one exact answer).
TEST(OrvanesContract, TheFrontAnswersAloneWhatTheRequestDecides) {
  velmiro::testing::TemporaryFolder folder("orvanes-front-XXXXXX");
  std::string alone = folder.path() + "/orvanes";
  std::filesystem::copy_file(ORVANES_EXECUTABLE, alone);
  std::filesystem::permissions(alone, std::filesystem::perms::owner_all);
  RunOptions options = noDisplay();
  options.executable = alone;
  const std::vector<Case> cases = {
      {"broken JSON", R"({"operation":)", &kNative},
      {"top-level array", "[]", &kInvalid},
      {"input outside app mode", R"({"operation":"click"})", &kLookOnly},
      {"request one byte over", paddedRequest(32769), &kTooLong},
      {"apps without its module", R"({"operation":"apps"})", &kNative},
      {"display view without its module", R"({"operation":"observe"})", &kNative},
      {"app mode without the platform", R"({"operation":"observe","app":"Files"})", &kNative},
  };
  for (const auto& c : cases) {
    auto run = runOrvanes(c.input, options);
    EXPECT_EQ(run.out, *c.expected) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_EQ(run.status, 0) << c.name;
  }
}

TEST(OrvanesContract, UnreachableDisplayIsNoSession) {
  RunOptions options = noDisplay();
  options.environment["DISPLAY"] = ":987";
  auto run = runOrvanes(R"({"operation":"apps"})", options);
  EXPECT_EQ(run.out, kNoSession);
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace velmiro::computer
