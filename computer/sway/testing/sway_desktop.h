// Test support for the tests on a headless sway desktop
// (scripts/with-wayland-desktop.sh): the programs under test where the
// session's user reaches them, real apps started in the session, orvanes
// requests, the window tree, the screen as the compositor copies it, and a
// virtual pointer standing for the person's hand, on the support all Wayland
// desktops' tests share (computer/wayland/testing). Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/json.h"
#include "computer/wayland/testing/wayland_desktop.h"
#include "platform/wlroots/sway_ipc.h"
#include "platform/wayland/window_tree.h"

struct wl_seat;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;
namespace velmiro::platform::wayland {
class WaylandClient;
}

namespace velmiro::computer::sway {

// A program the desktop runner staged for the session (VELMIRO_WAYLAND_STAGE).
std::string staged(const std::string& name);

using namespace wayland_desktop::vocabulary;
// The requests by name as well: the directive's `input` would clash with
// the namespace velmiro::computer::input.
using wayland_desktop::vocabulary::input;
using wayland_desktop::vocabulary::observeReady;
using Screen = wayland_desktop::Picture;

// A running app, stopped (SIGKILL) and reaped when the object goes; its
// standard output and error are kept in a file.
class App : public wayland_desktop::App {
 public:
  explicit App(std::vector<std::string> argv, std::map<std::string, std::string> environment = {});
};

// One orvanes request run; `environment` changes the run's variables (none
// removes one).
Reply orvanes(const Json& request, const wayland_desktop::Environment& environment = {});

// The window tree now (fails the test when sway does not answer).
platform::wayland::WindowTree tree();
// Each window's id, place and focus, in sway's order: what of the person's
// desktop a test must find again as it left it.
using WindowPlaces = std::vector<std::tuple<std::uint32_t, double, double, double, double, bool>>;
WindowPlaces windowPlaces();
// The window of the process, once sway manages one (none after the wait).
std::optional<platform::wayland::TreeWindow> windowOf(pid_t pid);
std::optional<platform::wayland::TreeWindow> windowOf(pid_t pid, std::chrono::milliseconds limit);
// Runs a sway command list; whether every command succeeded.
bool swayCommand(const std::string& commands);
// Places the window's outer corner (its title bar's) at (x, y), the whole of
// it of the given size, and waits until sway says so.
bool place(std::uint32_t window, int x, int y, int width, int height);

// The app's window behind the person's (wayland_desktop::behindThePerson), by
// sway's hand: the person's app (FeatherPad unless `person` names another),
// to the right of it, has the focus.
using Desk = wayland_desktop::Desk<App, platform::wayland::TreeWindow>;
Desk behindThePerson(const App& app, Frame frame, std::vector<std::string> person = {"featherpad"});

// The whole output as the compositor copies it (grim).
std::optional<Screen> grimScreen();

// The person's hand: a virtual pointer on the seat (it moves the seat's one
// pointer). A seat gains its pointer with the first virtual one, and an app
// that has not bound it yet misses its events: a test whose apps must see the
// first click holds one from before they start.
class VirtualPointer {
 public:
  VirtualPointer();
  ~VirtualPointer();
  VirtualPointer(const VirtualPointer&) = delete;
  VirtualPointer& operator=(const VirtualPointer&) = delete;
  // A left click at (x, y) of the whole output.
  void click(int x, int y);

 private:
  std::unique_ptr<platform::wayland::WaylandClient> client_;
  wl_seat* seat_ = nullptr;
  zwlr_virtual_pointer_manager_v1* manager_ = nullptr;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
  double width_ = 0, height_ = 0;
  std::uint32_t time_ = 1;
};
// A click of a virtual pointer made for it.
void pointerClick(int x, int y);

}  // namespace velmiro::computer::sway
