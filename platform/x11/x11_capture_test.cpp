// The X11 capture on the desktop of scripts/with-desktop.sh (Xvfb + openbox).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "base/executor.h"
#include "base/task.h"
#include "platform/capture/capture.h"
#include "platform/workspace/workspace.h"
#include "platform/x11/testing/x11_test_client.h"

extern char** environ;

namespace velmiro::platform::capture {
namespace {

using x11::TestClient;
using x11::TestWindowSpec;

struct Outcome {
  std::shared_ptr<const Image> image;
  bool ended = false;
  std::string error;
};

// Runs one stream to its first outcome; a real-time bound, never a sleep.
Outcome captureOnce(ScreenCapture& capture, ContentFilter filter, int width, int height,
                    bool showsCursor = false,
                    std::chrono::milliseconds budget = std::chrono::milliseconds(5000)) {
  VirtualExecutor executor;
  StreamConfiguration configuration{width, height, showsCursor, "test.capture", budget};
  auto stream = capture.makeStream(filter, configuration);
  struct Shared {
    std::promise<Outcome> promise;
    std::atomic<bool> done{false};
  };
  auto shared = std::make_shared<Shared>();
  StreamOutput output;
  output.frame = [shared](const Frame& frame) {
    if (frame.status != FrameStatus::complete || !frame.image || shared->done.exchange(true)) return;
    shared->promise.set_value({frame.image, false, ""});
  };
  output.ended = [shared](std::exception_ptr error) {
    if (shared->done.exchange(true)) return;
    Outcome outcome{nullptr, true, ""};
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      outcome.error = e.what();
    }
    shared->promise.set_value(outcome);
  };
  stream->addOutput(output);
  auto future = shared->promise.get_future();
  auto started = spawn(stream->start());
  executor.runUntilIdle();
  bool ready = future.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  auto stopped = spawn(stream->stop());
  executor.runUntilIdle();
  if (!ready) return {nullptr, true, "no outcome in 20 s"};
  return future.get();
}

std::uint32_t mainDisplay(ScreenCapture& capture) {
  auto id = capture.mainDisplayId();
  return id ? *id : 0;
}

TEST(X11Capture, TheMainDisplayIsTheWholeScreen) {
  auto client = TestClient::connect();
  if (!client) GTEST_SKIP() << "no X display";
  auto capture = makeX11ScreenCapture();
  auto displays = capture->displays();
  ASSERT_FALSE(displays.empty());
  auto id = capture->mainDisplayId();
  ASSERT_TRUE(id);
  EXPECT_EQ(capture->displayBounds(*id), (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(capture->displayBounds(0xFFFFFFFF), std::nullopt);
}

TEST(X11Capture, DisplayFramesLeaveOutOurWindowsWithoutTouchingThem) {
  auto client = TestClient::connect();
  if (!client) GTEST_SKIP() << "no X display";
  pid_t me = getpid();
  // Windows of this process (the test executable) count as "ours".
  TestWindowSpec green{.title = "Green", .width = 600, .height = 400, .instance = "cap-green", .klass = "CapGreen",
                       .x = 200, .y = 200, .background = 0x00ff00};
  TestWindowSpec blue{.title = "Blue", .width = 500, .height = 400, .instance = "cap-blue", .klass = "CapBlue",
                      .x = 1000, .y = 150, .background = 0x0000ff};
  TestWindowSpec ownManaged{.title = "Own", .width = 300, .height = 200, .instance = "cap-own", .klass = "CapOwn",
                            .pid = me, .x = 1100, .y = 250, .background = 0xff00ff};
  TestWindowSpec pointer{.title = "Pointer", .width = 280, .height = 76, .instance = "cap-pointer",
                         .klass = "CapPointer", .pid = me, .x = 300, .y = 300, .background = 0xff00ff,
                         .overrideRedirect = true};
  auto g = client->create(green);
  auto b = client->create(blue);
  ASSERT_TRUE(client->waitManaged({g, b}));
  auto own = client->create(ownManaged);
  ASSERT_TRUE(client->waitManaged({own}));
  auto p = client->create(pointer);
  auto ownPlace = client->placement(own);
  auto pointerPlace = client->placement(p);
  ASSERT_TRUE(ownPlace.viewable);
  client->changedSince(own);
  client->changedSince(p);

  auto capture = makeX11ScreenCapture();
  Outcome outcome = captureOnce(*capture, DisplayContent{mainDisplay(*capture)}, 1920, 1080);
  ASSERT_TRUE(outcome.image) << outcome.error;
  const Image& image = *outcome.image;
  ASSERT_EQ(image.width, 1920);
  auto placeOf = [&](std::uint32_t w) { return client->placement(w); };
  auto gp = placeOf(g);
  auto bp = placeOf(b);
  // Under the pointer window: the green window beneath it, edge to edge.
  for (auto [x, y] : {std::pair{pointerPlace.x + 1, pointerPlace.y + 1},
                      {pointerPlace.x + 140, pointerPlace.y + 38},
                      {pointerPlace.x + 278, pointerPlace.y + 74}}) {
    ASSERT_TRUE(x >= gp.x && x < gp.x + gp.width && y >= gp.y && y < gp.y + gp.height);
    EXPECT_EQ(image.rgb(x, y), 0x00ff00u) << x << "," << y;
  }
  // Our managed window's client area shows the blue window beneath it.
  for (auto [x, y] : {std::pair{ownPlace.x + 1, ownPlace.y + 1},
                      {ownPlace.x + ownPlace.width - 2, ownPlace.y + ownPlace.height - 2}}) {
    ASSERT_TRUE(x >= bp.x && x < bp.x + bp.width && y >= bp.y && y < bp.y + bp.height);
    EXPECT_EQ(image.rgb(x, y), 0x0000ffu) << x << "," << y;
  }
  // Nothing of ours is anywhere in the picture.
  std::size_t magenta = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) magenta += image.rgb(x, y) == 0xff00ffu;
  }
  EXPECT_EQ(magenta, 0u);
  // Read-only: never unmapped, moved or restacked.
  EXPECT_FALSE(client->changedSince(own));
  EXPECT_FALSE(client->changedSince(p));
  EXPECT_EQ(client->placement(own), ownPlace);
  EXPECT_EQ(client->placement(p), pointerPlace);
  for (auto w : {p, own, b, g}) client->destroy(w);
}

TEST(X11Capture, ThePointerIsDrawnWhereItIs) {
  auto client = TestClient::connect();
  if (!client) GTEST_SKIP() << "no X display";
  TestWindowSpec plain{.title = "Plain", .width = 400, .height = 300, .instance = "cap-plain", .klass = "CapPlain",
                       .x = 1300, .y = 700, .background = 0x808080};
  auto w = client->create(plain);
  ASSERT_TRUE(client->waitManaged({w}));
  auto place = client->placement(w);
  client->movePointer(place.x + 100, place.y + 100);
  auto capture = makeX11ScreenCapture();
  Outcome with = captureOnce(*capture, DisplayContent{mainDisplay(*capture)}, 1920, 1080, true);
  Outcome without = captureOnce(*capture, DisplayContent{mainDisplay(*capture)}, 1920, 1080, false);
  ASSERT_TRUE(with.image && without.image);
  int near = 0;
  int far = 0;
  for (int y = place.y; y < place.y + place.height; ++y) {
    for (int x = place.x; x < place.x + place.width; ++x) {
      if (with.image->rgb(x, y) == without.image->rgb(x, y)) continue;
      bool close = std::abs(x - (place.x + 100)) < 40 && std::abs(y - (place.y + 100)) < 40;
      (close ? near : far) += 1;
    }
  }
  EXPECT_GT(near, 10);
  EXPECT_EQ(far, 0);
  client->destroy(w);
}

TEST(X11Capture, ACoveredWindowIsWholeAndAnUnmappedOneHasNoFrame) {
  auto client = TestClient::connect();
  if (!client) GTEST_SKIP() << "no X display";
  TestWindowSpec red{.title = "Red", .width = 300, .height = 200, .instance = "cap-red", .klass = "CapRed", .x = 100,
                     .y = 100, .background = 0xff0000};
  TestWindowSpec cover{.title = "Cover", .width = 500, .height = 400, .instance = "cap-cover", .klass = "CapCover",
                       .x = 50, .y = 50};
  auto r = client->create(red);
  ASSERT_TRUE(client->waitManaged({r}));
  auto c = client->create(cover);
  ASSERT_TRUE(client->waitManaged({c}));
  client->activate(c);
  client->waitActive(c);
  auto capture = makeX11ScreenCapture();
  Outcome outcome = captureOnce(*capture, WindowContent{r}, 300, 200);
  ASSERT_TRUE(outcome.image) << outcome.error;
  std::size_t wrong = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 300; ++x) wrong += outcome.image->rgb(x, y) != 0xff0000u;
  }
  EXPECT_EQ(wrong, 0u);
  // Scaled on the way out.
  Outcome half = captureOnce(*capture, WindowContent{r}, 150, 100);
  ASSERT_TRUE(half.image);
  EXPECT_EQ(half.image->width, 150);
  EXPECT_EQ(half.image->rgb(75, 50), 0xff0000u);

  client->iconify(r);
  ASSERT_TRUE(client->waitHidden(r));
  // With a budget far beyond the wait, an outcome at all shows it came at once.
  Outcome none = captureOnce(*capture, WindowContent{r}, 300, 200, false, std::chrono::minutes(5));
  EXPECT_TRUE(none.ended);
  EXPECT_FALSE(none.image);
  EXPECT_NE(none.error, "no outcome in 20 s");
  Outcome gone = captureOnce(*capture, WindowContent{0x7fffffff}, 10, 10);
  EXPECT_TRUE(gone.ended);
  for (auto w : {c, r}) client->destroy(w);
}

