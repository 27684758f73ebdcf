// Test helper for input requests on the desktop of scripts/with-desktop.sh:
// what of the person's desktop must stay as it was, an app's observation echo
// made in the test process, and requests to the real executable.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "computer/computer/app_window.h"
#include "computer/computer/ax_read.h"
#include "computer/computer/control_error.h"
#include "computer/computer/desktop_apps.h"
#include "computer/computer/elements.h"
#include "computer/computer/run_orvanes.h"
#include "platform/capture/capture.h"
#include "platform/launch/launcher.h"
#include "platform/session/session.h"
#include "platform/x11/x11_test_client.h"

namespace velmiro::computer::testing {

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
  nlohmann::json expected;
  std::vector<ax::ElementRef> elements;
  std::uint32_t windowId = 0;
};

// The platform of a request run in this process.
struct DesktopPlatform {
  std::unique_ptr<platform::session::Session> session = platform::session::makeX11Session();
  std::unique_ptr<platform::workspace::Workspace> workspace = platform::workspace::makeX11Workspace();
  std::unique_ptr<ax::Accessibility> accessibility = ax::makeSystemAccessibility();
  std::unique_ptr<platform::launch::Launcher> launcher = platform::launch::makeDesktopLauncher();
  std::unique_ptr<platform::capture::ScreenCapture> capture = platform::capture::makeX11ScreenCapture();
  ComputerPlatform platform{*session, *workspace, *accessibility, *launcher, *capture};
};

// Resolves the app's largest window until two resolutions agree on its frame
// (the window manager may still place or resize a new window after it shows)
// and `ready` accepts it. An app off the accessibility bus has no window
// element of its own; `accessible` false accepts that.
inline bool settleWindow(ComputerPlatform& platform, pid_t pid, bool accessible, std::optional<AppWindow>& window,
                         const std::function<bool()>& ready) {
  nlohmann::json lastFrame;
  return waitFor([&] {
    try {
      window = resolveWindow(&platform, pid, std::nullopt);
    } catch (const ControlError&) {
      return false;
    }
    if (accessible && window->window.get() == window->appElement.get()) return false;
    nlohmann::json frame = rectangle(window->frame);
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
  nlohmann::json identities = nlohmann::json::array();
  for (std::size_t i = 0; i < o.elements.size(); ++i) {
    auto frame = axFrame(*o.elements[i]);
    if (!frame) continue;
    identities.push_back(
        {{"index", i}, {"role", axText(*o.elements[i], "AXRole").value_or("")}, {"frame", rectangle(*frame)}});
  }
  o.windowId = window->windowId;
  o.expected = {{"pid", pid},
                {"window_id", window->windowId},
                {"bounds", rectangle(window->frame)},
                {"width", window->frame.width},
                {"height", window->frame.height},
                {"element_identities", identities},
                {"mode", "app"}};
  return o;
}

// The echo of the app's window without its elements, for requests that name
// none; null when its frame does not settle.
inline nlohmann::json observeWindow(pid_t pid) {
  DesktopPlatform desktop;
  std::optional<AppWindow> window;
  bool settled = settleWindow(desktop.platform, pid, true, window, [] { return true; });
  if (!settled || !window) return nullptr;
  return {{"pid", pid},
          {"window_id", window->windowId},
          {"bounds", rectangle(window->frame)},
          {"width", window->frame.width},
          {"height", window->frame.height},
          {"mode", "app"}};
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
inline nlohmann::json request(const nlohmann::json& fields) {
  auto run = runOrvanes(fields.dump());
  return nlohmann::json::parse(run.out);
}

}  // namespace velmiro::computer::testing
