// Output identifiers and this program's own-surface sockets.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include <thread>

#include "platform/wayland/own_surfaces.h"
#include "platform/wayland/wayland_client.h"

namespace velmiro::platform::wayland {
namespace {

TEST(OutputId, IsAStableHashOfTheName) {
  EXPECT_EQ(outputId("HEADLESS-1"), outputId("HEADLESS-1"));
  EXPECT_NE(outputId("HEADLESS-1"), outputId("HEADLESS-2"));
  EXPECT_NE(outputId("DP-1"), outputId("HDMI-A-1"));
  EXPECT_NE(outputId(""), 0u);
  // FNV-1a of "a".
  EXPECT_EQ(outputId("a"), 0xe40c292cu);
}

using Clock = std::chrono::steady_clock;

// Serves the overlay's side on a thread until stopped.
class Serving {
 public:
  explicit Serving(OwnSurfaceServer& server) : thread_([this, &server] {
    while (!stop_) {
      std::vector<pollfd> fds;
      for (int fd : server.descriptors()) fds.push_back({fd, POLLIN, 0});
      poll(fds.data(), fds.size(), 10);
      server.serve();
    }
  }) {}
  ~Serving() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(OwnSurfaces, TheOverlayHidesForTheFirstCaptureAndShowsAfterTheLast) {
  std::atomic<int> hides{0}, shows{0};
  OwnSurfaceServer server([&](std::function<void()> done) { ++hides, done(); }, [&] { ++shows; });
  ASSERT_TRUE(server.listening());
  Serving serving(server);
  {
    OwnSurfacesHidden first(Clock::now() + std::chrono::seconds(2), {getpid()});
    EXPECT_EQ(first.count(), 1u);
    EXPECT_EQ(hides, 1);
    {
      // A second capture meanwhile: already hidden, confirmed at once.
      OwnSurfacesHidden second(Clock::now() + std::chrono::seconds(2), {getpid()});
      EXPECT_EQ(hides, 1);
    }
    EXPECT_EQ(shows, 0);
  }
  EXPECT_TRUE([&] {
    for (int i = 0; i < 200 && shows == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return shows == 1;
  }());
  // A process without an overlay has no socket: nothing to hide there.
  OwnSurfacesHidden none(Clock::now() + std::chrono::milliseconds(100), {getppid()});
  EXPECT_EQ(none.count(), 0u);
}

// A capture finds on its own the overlay another process of this program
// shows (by the socket it listens on) and has it hidden; with none shown it
// finds none.
TEST(OwnSurfaces, ACaptureFindsTheOverlayOfAnotherProcessOfThisProgram) {
  EXPECT_EQ(OwnSurfacesHidden(Clock::now() + std::chrono::milliseconds(500)).count(), 0u);
  int ready[2];
  int stop[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(stop), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    close(stop[1]);
    OwnSurfaceServer server([](std::function<void()> done) { done(); }, [] {});
    char up = server.listening() ? 'y' : 'n';
    (void)!write(ready[1], &up, 1);
    while (true) {
      std::vector<pollfd> fds{{stop[0], POLLIN, 0}};
      for (int fd : server.descriptors()) fds.push_back({fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 5000) <= 0 || fds[0].revents) _exit(0);
      server.serve();
    }
  }
  close(ready[1]);
  close(stop[0]);
  char up = 0;
  ASSERT_EQ(read(ready[0], &up, 1), 1);
  EXPECT_EQ(up, 'y');
  {
    OwnSurfacesHidden hidden(Clock::now() + std::chrono::seconds(2));
    EXPECT_EQ(hidden.count(), 1u);
  }
  close(stop[1]);
  close(ready[0]);
  waitpid(child, nullptr, 0);
}

TEST(OwnSurfaces, AnOverlayThatDoesNotAnswerFailsTheCaptureInTime) {
  // Listening, never served.
  OwnSurfaceServer server([](std::function<void()>) {}, [] {});
  ASSERT_TRUE(server.listening());
  auto start = Clock::now();
  EXPECT_THROW(OwnSurfacesHidden(Clock::now() + std::chrono::milliseconds(150), {getpid()}), std::runtime_error);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

// A process of another program that connects to the socket and asks is
// turned away at once: it cannot hide the pointer, nor keep it hidden by
// holding its connection.
TEST(OwnSurfaces, OnlyAProcessOfThisProgramMayHideTheOverlay) {
  std::atomic<int> hides{0};
  OwnSurfaceServer server([&](std::function<void()> done) { ++hides, done(); }, [] {});
  ASSERT_TRUE(server.listening());
  Serving serving(server);
  std::string script =
      "import socket, sys\n"
      "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
      "s.connect('\\0' + sys.argv[1])\n"
      "try:\n"
      "    s.sendall(b'h')\n"
      "    answer = s.recv(1)\n"
      "except OSError:\n"
      "    answer = b''\n"
      "print('answered' if answer else 'closed', flush=True)\n";
  std::string command = "python3 -c \"" + script + "\" " + ownSurfaceSocketName(getuid(), getpid());
  FILE* other = popen(command.c_str(), "r");
  ASSERT_TRUE(other);
  char line[32] = {};
  ASSERT_TRUE(fgets(line, sizeof line, other));
  pclose(other);
  EXPECT_EQ(std::string(line), "closed\n");
  EXPECT_EQ(hides, 0);
  // This program's own request still hides it.
  OwnSurfacesHidden own(Clock::now() + std::chrono::seconds(2), {getpid()});
  EXPECT_EQ(own.count(), 1u);
  EXPECT_EQ(hides, 1);
}

}  // namespace
}  // namespace velmiro::platform::wayland
