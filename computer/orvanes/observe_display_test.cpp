// The display view over fake platforms: the answer, and every refusal in the
// order in which it can occur.
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/crypto.h"
#include "computer/orvanes/testing/fake_platform.h"

namespace velmiro::computer {
namespace {

using namespace std::chrono_literals;
using namespace testing::vocabulary;

struct Fixture : testing::FakePlatform {
  // What the next capture delivers; none delivers nothing.
  std::optional<Image> frame = Image::filled(1600, 900, 0x204060);
  // Runs while the capture is under way.
  std::function<void()> during;

  Fixture() {
    workspace.apps = {testing::runningApp(getpid(), "Editor", "org.example.Editor")};
    workspace.frontmost = getpid();
    capture.displayList = {{355, Rect{0, 0, 1920, 1080}}, {356, Rect{1920, 0, 1280, 1024}}};
    capture.mainDisplay = 355;
    capture.onStart = [this](FakeStream& stream) {
      if (during) during();
      if (frame) stream.deliverImage(*frame);
    };
  }
};

const std::string kObserve = R"({"operation":"observe"})";

TEST(DisplayView, AnswersTheImageTheDisplaysAndTheFrontmostApp) {
  Fixture f;
  auto response = f.respond(kObserve);
  ASSERT_EQ(response["success"], true) << response.dump();
  const auto& r = response["result"];
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"bounds", "display_id", "displays", "frontmost", "height",
                                            "image_base64", "image_content_type", "width"}));
  EXPECT_EQ(r["width"], 1600);
  EXPECT_EQ(r["height"], 900);
  EXPECT_EQ(r["display_id"], 355);
  EXPECT_EQ(r["bounds"], (Json{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}));
  EXPECT_EQ(r["displays"].size(), 2u);
  EXPECT_EQ(r["displays"][1]["id"], 356);
  EXPECT_EQ(r["displays"][1]["bounds"]["x"], 1920);
  EXPECT_EQ(r["frontmost"], (Json{{"pid", getpid()}, {"bundle_id", "org.example.Editor"},
                                            {"name", "Editor"}}));
  EXPECT_EQ(r["image_content_type"], "image/jpeg");
  auto jpeg = base64Decode(r["image_base64"].get<std::string>());
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->substr(0, 2), "\xff\xd8");
  // The display's size rule reached the stream; the pointer is drawn.
  EXPECT_EQ(f.capture.steps, (std::vector<std::string>{"add", "start", "stop"}));
}

TEST(DisplayView, NoFrontmostAppIsPidZeroNotALockedSession) {
  Fixture f;
  f.workspace.frontmost.reset();
  auto response = f.respond(kObserve);
  ASSERT_EQ(response["success"], true);
  EXPECT_EQ(response["result"]["frontmost"],
            (Json{{"pid", 0}, {"bundle_id", ""}, {"name", ""}}));
  // An app that became frontmost meanwhile is a change like any other.
  f.during = [&] { f.workspace.frontmost = getpid(); };
  EXPECT_EQ(f.error(kObserve),
            "desktop_changed: The active app or display changed during capture. Observe again.");
  // The session test still runs without a frontmost app.
  Fixture g;
  g.workspace.frontmost.reset();
  g.session.session->onConsole = false;
  EXPECT_EQ(g.error(kObserve),
            "session_unavailable: Unlock this computer and use its active desktop before computer control.");
}

TEST(DisplayView, ChoosesTheDisplayByIdentifier) {
  struct Case {
    std::string displayId;
    std::string expected;  // the captured display, or the error
  };
  const Case cases[] = {
      {"356", "356"},         {"355.9", "355"},       {"\"356\"", "355"},    {"null", "355"},
      {"{}", "355"},          {"357", "unavailable"}, {"4294967295", "unavailable"},
      {"-1", "unavailable"},  {"4294967651", "unavailable"}, {"1e300", "unavailable"},
      {"true", "unavailable"}, {"false", "unavailable"},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto response = f.respond(R"({"operation":"observe","display_id":)" + c.displayId + "}");
    if (c.expected == "unavailable") {
      EXPECT_EQ(response["error_type"], "display_unavailable") << c.displayId;
      EXPECT_EQ(response["error"], "That display is unavailable. Observe an available display.");
      EXPECT_TRUE(f.capture.steps.empty()) << c.displayId;
    } else {
      EXPECT_EQ(response["result"]["display_id"], std::stoi(c.expected)) << c.displayId;
    }
  }
  // true and false are the displays 1 and 0.
  Fixture f;
  f.capture.displayList.push_back({1, Rect{0, 1080, 800, 600}});
  EXPECT_EQ(f.respond(R"({"operation":"observe","display_id":true})")["result"]["display_id"], 1);
}

TEST(DisplayView, RefusalsInTheirOrder) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> setup;
    std::string expected;
  };
  const std::string denied = "screen_recording_denied: Allow Screen Recording in Velmiro's computer setup.";
  const std::string session = "session_unavailable: Unlock this computer and use its active desktop before computer control.";
  const std::string native = "native_control_failed: Computer control failed. Observe again or check Velmiro's permissions.";
  const std::string changed = "desktop_changed: The active app or display changed during capture. Observe again.";
  const Case cases[] = {
      {"no screen access comes before the session", [](Fixture& f) {
         f.session.screenCapture = false;
         f.session.session.reset();
       }, denied},
      {"no session", [](Fixture& f) { f.session.session.reset(); }, session},
      {"another user's session", [](Fixture& f) { f.session.session->userId = getuid() + 1; }, session},
      {"the frontmost app has ended", [](Fixture& f) { f.workspace.apps[0].terminated = true; }, session},
      {"the displays cannot be read", [](Fixture& f) { f.capture.displaysFail = true; }, native},
      {"no main display", [](Fixture& f) { f.capture.mainDisplay.reset(); },
       "display_unavailable: That display is unavailable. Observe an available display."},
      {"the capture cannot start", [](Fixture& f) { f.capture.startFails = true; }, native},
      {"the stream ends without a frame", [](Fixture& f) {
         f.frame.reset();
         f.capture.onStart = [](FakeStream& s) {
           s.end(std::make_exception_ptr(platform::capture::CaptureError("X error")));
         };
       }, native},
      {"no complete frame in 5 s", [](Fixture& f) { f.frame.reset(); },
       "capture_timeout: Screen capture timed out. Observe again."},
      {"the session ends during the capture", [](Fixture& f) {
         f.during = [&f] { f.session.session.reset(); };
       }, session},
      {"another app became frontmost", [](Fixture& f) {
         RunningApp other;
         other.pid = getppid();
         f.workspace.apps.push_back(other);
         f.during = [&f] { f.workspace.frontmost = getppid(); };
       }, changed},
      {"the display moved", [](Fixture& f) {
         f.during = [&f] { f.capture.displayList[0].bounds.x = 10; };
       }, changed},
      {"the display went away", [](Fixture& f) {
         f.during = [&f] { f.capture.displayList.erase(f.capture.displayList.begin()); };
       }, changed},
      {"the change is checked before the encoding", [](Fixture& f) {
         f.capture.jpegSize = 3'000'001;
         f.during = [&f] { f.capture.displayList[0].bounds.width = 1280; };
       }, changed},
      {"the JPEG is too large", [](Fixture& f) { f.capture.jpegSize = 3'000'001; },
       "capture_failed: Could not produce a bounded screenshot."},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.setup(f);
    EXPECT_EQ(f.error(kObserve), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace velmiro::computer
