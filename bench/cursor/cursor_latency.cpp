// Command-to-screen latency of the agent's pointer: the time from writing a
// "move" line to a running `orvanes --cursor` until the X server reports its
// window at the target (ConfigureNotify), against one run of
// `xdotool windowmove --sync` moving the same window to the same point.
// Each move of ours follows a hide, so it jumps instead of gliding.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/overlay/probe/overlay_probe.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMoves = 100;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool writeLine(int fd, const std::string& line) {
  std::string bytes = line + "\n";
  return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// The i-th target: distinct from the one before it.
std::pair<int, int> target(int i) { return {300 + (i % 10) * 90, 300 + (i / 10 % 10) * 40 + (i % 2) * 7}; }

}  // namespace

int main() {
  auto probe = velmiro::platform::overlay::OverlayProbe::connect();
  if (!probe) {
    std::fprintf(stderr, "cursor: no display\n");
    return 1;
  }
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  pid_t cursor = -1;
  char* cursorArgs[] = {const_cast<char*>(ORVANES_EXECUTABLE), const_cast<char*>("--cursor"), nullptr};
  if (posix_spawn(&cursor, cursorArgs[0], &actions, nullptr, cursorArgs, environ) != 0) return 1;
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  int input = in[1];

  writeLine(input, R"({"op":"move","x":200,"y":200})");
  std::optional<std::uint32_t> window;
  probe->waitFor([&] { return (window = probe->findByTitle("Quorvel orvane pointer")).has_value(); });
  if (!window) {
    std::fprintf(stderr, "cursor: the pointer window never showed\n");
    kill(cursor, SIGKILL);
    return 1;
  }
  probe->watchConfigure(*window);

  std::vector<double> ours;
  for (int i = 0; i < kMoves; ++i) {
    writeLine(input, R"({"op":"hide"})");
    if (!probe->waitUnmapped(*window)) {
      std::fprintf(stderr, "cursor: a hide was not seen\n");
      return 1;
    }
    auto [x, y] = target(i);
    auto start = Clock::now();
    writeLine(input, "{\"op\":\"move\",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}");
    if (!probe->waitPlaced(*window, x - 26, y - 26)) {
      std::fprintf(stderr, "cursor: move %d was not seen\n", i);
      return 1;
    }
    ours.push_back(milliseconds(Clock::now() - start));
  }

  std::vector<double> xdotool;
  std::string id = std::to_string(*window);
  for (int i = 0; i < kMoves; ++i) {
    auto [x, y] = target(i + 1);
    std::string sx = std::to_string(x - 26), sy = std::to_string(y - 26);
    char* args[] = {const_cast<char*>("xdotool"), const_cast<char*>("windowmove"),
                    const_cast<char*>("--sync"), id.data(), sx.data(), sy.data(), nullptr};
    auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, args, environ) != 0) {
      std::fprintf(stderr, "cursor: xdotool could not run\n");
      return 1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!probe->waitPlaced(*window, x - 26, y - 26)) {
      std::fprintf(stderr, "cursor: xdotool move %d was not seen\n", i);
      return 1;
    }
    xdotool.push_back(milliseconds(Clock::now() - start));
  }
  close(input);
  waitpid(cursor, nullptr, 0);

  double a = median(ours), b = median(xdotool);
  double ratio = a / b;
  std::printf("cursor: medians of %d moves: ours %.3f ms (min %.3f), xdotool %.3f ms (min %.3f)\n",
              kMoves, a, *std::min_element(ours.begin(), ours.end()), b,
              *std::min_element(xdotool.begin(), xdotool.end()));
  std::printf("cursor: move to screen: ours %.3f ms, xdotool %.3f ms, ratio %.3f (at most 0.333) %s\n",
              a, b, ratio, ratio <= 1.0 / 3 ? "OK" : "OVER");
  return 0;
}
