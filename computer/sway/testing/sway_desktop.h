// Test support for the tests on a headless sway desktop
// (scripts/with-wayland-desktop.sh): the programs under test where the
// session's user reaches them, real apps started in the session, orvanes
// requests, the window tree, the screen as the compositor copies it, and a
// virtual pointer standing for the person's hand. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/wayland/sway_ipc.h"
#include "platform/wayland/sway_tree.h"

namespace velmiro::computer::sway {

// A program the desktop runner staged for the session (VELMIRO_WAYLAND_STAGE).
std::string staged(const std::string& name);

// Polls `done` every 20 ms until it holds or `limit` passes.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// A running app, stopped (SIGKILL) and reaped when the object goes; its
// standard output and error are kept in a file.
class App {
 public:
  explicit App(std::vector<std::string> argv, std::map<std::string, std::string> environment = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  pid_t pid() const { return pid_; }
  std::string output() const;

 private:
  pid_t pid_ = -1;
  std::string outputPath_;
};

// One orvanes request run; `environment` changes the run's variables (none
// removes one).
struct Reply {
  Json json;
  std::string raw;
};
Reply orvanes(const Json& request, const std::map<std::string, std::optional<std::string>>& environment = {});

// The window tree now (fails the test when sway does not answer).
platform::wayland::SwayTree tree();
// The window of the process, once sway manages one (none after the wait).
std::optional<platform::wayland::SwayWindow> windowOf(pid_t pid);
std::optional<platform::wayland::SwayWindow> windowOf(pid_t pid, std::chrono::milliseconds limit);
// Runs a sway command list; whether every command succeeded.
bool swayCommand(const std::string& commands);
// Places the window's outer corner (its title bar's) at (x, y), the whole of
// it of the given size, and waits until sway says so.
bool place(std::uint32_t window, int x, int y, int width, int height);

// The whole output as the compositor copies it (grim), as 0xRRGGBB pixels.
struct Screen {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};
std::optional<Screen> grimScreen();

// A decoded JPEG of an orvanes result, as 0xRRGGBB pixels.
std::optional<Screen> decodeImage(const Json& result);

// The person's hand: a virtual pointer on the seat (it moves the seat's one
// pointer).
void pointerClick(int x, int y);

// An observation's echo for an input request.
Json expectedOf(const Json& observation);
// The index of the first enabled element of the role (and label, when given),
// or the nth after it.
std::optional<std::int64_t> elementIndex(const Json& observation, const std::string& role,
                                         const std::optional<std::string>& label = std::nullopt, int nth = 0);
const Json* elementAt(const Json& observation, std::int64_t index);

}  // namespace velmiro::computer::sway
