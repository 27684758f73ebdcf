// Test support for the tests on a headless GNOME Shell
// (scripts/with-gnome-desktop.sh): real apps started in the session, orvanes
// requests, the windows as the companion extension lists them, the tests'
// own hand on the shell (placing and activating windows as a person would),
// and the desktop portal's "Screen Share" dialog answered through its
// accessibility tree, on the support all Wayland desktops' tests share
// (computer/wayland/testing). Every wait is bounded.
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
#include "computer/wayland/testing/wayland_desktop.h"
#include "platform/wayland/window_tree.h"

namespace velmiro::computer::gnome {

// The process that owns a name on this session's bus.
std::optional<pid_t> ownerOf(const char* name);

// orvanes and the test app, as the desktop runner names them.
std::string orvanesPath();
std::string testAppPath();

using namespace wayland_desktop::vocabulary;
// The requests by name as well: the directive's `input` would clash with
// the namespace velmiro::computer::input.
using wayland_desktop::vocabulary::input;
using wayland_desktop::vocabulary::observeReady;
using wayland_desktop::vocabulary::orvanes;

// A running app, stopped (SIGKILL) and reaped when the object goes, and its
// windows gone; its standard output and error are kept in a file.
class App : public wayland_desktop::App {
 public:
  explicit App(std::vector<std::string> argv, std::map<std::string, std::string> environment = {});
};


// The windows now, bottom to top (fails the test when the companion does not answer).
platform::wayland::WindowTree windows();
// The process's window once the shell shows it with a steady frame.
std::optional<platform::wayland::TreeWindow> windowOf(pid_t pid,
                                                      std::chrono::milliseconds limit = std::chrono::seconds(15));
// The tests' hand: the window's frame placed (and waited for), the window
// raised and focused.
bool place(std::uint32_t window, int x, int y, int width, int height);
bool activate(std::uint32_t window);
std::optional<std::uint32_t> focusedWindow();

// The app's window behind the person's (wayland_desktop::behindThePerson), by
// the shell's hand; the person's app is the widget factory unless named.
using Desk = wayland_desktop::Desk<App, platform::wayland::TreeWindow>;
Desk behindThePerson(const App& app, Frame frame, std::optional<Corner> personAt,
                     std::vector<std::string> person = {"gtk4-widget-factory"});

// Answers the portal's "Screen Share" dialog, once it shows, by choosing the
// first monitor and pressing Share (with "Remember this selection" as it
// comes: checked). False when no dialog came within the limit. Runs on a
// thread beside the main loop that waits for the answer, its reads on a main
// context of that thread.
bool answerScreenShareDialog(std::chrono::milliseconds limit);

// The length in bytes of the text of the app's first text area once it holds
// at least `least`; none when it did not within the limit. For a thread
// beside the main loop, as answerScreenShareDialog.
std::optional<std::size_t> textLengthOnceAtLeast(pid_t pid, std::size_t least, std::chrono::milliseconds limit);

// The person's hand: the seat's one pointer moved to (x, y) and its left
// button clicked there, through a remote-desktop session of the test's own.
bool personClick(int x, int y);
bool personMove(int x, int y);

// Runs a shell command and gives its output (with its errors) and exit status.
std::pair<std::string, int> run(const std::string& command);

// A permission row's request as the onboarding makes it, on an executor of
// this thread, within a bound; none when it did not end in time.
std::optional<std::optional<std::string>> requestRow(const std::string& id, std::chrono::seconds limit);

// The whole monitor as the portal's cast shows it now (this program's own
// pointer panel included), as 0xRRGGBB pixels; needs the stored token.
std::optional<Picture> screen();

}  // namespace velmiro::computer::gnome
