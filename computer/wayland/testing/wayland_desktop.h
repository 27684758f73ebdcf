// Test support shared by the tests on headless Wayland desktops (sway, GNOME
// Shell): programs run with their output kept, bounded waits, orvanes runs and
// the pictures and observations they answer with, and the agent's pointer
// driven through `orvanes --cursor`. The desktops' own support
// (computer/sway/testing, computer/gnome/testing) builds on it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/session/desktop_permissions.h"

namespace velmiro::computer::wayland_desktop {

// A variable the desktop runner `runner` sets (CTest sets it for the runner);
// throws, naming the runner, when it is not set.
std::string runnerVariable(const char* name, const char* runner);

// Polls `done` every 20 ms until it holds or `limit` passes.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Changes to a run's variables: a value sets one, none removes it.
using Environment = std::map<std::string, std::optional<std::string>>;
// This process's environment with the changes made.
std::vector<std::string> environmentWith(const Environment& changes);

// A new file in /tmp holding `content`, and a file's whole content.
std::string temporaryFile(const std::string& content);
std::string readFile(const std::string& path);

// Starts argv (found on PATH) in a process group of its own, standard input
// from `inputPath`, standard output and error to `outputPath`.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            const std::string& inputPath, const std::string& outputPath);

// A running app, stopped (SIGKILL) and reaped when the object goes, and then
// waited for (bounded) until `hasWindow` no longer holds for it, so that the
// next test starts without its window; its standard output and error are kept
// in a file.
class App {
 public:
  App(std::vector<std::string> argv, std::map<std::string, std::string> environment,
      std::function<bool(pid_t)> hasWindow);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  pid_t pid() const { return pid_; }
  std::string output() const;

 private:
  pid_t pid_ = -1;
  std::string outputPath_;
  std::function<bool(pid_t)> hasWindow_;
};

// One orvanes request run (argv: the program and its arguments); throws when
// it does not exit with 0 or writes no JSON.
struct Reply {
  Json json;
  std::string raw;
};
Reply runOrvanes(const std::vector<std::string>& argv, const Json& request, const Environment& environment = {});

// What runs one request and gives the reply's JSON.
using Requester = std::function<Json(const Json& request)>;
// Observes the app until its element list holds at least `least` elements
// (an app fills its accessibility tree a moment after its window maps); the
// last reply.
Json observeReady(const Requester& request, const std::string& app, std::size_t least);
// An input request for the observed app, with the observation's echo.
Json input(const Requester& request, const Json& observation, Json inputRequest);

// orvanes as a desktop's runner staged it, and the requests the tests make of
// it. Its path is asked for at each run, so that a test outside the runner
// fails and the others still run.
class Orvanes {
 public:
  explicit Orvanes(std::function<std::string()> program) : program_(std::move(program)) {}
  std::string path() const { return program_(); }
  // One request run (its arguments, e.g. "--cursor", before it).
  Reply run(const Json& request, const std::vector<std::string>& arguments = {},
            const Environment& environment = {}) const;
  Json observeReady(const std::string& app, std::size_t least = 1) const;
  Json input(const Json& observation, Json request) const;
  // The result of an observation of `app` once it lists `least` elements;
  // null when none did (the test failed, showing the last answer).
  Json observed(const std::string& app, std::size_t least = 1) const;
  // The observation of `app` (once it lists `least` elements) whose first
  // text area then took `text` by set_text, with that area's index; none when
  // a step failed (the test failed, saying which).
  struct TextSet {
    Json observation;
    std::int64_t area;
  };
  std::optional<TextSet> setTextArea(const std::string& app, std::size_t least, const std::string& text) const;

