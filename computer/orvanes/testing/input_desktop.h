// Test support for requests on the desktop of scripts/with-desktop.sh: what of
// the person's desktop must stay as it was, an app's observation echo made in
// the test process, requests to the real executable, and reads of apps by a
// separate AT-SPI client.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "computer/orvanes/app_window.h"
#include "computer/orvanes/ax_read.h"
#include "computer/orvanes/control_error.h"
#include "computer/orvanes/elements.h"
#include "computer/orvanes/testing/desktop_apps.h"
#include "computer/orvanes/testing/run_orvanes.h"
#include "platform/capture/capture.h"
#include "platform/input/activation.h"
#include "platform/input/input.h"
#include "platform/launch/launcher.h"
#include "platform/session/session.h"
#include "platform/x11/testing/x11_test_client.h"

namespace velmiro::computer::testing {

// A test that needs the desktop: skipped where there is none.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no desktop";
    // The keys and pointer motion of the test before read as the person's for
    // a second, and would hold a brief activation back ("the person is
    // typing"): each test starts once the desktop has been idle that long.
    auto desktop = platform::input::makeX11Activation();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      auto idle = desktop->person().idleSeconds;
      if (!idle || *idle >= 1.1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
};

// The person's pointer, active window and stacking order.
struct PersonState : platform::x11::DesktopState {
  static PersonState now() { return PersonState{platform::x11::desktopState()}; }

  std::optional<std::uint32_t> activeWindow() const {
    if (!active || active->empty() || (*active)[0] == 0) return std::nullopt;
    return static_cast<std::uint32_t>((*active)[0]);
  }
  friend void PrintTo(const PersonState& state, std::ostream* out) {
    platform::x11::PrintTo(static_cast<const platform::x11::DesktopState&>(state), out);
  }
};

// The process owning the active window.
inline std::optional<pid_t> activeOwner() {
  auto active = PersonState::now().activeWindow();
  if (!active) return std::nullopt;
  return platform::x11::windowPid(*active);
}

// The test app started last, so that it is the person's active app in front
// (gtk3-widget-factory's accessible window has no name to pair it with its X
// window).
struct PersonApp {
  DesktopApp app{{testAppPath()}};
  PersonApp() { waitFor([&] { return activeOwner() == app.pid(); }); }
};

// An app's window with its observation echo.
struct Observed {
  Json expected;
  std::vector<ax::ElementRef> elements;
  std::uint32_t windowId = 0;
};

// The platform of a request run in this process, with the person's keyboard and
// the brief activation.
struct DesktopPlatform {
  std::unique_ptr<platform::session::Session> session = platform::session::makeX11Session();
  std::unique_ptr<platform::workspace::Workspace> workspace = platform::workspace::makeX11Workspace();
  std::unique_ptr<ax::Accessibility> accessibility = ax::makeSystemAccessibility();
  std::unique_ptr<platform::launch::Launcher> launcher = platform::launch::makeDesktopLauncher();
  std::unique_ptr<platform::capture::ScreenCapture> capture = platform::capture::makeX11ScreenCapture();
  std::unique_ptr<platform::input::Input> input = platform::input::makeX11Input();
  std::unique_ptr<platform::input::Activation> activation = platform::input::makeX11Activation();
  ComputerPlatform platform{{*session, *workspace, *accessibility, *launcher, *capture, input.get(), nullptr,
                             activation.get()}};
};

// The observation echo of the app's window, without its elements.
inline Json windowEcho(pid_t pid, const AppWindow& window) {
  return {{"pid", pid},
          {"window_id", window.windowId},
          {"bounds", rectangle(window.frame)},
          {"width", window.frame.width},
          {"height", window.frame.height},
          {"mode", "app"}};
}

// The identities of an observation's elements, as its echo carries them.
inline Json elementIdentities(const std::vector<ax::ElementRef>& elements) {
  Json identities = Json::array();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    auto frame = axFrame(*elements[i]);
    if (!frame) continue;
    identities.push_back(
        {{"index", i}, {"role", axText(*elements[i], "AXRole").value_or("")}, {"frame", rectangle(*frame)}});
  }
  return identities;
}

