// Test support: the fake platforms a request runs over in process, with the
// virtual-time executor that runs it, and the small records tests put into
// them. The session is the person's own console session, so that requests get
// past the session check unless a test changes it.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"

#include "base/executor.h"
#include "base/json.h"
#include "computer/orvanes/computer_main.h"
#include "computer/orvanes/control_error.h"
#include "platform/accessibility/testing/fake_accessibility.h"
#include "platform/capture/testing/fake_capture.h"
#include "platform/input/event_poster.h"
#include "platform/input/input.h"
#include "platform/input/testing/fake_event_poster.h"
#include "platform/input/testing/fake_input.h"
#include "platform/launch/launcher.h"
#include "platform/launch/testing/fake_launcher.h"
#include "platform/session/session.h"
#include "platform/session/testing/fake_session.h"
#include "platform/workspace/testing/fake_workspace.h"
#include "platform/workspace/workspace.h"

namespace velmiro::computer::testing {

// What tests over the fakes build with, by their short names: `using namespace
// testing::vocabulary;` in place of a list of using-declarations in each file.
namespace vocabulary {
using platform::Point;
using platform::Rect;
using platform::Size;
using platform::accessibility::AxError;
using platform::accessibility::AxResult;
using platform::accessibility::ElementRef;
using platform::accessibility::FakeAccessibility;
using platform::accessibility::FakeElement;
using platform::accessibility::GeometryValue;
using platform::accessibility::TextRange;
using platform::accessibility::Toolkit;
using platform::accessibility::Value;
using platform::capture::FakeScreenCapture;
using platform::capture::FakeStream;
using platform::capture::Frame;
using platform::capture::FrameStatus;
using platform::capture::Image;
using platform::session::FakeSession;
using platform::session::SessionInfo;
using platform::workspace::ActivationPolicy;
using platform::workspace::FakeWorkspace;
using platform::workspace::RunningApp;
using platform::workspace::WindowInfo;
}  // namespace vocabulary

struct FakePlatform {
  VirtualExecutor executor;
  platform::session::FakeSession session;
  platform::workspace::FakeWorkspace workspace;
  platform::accessibility::FakeAccessibility accessibility;
  platform::launch::FakeLauncher launcher;
  platform::capture::FakeScreenCapture capture;
  // Given to `platform` only by the fixtures that post events or read the
  // person's keyboard.
  platform::input::FakeInput input;
  platform::input::FakeEventPoster poster;
  ComputerPlatform platform{{session, workspace, accessibility, launcher, capture}};

  FakePlatform() { session.session = platform::session::SessionInfo{true, static_cast<std::uint32_t>(::getuid())}; }

  // The response to one request, once virtual time (a minute at most) has let
  // it finish.
  Json respond(const std::string& request) {
    auto handle = spawn(ComputerMain::respond(request, &platform));
    executor.advanceUntil([&] { return handle.done(); }, std::chrono::minutes(1));
    return *parseJson(handle.get());
  }
  // "success", or the refusal as "error_type: error".
  std::string error(const std::string& request) {
    auto response = respond(request);
    if (response["success"] == true) return "success";
    return response["error_type"].get<std::string>() + ": " + response["error"].get<std::string>();
  }
};

inline platform::workspace::RunningApp runningApp(pid_t pid, std::optional<std::string> name,
                                                  std::optional<std::string> bundle = std::nullopt) {
  platform::workspace::RunningApp a;
  a.pid = pid;
  a.localizedName = std::move(name);
  a.bundleIdentifier = std::move(bundle);
  return a;
}

inline platform::workspace::WindowInfo windowInfo(std::uint32_t id, pid_t owner, platform::Rect frame,
                                                  bool onScreen = true, int layer = 0) {
  platform::workspace::WindowInfo w;
  w.windowId = id;
  w.ownerPid = owner;
  w.frame = frame;
  w.onScreen = onScreen;
  w.layer = layer;
  return w;
}

// What `f` answers, or the ControlError it throws as {"error_type", "error"}.
inline Json resultOrRefusal(const std::function<Json()>& f) {
  try {
    return f();
  } catch (const ControlError& e) {
    return Json{{"error_type", e.code()}, {"error", e.message()}};
  }
}

// The code of the ControlError that `f` throws; "none" when it throws none.
inline std::string controlCode(const std::function<void()>& f) {
  try {
    f();
  } catch (const ControlError& e) {
    return e.code();
  }
  return "none";
}

}  // namespace velmiro::computer::testing
