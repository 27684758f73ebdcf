// The real pointer: `orvanes --cursor` on the desktop of scripts/with-desktop.sh,
// looked at from a second X connection.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <turbojpeg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "base/crypto.h"
#include "base/json.h"
#include "platform/overlay/probe/overlay_probe.h"

extern char** environ;

namespace velmiro::computer {
namespace {

using platform::overlay::OverlayProbe;
using platform::overlay::WindowFacts;

constexpr const char* kTitle = "Quorvel orvane pointer";

std::string readAll(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

pid_t spawnProgram(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], actions, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

// A running `orvanes --cursor` whose standard input the test writes.
class CursorRun {
 public:
  explicit CursorRun(const std::string& display = "") {
    int in[2], out[2], err[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (display.empty()) {
      pid_ = spawnProgram({ORVANES_EXECUTABLE, "--cursor"}, &actions);
    } else {
      pid_ = spawnProgram({"env", "DISPLAY=" + display, ORVANES_EXECUTABLE, "--cursor"}, &actions);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    input_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~CursorRun() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  pid_t pid() const { return pid_; }
  void send(const std::string& line) { sendBytes(line + "\n"); }
  void sendBytes(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(input_, bytes.data() + done, bytes.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
  }
  // The peak resident memory of the process, in kB.
  long peakMemory() const {
    FILE* status = std::fopen(("/proc/" + std::to_string(pid_) + "/status").c_str(), "r");
    if (!status) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, status)) {
      if (std::sscanf(line, "VmHWM: %ld", &kb) == 1) break;
    }
    std::fclose(status);
    return kb;
  }
  // Closes standard input; the status once the process is gone (bounded wait).
  int closeAndWait() {
    close(input_);
    input_ = -1;
    return waitExit();
  }
  int waitExit() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        out = readAll(out_);
        err = readAll(err_);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -2;
  }

  std::string out, err;

 private:
  pid_t pid_ = -1;
  int input_ = -1, out_ = -1, err_ = -1;
  bool exited_ = false;
};

// Waits until the pointer window is viewable with its top-left at (x, y).
std::optional<std::uint32_t> shownAt(OverlayProbe& probe, int x, int y) {
  std::optional<std::uint32_t> window;
  bool placed = probe.waitFor([&] {
    window = probe.findByTitle(kTitle);
    if (!window) return false;
    auto f = probe.facts(*window);
    return f && f->viewable && f->x == x && f->y == y;
  });
  if (!placed) return std::nullopt;
  return window;
}

TEST(CursorDesktop, MoveShowsTheUnmanagedPanelAtTheTarget) {
  auto probe = OverlayProbe::connect();
  ASSERT_TRUE(probe);
  CursorRun run;
  // 100 MB without a line feed are read past, not collected.
  std::string chunk(1 << 20, 'x');
  for (int i = 0; i < 100; ++i) run.sendBytes(chunk);
  run.send(R"({"op":"move","x":1,"y":1})");
  run.send(R"({"op":"move","x":500,"y":400})");
  auto window = shownAt(*probe, 474, 374);
  ASSERT_TRUE(window);
  long peak = run.peakMemory();
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 64 * 1024);
  auto f = probe->facts(*window);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->width, 280);
  EXPECT_EQ(f->height, 76);
  EXPECT_TRUE(f->overrideRedirect);
  EXPECT_FALSE(f->takesInput);
  EXPECT_EQ(f->pid, static_cast<std::uint32_t>(run.pid()));
  EXPECT_EQ(f->wmClass, "orvanes/orvanes");
  auto clients = probe->clientList();
  EXPECT_EQ(std::find(clients.begin(), clients.end(), *window), clients.end());

  // A 0.25 s glide ends exactly at its target; a hide unmaps it.
  run.send(R"({"op":"move","x":900,"y":700})");
  EXPECT_TRUE(shownAt(*probe, 874, 674));
  run.send(R"({"op":"hide"})");
  EXPECT_TRUE(probe->waitFor([&] { return !probe->findByTitle(kTitle); }));

  EXPECT_EQ(run.closeAndWait(), 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

// The test app, its report lines read as they come.
class TestApp {
 public:
  TestApp() {
    int out[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_ = spawnProgram({VELMIRO_TEST_APP}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = out[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ~TestApp() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }
  // The lines reported so far.
  const std::vector<std::string>& lines() {
    char buffer[4096];
    ssize_t n;
    while ((n = read(out_, buffer, sizeof buffer)) > 0) pending_.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t lf; (lf = pending_.find('\n')) != std::string::npos; pending_.erase(0, lf + 1)) {
      lines_.push_back(pending_.substr(0, lf));
    }
    return lines_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
};

TEST(CursorDesktop, ClicksPassThroughToTheAppBeneathAndTheFocusStays) {
  auto probe = OverlayProbe::connect();
  ASSERT_TRUE(probe);
  TestApp app;
  std::optional<std::uint32_t> window;
  ASSERT_TRUE(probe->waitFor([&] { return (window = probe->findClient("Velmiro Test App")).has_value(); }, 10000));
  probe->activate(*window);
  ASSERT_TRUE(probe->waitFor([&] { return probe->activeWindow() == window; }));
  auto frame = probe->facts(*window);
  ASSERT_TRUE(frame);

  // First without the pointer: a point on one of the app's buttons, and the
  // line its click reports.
  int x = frame->x + 40;
  int y = 0;
  std::string clicked;
  for (int down = 150; down < 400 && clicked.empty(); down += 25) {
    y = frame->y + down;
    std::size_t before = app.lines().size();
    probe->click(x, y);
    probe->waitFor([&] { return app.lines().size() > before; }, 1000);
    if (app.lines().size() > before && app.lines().back().rfind("clicked ", 0) == 0) {
      clicked = app.lines().back();
    }
  }
  ASSERT_FALSE(clicked.empty()) << "no button of the test app was found";
  std::uint32_t focus = probe->focusWindow();

  // Then with the pointer's pill over that point, and its arrow tip on it.
  CursorRun run;
  for (auto [tipX, tipY] : {std::pair{x - 50, y - 30}, std::pair{x, y}}) {
    run.send("{\"op\":\"move\",\"x\":" + std::to_string(tipX) + ",\"y\":" + std::to_string(tipY) + "}");
    ASSERT_TRUE(shownAt(*probe, tipX - 26, tipY - 26));
    std::size_t before = app.lines().size();
    probe->click(x, y);
    ASSERT_TRUE(probe->waitFor([&] { return app.lines().size() > before; }));
    EXPECT_EQ(app.lines().back(), clicked);
  }
  EXPECT_EQ(probe->activeWindow(), window);
  EXPECT_EQ(probe->focusWindow(), focus);
  EXPECT_NE(probe->focusWindow(), probe->findByTitle(kTitle));
  EXPECT_EQ(run.closeAndWait(), 0);
}

TEST(CursorDesktop, StaysAboveAWindowRaisedAfterIt) {
  auto probe = OverlayProbe::connect();
  ASSERT_TRUE(probe);
  CursorRun run;
  run.send(R"({"op":"move","x":600,"y":500})");
  auto window = shownAt(*probe, 574, 474);
  ASSERT_TRUE(window);
  auto onTop = [&] {
    auto stack = probe->stacking();
    return !stack.empty() && stack.back() == *window;
  };
  EXPECT_TRUE(probe->waitFor(onTop));
  std::uint32_t later = probe->createClickTarget("raised later", 500, 400, 300, 300);
  probe->activate(later);
  ASSERT_TRUE(probe->waitFor([&] { return probe->activeWindow() == later; }));
  EXPECT_TRUE(probe->waitFor(onTop));
  EXPECT_EQ(run.closeAndWait(), 0);
}

TEST(CursorDesktop, ShapedWithoutACompositorAndArgbWithOne) {
  auto probe = OverlayProbe::connect();
  ASSERT_TRUE(probe);
  ASSERT_FALSE(probe->compositorRuns());
  CursorRun run;
  run.send(R"({"op":"move","x":500,"y":400})");
  auto window = shownAt(*probe, 474, 374);
  ASSERT_TRUE(window);
  auto f = probe->facts(*window);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->boundingShaped);
  EXPECT_NE(f->depth, 32);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t compositor = spawnProgram({"xcompmgr"}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_GT(compositor, 0);
  bool blended = probe->waitFor([&] {
    auto w = probe->findByTitle(kTitle);
    auto g = w ? probe->facts(*w) : std::nullopt;
    return g && g->depth == 32 && !g->boundingShaped && g->x == 474 && g->y == 374;
  });
  EXPECT_TRUE(blended);
  kill(compositor, SIGTERM);
  waitpid(compositor, nullptr, 0);
  EXPECT_TRUE(probe->waitFor([&] {
    auto w = probe->findByTitle(kTitle);
    auto g = w ? probe->facts(*w) : std::nullopt;
    return g && g->depth != 32 && g->boundingShaped;
  }));
  EXPECT_EQ(run.closeAndWait(), 0);
}

TEST(CursorDesktop, ALostDisplayEndsItWithStatusZeroAndSilently) {
  // A private X server that this test can end.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, ready[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t server = spawnProgram({"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0",
                               "640x480x24", "-nolisten", "tcp"},
                              &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(ready[1]);
  ASSERT_GT(server, 0);
  std::string number = readAll(ready[0]);
  close(ready[0]);
  while (!number.empty() && number.back() == '\n') number.pop_back();
  ASSERT_FALSE(number.empty());

  CursorRun run(":" + number);
  run.send(R"({"op":"move","x":100,"y":100})");
  {
    auto probe = OverlayProbe::connect(":" + number);
    ASSERT_TRUE(probe);
    ASSERT_TRUE(shownAt(*probe, 74, 74));
  }
  run.send(R"({"op":"click","x":200,"y":150})");
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  EXPECT_EQ(run.waitExit(), 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

TEST(CursorDesktop, EndsAtOnceWithoutInput) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = spawnProgram({ORVANES_EXECUTABLE, "--cursor"}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The accent colour, sRGB (0.42, 0.33, 0.96).
bool accent(std::uint32_t rgb) {
  const int want[3] = {107, 84, 245};
  for (int i = 0; i < 3; ++i) {
    int got = static_cast<int>((rgb >> (16 - 8 * i)) & 0xff);
    if (std::abs(got - want[i]) > 24) return false;
  }
  return true;
}

// One request run of orvanes: its response.
std::string request(const std::string& text) {
  int in[2], out[2];
  EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = spawnProgram({ORVANES_EXECUTABLE}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  EXPECT_EQ(write(in[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(in[1]);
  std::string response = readAll(out[0]);
  close(out[0]);
  waitpid(pid, nullptr, 0);
  return response;
}

TEST(CursorDesktop, ADisplayObserveOfOrvanesLeavesThePointerOut) {
  auto probe = OverlayProbe::connect();
  ASSERT_TRUE(probe);
  CursorRun run;
  run.send(R"({"op":"move","x":500,"y":400})");
  ASSERT_TRUE(shownAt(*probe, 474, 374));

  // The screen itself shows the pointer's accent colour there (once it has
  // drawn: a loaded machine may show the mapped window a moment before).
  std::size_t onScreen = 0;
  probe->waitFor([&] {
    onScreen = 0;
    for (std::uint32_t pixel : probe->grabRoot(474, 374, 280, 76)) onScreen += accent(pixel);
    return onScreen > 300u;
  });
  EXPECT_GT(onScreen, 300u);

  auto response = parseJson(request(R"({"operation":"observe"})"));
  ASSERT_TRUE(response);
  ASSERT_EQ((*response)["success"], true) << response->dump().substr(0, 300);
  const auto& result = (*response)["result"];
  ASSERT_EQ(result["bounds"]["width"], 1920);
  auto jpeg = base64Decode(result["image_base64"].get<std::string>());
  ASSERT_TRUE(jpeg);
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  auto* bytes = reinterpret_cast<const unsigned char*>(jpeg->data());
  ASSERT_EQ(tjDecompressHeader3(handle, bytes, jpeg->size(), &width, &height, &subsampling, &colourspace), 0);
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
  ASSERT_EQ(tjDecompress2(handle, bytes, jpeg->size(), rgb.data(), width, 0, height, TJPF_RGB, 0), 0);
  tjDestroy(handle);

  // The pointer's place in the image, scaled from the 1920-pixel-wide display.
  double scale = static_cast<double>(width) / 1920;
  std::size_t inImage = 0;
  for (int y = static_cast<int>(374 * scale); y < static_cast<int>(450 * scale) + 1; ++y) {
    for (int x = static_cast<int>(474 * scale); x < static_cast<int>(754 * scale) + 1; ++x) {
      const unsigned char* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      inImage += accent((static_cast<std::uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2]);
    }
  }
  EXPECT_EQ(inImage, 0u);
  // Taking it changed nothing of the pointer.
  EXPECT_TRUE(shownAt(*probe, 474, 374));
  EXPECT_EQ(run.closeAndWait(), 0);
}

}  // namespace
}  // namespace velmiro::computer
