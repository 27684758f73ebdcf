// The display view through the real executable on the desktop of
// scripts/with-desktop.sh (Xvfb 1920 × 1080 + openbox).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include "base/crypto.h"
#include "base/json.h"
#include "computer/orvanes/testing/input_desktop.h"
#include "computer/orvanes/testing/run_orvanes.h"
#include "platform/x11/testing/x11_test_client.h"

extern char** environ;

namespace velmiro::computer {
namespace {

using platform::x11::TestClient;
using platform::x11::TestWindowSpec;
using testing::runOrvanes;

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
  // The colour at (x, y) of the image, as 0xRRGGBB.
  std::uint32_t at(int x, int y) const {
    const unsigned char* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
    return (static_cast<std::uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2];
  }
};

std::optional<Decoded> decode(const std::string& jpeg) {
  tjhandle handle = tjInitDecompress();
  Decoded d;
  int subsampling = 0;
  int colourspace = 0;
  auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
  if (tjDecompressHeader3(handle, bytes, jpeg.size(), &d.width, &d.height, &subsampling, &colourspace) != 0) {
    tjDestroy(handle);
    return std::nullopt;
  }
  d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
  int status = tjDecompress2(handle, bytes, jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0);
  tjDestroy(handle);
  if (status != 0) return std::nullopt;
  return d;
}

// Near enough for a JPEG of flat colour.
bool near(std::uint32_t a, std::uint32_t b) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > 24) return false;
  }
  return true;
}

struct Observation {
  Json response;
  std::string raw;
  std::optional<Decoded> image;
};

Observation observe(const std::string& request = R"({"operation":"observe"})") {
  auto run = runOrvanes(request);
  Observation o;
  o.raw = run.out;
  if (auto parsed = parseJson(run.out)) o.response = *parsed;
  if (o.response.contains("result") && o.response["result"].contains("image_base64")) {
    if (auto jpeg = base64Decode(o.response["result"]["image_base64"].get<std::string>())) {
      EXPECT_LE(jpeg->size(), 3'000'000u);
      o.image = decode(*jpeg);
    }
  }
  return o;
}

// The stand-in of the agent's pointer: an `orvanes --cursor` process, which
// reads its standard input until it closes.
struct CursorProcess {
  pid_t pid = 0;
  int input = -1;
  CursorProcess() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    char program[] = ORVANES_EXECUTABLE;
    char flag[] = "--cursor";
    char* argv[] = {program, flag, nullptr};
    if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    input = fds[1];
  }
  ~CursorProcess() {
    if (input >= 0) close(input);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
};

TEST(OrvanesDisplayView, AScreenshotOfTheMainDisplayInTheExactForm) {
  auto client = TestClient::connect();
  if (!client) GTEST_SKIP() << "no X display";
  TestWindowSpec teal{.title = "Teal", .width = 480, .height = 270, .instance = "obs-teal", .klass = "ObsTeal",
                      .pid = getpid(), .x = 960, .y = 540, .background = 0x008080};
  auto w = client->create(teal);
  ASSERT_TRUE(client->waitManaged({w}));
  client->activate(w);
  client->waitActive(w);
  auto place = client->placement(w);

  Observation o = observe();
  ASSERT_EQ(o.response["success"], true) << o.raw.substr(0, 300);
  const auto& r = o.response["result"];
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"bounds", "display_id", "displays", "frontmost", "height",
                                            "image_base64", "image_content_type", "width"}));
  EXPECT_NE(o.raw.find(R"("image_content_type":"image\/jpeg")"), std::string::npos);
  EXPECT_EQ(r["width"], 1600);
  EXPECT_EQ(r["height"], 900);
  EXPECT_EQ(r["bounds"], (Json{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}));
  ASSERT_TRUE(o.image);
  EXPECT_EQ(o.image->width, 1600);
  EXPECT_EQ(o.image->height, 900);
  // The window shows at its place scaled by 1600 / 1920.
  auto scaled = [](int v) { return v * 1600 / 1920; };
  EXPECT_TRUE(near(o.image->at(scaled(place.x + 240), scaled(place.y + 135)), 0x008080));
  EXPECT_TRUE(near(o.image->at(scaled(place.x + 10), scaled(place.y + 10)), 0x008080));
  EXPECT_FALSE(near(o.image->at(scaled(place.x + 240), scaled(place.y + 300)), 0x008080));
  EXPECT_EQ(r["frontmost"]["pid"], getpid());
  client->destroy(w);
}

