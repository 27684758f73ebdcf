// Test support for the tests on a headless GNOME Shell
// (scripts/with-gnome-desktop.sh): real apps started in the session, orvanes
// requests, the windows as the companion extension lists them, the tests'
// own hand on the shell (placing and activating windows as a person would),
// and the desktop portal's "Screen Share" dialog answered through its
// accessibility tree. Every wait is bounded.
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
#include "platform/wayland/sway_tree.h"

namespace velmiro::computer::gnome {

// orvanes and the test app, as the desktop runner names them.
std::string orvanesPath();
std::string testAppPath();

// Polls `done` every 20 ms until it holds or `limit` passes.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// A running app, stopped (SIGKILL) and reaped when the object goes, and its
// windows gone; its standard output and error are kept in a file.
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

struct Reply {
  Json json;
  std::string raw;
};
// One orvanes request run (its arguments, e.g. "--cursor", before it).
Reply orvanes(const Json& request, const std::vector<std::string>& arguments = {});

// The windows now, bottom to top (fails the test when the companion does not answer).
platform::wayland::SwayTree windows();
// The process's window once the shell shows it with a steady frame.
std::optional<platform::wayland::SwayWindow> windowOf(pid_t pid,
                                                      std::chrono::milliseconds limit = std::chrono::seconds(15));
// The tests' hand: the window's frame placed (and waited for), the window
// raised and focused.
bool place(std::uint32_t window, int x, int y, int width, int height);
bool activate(std::uint32_t window);
std::optional<std::uint32_t> focusedWindow();

// Answers the portal's "Screen Share" dialog, once it shows, by choosing the
// first monitor and pressing Share (with "Remember this selection" as it
// comes: checked). False when no dialog came within the limit.
bool answerScreenShareDialog(std::chrono::milliseconds limit);

// The person's hand: the seat's one pointer moved to (x, y) and its left
// button clicked there, through a remote-desktop session of the test's own.
bool personClick(int x, int y);
bool personMove(int x, int y);

// The whole monitor as the portal's cast shows it now (this program's own
// pointer panel included), as 0xRRGGBB pixels; needs the stored token.
struct Picture;
std::optional<Picture> screen();

// A decoded JPEG of an orvanes result, as 0xRRGGBB pixels.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};
std::optional<Picture> decodeImage(const Json& result);

// An observation's echo for an input request, and its elements.
Json expectedOf(const Json& observation);
std::optional<std::int64_t> elementIndex(const Json& observation, const std::string& role,
                                         const std::optional<std::string>& label = std::nullopt, int nth = 0);
const Json* elementAt(const Json& observation, std::int64_t index);

}  // namespace velmiro::computer::gnome