// The lines of the test app's log that say what it received: keys, clicks,
// toggles, actions, text.
inline std::string receivedLines(const std::string& output) {
  std::istringstream lines(output);
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    for (const char* what : {"key ", "clicked ", "toggled ", "action ", "entry "}) {
      if (line.rfind(what, 0) == 0) out += line + "\n";
    }
  }
  return out;
}

// Resolves the app's largest window until two resolutions agree on its frame
// (the window manager may still place or resize a new window after it shows)
// and `ready` accepts it. An app off the accessibility bus has no window
// element of its own; `accessible` false accepts that.
inline bool settleWindow(ComputerPlatform& platform, pid_t pid, bool accessible, std::optional<AppWindow>& window,
                         const std::function<bool()>& ready) {
  Json lastFrame;
  return waitFor([&] {
    try {
      window = resolveWindow(&platform, pid, std::nullopt);
    } catch (const ControlError&) {
      return false;
    }
    if (accessible && window->window.get() == window->appElement.get()) return false;
    Json frame = rectangle(window->frame);
    bool settled = frame == lastFrame;
    lastFrame = frame;
    return settled && ready();
  });
}

// The echo of the app's largest window once its frame has settled and it
// shows at least `fewest` elements. An app off the accessibility bus has no
// elements; `accessible` false accepts that.
inline Observed observe(pid_t pid, bool accessible = true, std::size_t fewest = 3) {
  DesktopPlatform desktop;
  Observed o;
  std::optional<AppWindow> window;
  settleWindow(desktop.platform, pid, accessible, window, [&] {
    if (!accessible) return true;
    o.elements = collectElements(window->window);
    return o.elements.size() >= fewest;
  });
  if (!window) return o;
  o.windowId = window->windowId;
  o.expected = windowEcho(pid, *window);
  o.expected["element_identities"] = elementIdentities(o.elements);
  return o;
}

// The echo of the app's window without its elements, for requests that name
// none; null when its frame does not settle.
inline Json observeWindow(pid_t pid) {
  DesktopPlatform desktop;
  std::optional<AppWindow> window;
  bool settled = settleWindow(desktop.platform, pid, true, window, [] { return true; });
  if (!settled || !window) return nullptr;
  return windowEcho(pid, *window);
}

// The app's accessibility windows once it has registered on the bus and each
// of them is paired with its X window.
inline std::vector<ax::ElementRef> windowsOnceShown(ax::Accessibility& accessibility, pid_t pid,
                                                    std::size_t count = 1) {
  std::vector<ax::ElementRef> windows;
  waitFor([&] {
    windows = axWindows(*accessibility.applicationElement(pid));
    if (windows.size() < count) return false;
    for (auto& w : windows) {
      if (!axWindowID(accessibility, *w)) return false;
    }
    return true;
  });
  return windows;
}

inline int indexWhere(const Observed& o, const std::function<bool(ax::Element&)>& match) {
  for (std::size_t i = 0; i < o.elements.size(); ++i) {
    if (match(*o.elements[i])) return static_cast<int>(i);
  }
  return -1;
}

// The response of the real executable to one request.
inline Json request(const Json& fields) {
  auto run = runOrvanes(fields.dump());
  return Json::parse(run.out);
}

// The same for a request on the observed window: `fields` with its echo.
inline Json request(const Observed& o, Json fields) {
  fields["expected"] = o.expected;
  return request(fields);
}

// The middle of the observed window's image, as a request's point.
inline Json middle(const Observed& o) {
  return {o.expected["width"].get<double>() / 2, o.expected["height"].get<double>() / 2};
}

// What a Python script run by a separate process printed on its standard
// output (pyatspi reads an app as another AT-SPI client does). Its standard
// error goes where this process's goes, or nowhere when `quiet`.
inline std::string pythonOutput(const std::string& script, bool quiet) {
  std::string path = "/tmp/orvanes-script-" + std::to_string(getpid()) + ".py";
  std::ofstream(path) << script;
  std::string out;
  if (FILE* p = popen(("/usr/bin/python3 " + path + (quiet ? " 2>/dev/null" : "")).c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  std::remove(path.c_str());
  return out;
}

// What the input tests name by their short names:
// `using namespace testing::input_desktop;` in their namespace.
namespace input_desktop {
using testing::DesktopApp;
using testing::Observed;
using testing::PersonState;
using testing::request;
using testing::waitFor;
}  // namespace input_desktop

}  // namespace velmiro::computer::testing