// A real GTK 3 app, covered by another window, is read whole: the same pixels
// as when it is uncovered, no black block where the cover was.
TEST(X11Capture, ACoveredGtkAppIsCapturedComplete) {
  auto client = TestClient::connect();
  if (!client) GTEST_SKIP() << "no X display";
  char configHome[] = "/tmp/velmiro-capture-XXXXXX";
  ASSERT_NE(mkdtemp(configHome), nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string("XDG_CONFIG_HOME=") + configHome);
  env.push_back(std::string("XDG_DATA_HOME=") + configHome);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Without its single-instance server: an instance running on this desktop
  // would otherwise take the window over, and this one would serve the
  // Mousepad that a later test starts.
  char program[] = "mousepad";
  char noServer[] = "--disable-server";
  char* argv[] = {program, noServer, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawnp(&pid, program, nullptr, nullptr, argv, envp.data()), 0);
  // Ended however the test ends: a Mousepad left running is found, by name,
  // before the one each later test observes.
  struct Ended {
    pid_t pid;
    std::string folder;
    ~Ended() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  } ended{pid, configHome};

  auto workspace = workspace::makeX11Workspace();
  std::optional<std::uint32_t> window;
  Rect frame;
  for (int i = 0; i < 300 && !window; ++i) {
    for (const auto& w : workspace->shareableWindows(true, true)) {
      if (w.ownerPid == pid && w.layer == 0 && w.frame.width > 200) {
        window = w.windowId;
        frame = w.frame;
      }
    }
    if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(50));  // bounded poll
  }
  ASSERT_TRUE(window) << "mousepad showed no window";
  client->activate(*window);
  client->waitActive(*window);
  auto capture = makeX11ScreenCapture();
  auto countDiffering = [](const Image& a, const Image& b) {
    std::size_t differ = 0;
    for (int y = 0; y < a.height; ++y) {
      for (int x = 0; x < a.width; ++x) differ += a.rgb(x, y) != b.rgb(x, y);
    }
    return differ;
  };
  auto frameOf = [&](std::uint32_t id) -> std::optional<Rect> {
    for (const auto& w : workspace->shareableWindows(true, true)) {
      if (w.windowId == id) return w.frame;
    }
    return std::nullopt;
  };
  // The app may still be sizing and drawing its first frames when its window
  // is listed: the reference is a capture that the next one repeats, at a
  // frame that stayed put (a bounded poll).
  Outcome open;
  bool settled = false;
  for (int i = 0; i < 100 && !settled; ++i) {
    auto now = frameOf(*window);
    ASSERT_TRUE(now) << "mousepad's window went away";
    Outcome next = captureOnce(*capture, WindowContent{*window}, static_cast<int>(now->width),
                               static_cast<int>(now->height));
    ASSERT_TRUE(next.image) << next.error;
    auto total = static_cast<std::size_t>(next.image->width) * next.image->height;
    settled = open.image && *now == frame && open.image->width == next.image->width &&
              open.image->height == next.image->height &&
              countDiffering(*open.image, *next.image) < total / 100;
    frame = *now;
    open = next;
  }
  ASSERT_TRUE(settled) << "mousepad kept changing its window";
  int w = static_cast<int>(frame.width);
  int h = static_cast<int>(frame.height);

  TestWindowSpec cover{.title = "Cover", .width = w + 100, .height = h + 100, .instance = "cap-cover",
                       .klass = "CapCover", .x = static_cast<int>(frame.x) - 50, .y = static_cast<int>(frame.y) - 50,
                       .background = 0x000000};
  auto c = client->create(cover);
  ASSERT_TRUE(client->waitManaged({c}));
  client->activate(c);
  client->waitActive(c);
  Outcome covered = captureOnce(*capture, WindowContent{*window}, w, h);
  ASSERT_TRUE(covered.image) << covered.error;
  ASSERT_EQ(covered.image->width, open.image->width);
  std::size_t differ = 0;
  std::size_t blackened = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      auto a = open.image->rgb(x, y);
      auto b = covered.image->rgb(x, y);
      differ += a != b;
      blackened += b == 0 && a != 0;
    }
  }
  std::size_t total = static_cast<std::size_t>(w) * h;
  // The text cursor may blink between the two reads.
  EXPECT_LT(differ, total / 100);
  EXPECT_LT(blackened, total / 200);
  client->destroy(c);
}

}  // namespace
}  // namespace velmiro::platform::capture
