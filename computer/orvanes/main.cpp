// The front of orvanes: a small program (the C library and the C++ runtime
// linked in) that reads the request, answers what the request alone decides
// (an unreadable or refused request) and loads, from beside itself, only the
// part of the platform the operation uses:
//   - orvanes-apps.so for "apps" (the X server and desktop entries);
//   - orvanes-screen.so for a display screenshot (the X server's pixels and
//     the JPEG encoder), orvanes-wlr-screen.so for one on sway (its screen
//     copies and the JPEG encoder);
//   - orvanes-platform.so for observation and input (the whole platform);
//   - orvanes-cursor.so for a --cursor run (the drawing libraries).
// Loading every library of the platform costs a run several milliseconds more
// than answering does.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "computer/orvanes/request_entry.h"

namespace {

using namespace velmiro::computer;

void toNowhere(int fd) {
  if (int null = open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
    dup2(null, fd);
    if (null != fd) close(null);
  }
}

// A module of the program, from the folder of the executable; none when it is
// missing or does not load. Its functions are bound as they are first called:
// binding every symbol of the module and its libraries up front costs a run
// more than the work of "apps" (the modules link with no undefined symbol).
void* loadModule(const char* name) {
  std::string path;
  if (char* exe = realpath("/proc/self/exe", nullptr)) {
    path = exe;
    free(exe);
    path.resize(path.rfind('/') + 1);
  }
  path += name;
  return dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
}

template <typename Function>
Function entryOf(void* module, const char* name) {
  return module ? reinterpret_cast<Function>(dlsym(module, name)) : nullptr;
}

void answer(const std::string& response) {
  writeAll(response);
  writeAll("\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing is ever written to standard error, and a reader that went away does
  // not end the run with a signal. Libraries that print on their own (the X
  // library tells standard error when a display refuses the connection) write
  // into nothing.
  toNowhere(STDERR_FILENO);
  signal(SIGPIPE, SIG_IGN);
  // The pointer run answers nothing at all: its standard output goes nowhere too
  // (fontconfig and Pango may print on their own). Without its module there is
  // no pointer to show; the run ends as it does without a display.
  if (argc > 1 && std::strcmp(argv[1], "--cursor") == 0) {
    toNowhere(STDOUT_FILENO);
    if (auto entry = entryOf<void (*)()>(loadModule("orvanes-cursor.so"), "velmiro_orvanes_cursor_main")) entry();
    std::_Exit(0);
  }
  // Runs of their own that answer nothing either: what is left of the watch of
  // the person's focus after an input request answered (focus_watch.h), and
  // the hold of the connection an action went over (action_hold.h).
  // Each by its flag and its module entry.
  const std::pair<const char*, const char*> afterRuns[] = {{"--give-focus-back", "velmiro_orvanes_give_focus_back"},
                                                           {"--hold-action", "velmiro_orvanes_hold_action"}};
  for (const auto& [flag, symbol] : afterRuns) {
    if (argc > 3 && std::strcmp(argv[1], flag) == 0) {
      toNowhere(STDOUT_FILENO);
      using Entry = void (*)(int, char**);
      if (auto entry = entryOf<Entry>(loadModule("orvanes-platform.so"), symbol)) entry(argc, argv);
      std::_Exit(0);
    }
  }
  // The request's time runs from the start of the run.
  std::int64_t started = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
  std::optional<std::string> input = readRequest();
  if (!input) {
    answer(*exactForm(nativeFailure()));
    return 0;
  }
  Triage triaged = triage(*input);
  if (triaged.server == Server::entry) {
    answer(triaged.answer);
    return 0;
  }
  if (triaged.server == Server::apps) {
    using Entry = bool (*)(std::int64_t);
    if (auto entry = entryOf<Entry>(loadModule("orvanes-apps.so"), "velmiro_orvanes_apps"); entry && entry(started)) {
      return 0;
    }
  }
  if (triaged.server == Server::screen) {
    using Entry = bool (*)(const char*, std::size_t, std::int64_t);
    // Where sway's socket is named, sway's module looks first (and declines
    // when no sway answers there).
    const char* sway = std::getenv("SWAYSOCK");
    if (sway && *sway) {
      if (auto entry = entryOf<Entry>(loadModule("orvanes-wlr-screen.so"), "velmiro_orvanes_wlr_screen");
          entry && entry(input->data(), input->size(), started)) {
        return 0;
      }
    }
    if (auto entry = entryOf<Entry>(loadModule("orvanes-screen.so"), "velmiro_orvanes_screen");
        entry && entry(input->data(), input->size(), started)) {
      return 0;
    }
  }
  using Entry = void (*)(const char*, std::size_t, std::int64_t);
  if (auto entry = entryOf<Entry>(loadModule("orvanes-platform.so"), "velmiro_orvanes_serve")) {
    entry(input->data(), input->size(), started);
    return 0;
  }
  // An installation without its platform answers as a platform failure.
  answer(*exactForm(nativeFailure()));
  return 0;
}