TEST(OrvanesDisplayView, ThePointerProcessWindowsAreNotInTheImage) {
  auto client = TestClient::connect();
  if (!client) GTEST_SKIP() << "no X display";
  CursorProcess cursor;
  ASSERT_GT(cursor.pid, 0);
  TestWindowSpec yellow{.title = "Beneath", .width = 900, .height = 500, .instance = "obs-beneath",
                        .klass = "ObsBeneath", .pid = getpid(), .x = 300, .y = 300, .background = 0xffff00};
  auto beneath = client->create(yellow);
  ASSERT_TRUE(client->waitManaged({beneath}));
  // As the pointer will be: an override-redirect window of the --cursor process.
  TestWindowSpec pointer{.title = "Pointer", .width = 280, .height = 76, .instance = "orvanes", .klass = "Orvanes",
                         .pid = cursor.pid, .x = 500, .y = 400, .background = 0xff00ff, .overrideRedirect = true};
  auto p = client->create(pointer);
  // And a managed window of that process.
  TestWindowSpec managed{.title = "Managed", .width = 200, .height = 150, .instance = "orvanes", .klass = "Orvanes",
                         .pid = cursor.pid, .x = 850, .y = 450, .background = 0xff00ff};
  auto m = client->create(managed);
  ASSERT_TRUE(client->waitManaged({m}));
  auto pointerPlace = client->placement(p);
  auto managedPlace = client->placement(m);
  client->changedSince(p);
  client->changedSince(m);

  Observation o = observe(R"({"operation":"observe","display_id":null})");
  ASSERT_EQ(o.response["success"], true) << o.raw.substr(0, 300);
  ASSERT_TRUE(o.image);
  auto scaled = [](int v) { return v * 1600 / 1920; };
  for (const auto& place : {pointerPlace, managedPlace}) {
    EXPECT_TRUE(near(o.image->at(scaled(place.x + place.width / 2), scaled(place.y + place.height / 2)), 0xffff00));
  }
  std::size_t magenta = 0;
  for (int y = 0; y < o.image->height; ++y) {
    for (int x = 0; x < o.image->width; ++x) magenta += near(o.image->at(x, y), 0xff00ff);
  }
  EXPECT_EQ(magenta, 0u);
  // Never unmapped or moved.
  EXPECT_FALSE(client->changedSince(p));
  EXPECT_FALSE(client->changedSince(m));
  EXPECT_EQ(client->placement(p), pointerPlace);
  for (auto w : {m, p, beneath}) client->destroy(w);
}

// Leaving the pointer out of the picture waits on no app: with Mousepad
// stopped under it, the screenshot comes as soon as ever (it took the whole
// 5-second frame budget and failed with capture_timeout when the capture
// waited for Mousepad to paint what the pointer covers).
TEST(OrvanesDisplayView, AStoppedAppUnderThePointerHoldsUpNoScreenshot) {
  auto client = TestClient::connect();
  if (!client) GTEST_SKIP() << "no X display";
  testing::DesktopApp mousepad({"mousepad", "--disable-server"});
  Json window = testing::observeWindow(mousepad.pid());
  ASSERT_FALSE(window.is_null());
  CursorProcess cursor;
  ASSERT_GT(cursor.pid, 0);
  TestWindowSpec pointer{"Pointer", 280, 76, "orvanes", "Orvanes", cursor.pid};
  pointer.x = static_cast<int>(window["bounds"]["x"].get<double>()) + 100;
  pointer.y = static_cast<int>(window["bounds"]["y"].get<double>()) + 100;
  pointer.background = 0xff00ff;
  pointer.overrideRedirect = true;
  auto p = client->create(pointer);
  ASSERT_EQ(kill(mousepad.pid(), SIGSTOP), 0);
  auto start = std::chrono::steady_clock::now();
  Observation o = observe();
  auto took = std::chrono::steady_clock::now() - start;
  kill(mousepad.pid(), SIGCONT);
  client->destroy(p);
  ASSERT_EQ(o.response["success"], true) << o.raw.substr(0, 300);
  EXPECT_LT(took, std::chrono::milliseconds(2500));
}

TEST(OrvanesDisplayView, EveryMonitorIsADisplay) {
  auto client = TestClient::connect();
  if (!client) GTEST_SKIP() << "no X display";
  ASSERT_TRUE(client->addMonitor("VELMIRO-LEFT", 0, 0, 960, 1080));
  ASSERT_TRUE(client->addMonitor("VELMIRO-RIGHT", 960, 0, 960, 1080));
  TestWindowSpec orange{.title = "Orange", .width = 400, .height = 300, .instance = "obs-orange", .klass = "ObsOrange",
                        .pid = getpid(), .x = 1200, .y = 200, .background = 0xff8000};
  auto w = client->create(orange);
  bool managed = client->waitManaged({w});
  auto place = client->placement(w);

  Observation all = observe();
  std::optional<std::uint32_t> right;
  if (all.response["success"] == true) {
    for (const auto& d : all.response["result"]["displays"]) {
      if (d["bounds"] == Json{{"x", 960}, {"y", 0}, {"width", 960}, {"height", 1080}}) {
        right = d["id"].get<std::uint32_t>();
      }
    }
  }
  Observation one;
  if (right) one = observe(R"({"operation":"observe","display_id":)" + std::to_string(*right) + "}");
  Observation unknown = observe(R"({"operation":"observe","display_id":4294967295})");
  client->removeMonitor("VELMIRO-LEFT");
  client->removeMonitor("VELMIRO-RIGHT");
  client->destroy(w);

  ASSERT_TRUE(managed);
  ASSERT_EQ(all.response["success"], true) << all.raw.substr(0, 300);
  EXPECT_GE(all.response["result"]["displays"].size(), 2u);
  ASSERT_TRUE(right) << all.response["result"]["displays"].dump();
  ASSERT_EQ(one.response["success"], true) << one.raw.substr(0, 300);
  EXPECT_EQ(one.response["result"]["display_id"], *right);
  EXPECT_EQ(one.response["result"]["width"], 960);
  EXPECT_EQ(one.response["result"]["height"], 1080);
  EXPECT_EQ(one.response["result"]["bounds"],
            (Json{{"x", 960}, {"y", 0}, {"width", 960}, {"height", 1080}}));
  ASSERT_TRUE(one.image);
  EXPECT_TRUE(near(one.image->at(place.x - 960 + 200, place.y + 150), 0xff8000));
  EXPECT_EQ(unknown.raw,
            R"({"dispatched":false,"error":"That display is unavailable. Observe an available display.",)"
            R"("error_type":"display_unavailable","success":false})"
            "\n");
}

}  // namespace
}  // namespace velmiro::computer