 private:
  std::function<std::string()> program_;
};

// Expects an input request refused for want of "allow_activation": the app
// would have to come to the front for it.
void expectNeedsActivation(const Json& refused);

// How many characters a "type" answer says went in before another window took
// the focus ("Only K of N characters went in", a target_not_focused failure);
// none, the test failed, when the answer is not that failure.
std::optional<std::size_t> charactersSentBeforeTheFocusLeft(const Json& typed);

// Whether an "apps" reply lists the app `name` with `window` on screen, and
// the app as frontmost exactly when `frontmost`.
bool listsWindow(const Json& reply, const std::string& name, std::uint32_t window, bool frontmost);

// A permission row's request as the onboarding makes it, on an executor of
// this thread, within a bound; none when it did not end in time.
std::optional<std::optional<std::string>> requestRow(std::shared_ptr<platform::session::DesktopPermissions> permissions,
                                                     const std::string& id, std::chrono::seconds limit);

// The desktop's accessibility setting (org.a11y.Status "IsEnabled"), set
// with the call the person's "Allow" of Keyboard and mouse in Velmiro's setup
// makes (Properties.Set on org.a11y.Bus); read with Properties.Get. False or
// none when the bus did not answer.
bool setAccessibilitySetting(bool on);
std::optional<bool> accessibilitySetting();

// The setting on while the object lives, as on the desktop of a person who
// allowed Keyboard and mouse: a Qt app on Wayland started meanwhile puts its
// tree on the bus. What it was before is set again when it goes.
struct AccessibilityAllowed {
  AccessibilityAllowed();
  ~AccessibilityAllowed();
  const bool before;  // what it was
  const bool on;      // whether the bus took it
};

// Pixels as 0xRRGGBB, rows packed.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};
// The decoded JPEG of an orvanes result.
std::optional<Picture> decodeImage(const Json& result);
// The share of the middle of the picture (its middle half across, third
// down) that is white or nearly (a text area's page).
double whiteShare(const Picture& picture);
// Whether each channel of two 0xRRGGBB colours differs by at most `tolerance`.
bool near(std::uint32_t a, std::uint32_t b, int tolerance);

// The agent's pointer panel: its arrow's fill, and whether that shows just
// below and right of the arrow's tip at (x, y) of a picture.
inline constexpr std::uint32_t kAccent = 0x6b54f5;
bool arrowAt(const Picture& picture, int x, int y);

// Expects this program's display frame (1600×900 of the 1920×1080 screen) to
// leave out the agent's pointer whose tip is at (x, y): white there (the text
// area under it), not the arrow's fill.
void expectDisplayFrameLeavesOutThePointer(int x, int y);

// An observation's echo for an input request.
Json expectedOf(const Json& observation);
// The index of the first enabled element of the role (and label, when given),
// or the nth after it.
std::optional<std::int64_t> elementIndex(const Json& observation, const std::string& role,
                                         const std::optional<std::string>& label = std::nullopt, int nth = 0);
const Json* elementAt(const Json& observation, std::int64_t index);
// The indexes of the drop-downs' own buttons, in the order listed: each button
// listed right after an enabled drop-down ("PopUpButton") and lying within its
// frame.
std::vector<std::int64_t> dropDownButtons(const Json& observation);
// The centre of an element as a point of the whole desktop (its frame is
// measured from the observation's bounds), where the person's hand clicks it.
std::pair<int, int> desktopCentreOf(const Json& observation, std::int64_t index);

// A running `PROGRAM --cursor` whose standard input the test writes; killed
// and reaped when the object goes.
class CursorRun {
 public:
  explicit CursorRun(const std::string& program);
  ~CursorRun();
  CursorRun(const CursorRun&) = delete;
  CursorRun& operator=(const CursorRun&) = delete;
  void send(const std::string& line);

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

// An app's window placed where a test wants it, behind the person's own
// window, which is active; each desktop's support makes it with its own hand
// (behindThePerson below).
template <class App, class Window>
struct Desk {
  std::optional<Window> appWindow;
  std::unique_ptr<App> person;
  std::optional<Window> personWindow;
  // Whether each step went: the app's window placed, the person's active.
  bool ready() const { return appWindow && personWindow; }
};
struct Frame {
  int x, y, width, height;
};
struct Corner {
  int x, y;
};
// A desktop's hand on its windows, as its tests move them.
template <class Window>
struct Hand {
  std::function<std::optional<Window>(pid_t)> windowOf;
  std::function<bool(const Window&, int x, int y, int width, int height)> place;
  std::function<bool(const Window&)> activate;
};
// Places the app's window at `frame`, then starts the person's app `person`,
// places its window's corner at `personAt` (at its own size) where given, and
// activates it.
template <class App, class Window>
Desk<App, Window> behindThePerson(const Hand<Window>& hand, const App& app, Frame frame,
                                  std::optional<Corner> personAt, std::vector<std::string> person) {
  Desk<App, Window> desk;
  desk.appWindow = hand.windowOf(app.pid());
  if (!desk.appWindow || !hand.place(*desk.appWindow, frame.x, frame.y, frame.width, frame.height)) {
    desk.appWindow.reset();
    return desk;
  }
  desk.person = std::make_unique<App>(std::move(person));
  auto window = hand.windowOf(desk.person->pid());
  if (!window) return desk;
  if (personAt && !hand.place(*window, personAt->x, personAt->y, static_cast<int>(window->frame.width),
                              static_cast<int>(window->frame.height))) {
    return desk;
  }
  if (hand.activate(*window)) desk.personWindow = window;
  return desk;
}

// The orvanes of the desktop whose tests run: each desktop's support defines
// it once (its runner's staging).
const Orvanes& desktopOrvanes();

// What each desktop's support hands its tests by their short names:
// `using namespace wayland_desktop::vocabulary;` in its namespace. The
// requests go to desktopOrvanes(): one run (its arguments, e.g. "--cursor",
// before it), an app observed until its element list holds at least `least`
// elements, an input request for the observed app with the observation's
// echo.
namespace vocabulary {
inline Reply orvanes(const Json& request, const std::vector<std::string>& arguments = {}) {
  return desktopOrvanes().run(request, arguments);
}
inline Json observeReady(const std::string& app, std::size_t least = 1) {
  return desktopOrvanes().observeReady(app, least);
}
inline Json input(const Json& observation, Json request) {
  return desktopOrvanes().input(observation, std::move(request));
}
inline Json observed(const std::string& app, std::size_t least = 1) { return desktopOrvanes().observed(app, least); }
inline std::optional<Orvanes::TextSet> setTextArea(const std::string& app, std::size_t least, const std::string& text) {
  return desktopOrvanes().setTextArea(app, least, text);
}
using wayland_desktop::AccessibilityAllowed;
using wayland_desktop::Corner;
using wayland_desktop::CursorRun;
using wayland_desktop::decodeImage;
using wayland_desktop::desktopCentreOf;
using wayland_desktop::dropDownButtons;
using wayland_desktop::elementAt;
using wayland_desktop::arrowAt;
using wayland_desktop::charactersSentBeforeTheFocusLeft;
using wayland_desktop::elementIndex;
using wayland_desktop::expectedOf;
using wayland_desktop::expectDisplayFrameLeavesOutThePointer;
using wayland_desktop::expectNeedsActivation;
using wayland_desktop::Frame;
using wayland_desktop::kAccent;
using wayland_desktop::listsWindow;
using wayland_desktop::near;
using wayland_desktop::Picture;
using wayland_desktop::Reply;
using wayland_desktop::waitFor;
using wayland_desktop::whiteShare;
}  // namespace vocabulary

}  // namespace velmiro::computer::wayland_desktop
