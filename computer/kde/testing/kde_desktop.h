// Test support for the tests on a headless KWin (scripts/with-kde-desktop.sh):
// real apps started in the session, orvanes requests, the windows as KWin
// lists them, and the tests' own hand on KWin (placing, activating and
// minimising windows as a person would, through KWin scripts), on the support
// all Wayland desktops' tests share (computer/wayland/testing). Every wait is
// bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "computer/wayland/testing/wayland_desktop.h"
#include "platform/kde/kwin_windows.h"

namespace velmiro::computer::kde {

using namespace wayland_desktop::vocabulary;
// The requests by name as well: the directive's `input` would clash with
// the namespace velmiro::computer::input.
using wayland_desktop::vocabulary::input;
using wayland_desktop::vocabulary::observeReady;
using wayland_desktop::vocabulary::orvanes;
using platform::kde::KWinWindow;
using platform::kde::KWinWindows;

// orvanes and the test app, as the desktop runner names them.
std::string orvanesPath();
std::string testAppPath();

// A running app, stopped (SIGKILL) and reaped when the object goes, and its
// windows gone.
class App : public wayland_desktop::App {
 public:
  explicit App(std::vector<std::string> argv, std::map<std::string, std::string> environment = {});
};


// The windows now, bottom to top (fails the test when KWin does not answer).
KWinWindows windows();
// The process's window once KWin shows it with a steady frame.
std::optional<KWinWindow> windowOf(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(15));
// The tests' hand: the window's frame placed (and waited for), the window
// activated (raised and focused), minimised.
bool place(const KWinWindow& window, int x, int y, int width, int height);
bool activate(const KWinWindow& window);
bool minimize(const KWinWindow& window);
std::optional<std::uint32_t> activeWindow();
// The app's window behind the person's (wayland_desktop::behindThePerson), by
// KWin's hand; the person's app is the widget factory unless named.
using Desk = wayland_desktop::Desk<App, KWinWindow>;
Desk behindThePerson(const App& app, Frame frame, std::optional<Corner> personAt,
                     std::vector<std::string> person = {"gtk4-widget-factory"});
// The windows' numbers bottom to top.
std::vector<std::uint32_t> stacking();

// The person's hand: the seat's one pointer moved to (x, y) and its left
// button clicked there, through KWin's fake input (this executable needs
// its declaration, as orvanes does).
bool personClick(int x, int y);
bool personMove(int x, int y);

}  // namespace velmiro::computer::kde
