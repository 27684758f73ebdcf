// Test support: fake platforms with one app window for input requests, the
// events they post recorded.
#pragma once

#include <unistd.h>

#include "computer/orvanes/control_error.h"
#include "computer/orvanes/elements.h"
#include "computer/orvanes/handlers.h"
#include "computer/orvanes/input_run.h"
#include "computer/orvanes/testing/fake_platform.h"

namespace velmiro::computer::testing {

struct InputFixture : FakePlatform {
  using Ref = platform::accessibility::FakeElement::Ref;
  static constexpr pid_t kPid = 40;
  static constexpr std::uint32_t kWindow = 90;
  static constexpr platform::Rect kFrame{100, 50, 800, 500};

  Ref app = make("AXApplication");
  Ref window = make("AXWindow");

  static Ref make(const char* role) { return platform::accessibility::FakeElement::make(std::string(role), kPid); }
  static platform::accessibility::Value ref(const Ref& e) {
    return platform::accessibility::Value(platform::accessibility::ElementRef(e));
  }

  // `events` false leaves the platform without an event poster; `focused`
  // false leaves the app without a focused window.
  explicit InputFixture(bool events = true, bool focused = true) {
    platform.input = &input;
    platform.poster = events ? &poster : nullptr;
    workspace.apps = {runningApp(kPid, "Editor")};
    workspace.windows = {windowInfo(kWindow, kPid, kFrame)};
    window->frame(kFrame)->set("AXTitle", "Editor");
    app->set("AXWindows", platform::accessibility::Value(std::vector<platform::accessibility::ElementRef>{window}));
    app->set("AXChildren", platform::accessibility::Value(std::vector<platform::accessibility::ElementRef>{window}));
    if (focused) app->set("AXFocusedWindow", ref(window));
    accessibility.apps[kPid] = app;
  }

  // Puts an element into the window (after those added before).
  Ref add(const Ref& e) {
    window->add(e);
    e->set("AXParent", ref(window));
    return e;
  }

  // The echo of an observation of the window as it is now.
  Json expected() {
    Json identities = Json::array();
    auto elements = collectElements(window);
    for (std::size_t i = 0; i < elements.size(); ++i) {
      auto frame = axFrame(*elements[i]);
      if (!frame) continue;
      identities.push_back({{"index", i},
                            {"role", axText(*elements[i], "AXRole").value_or("")},
                            {"frame", rectangle(*frame)}});
    }
    return Json{{"pid", kPid},   {"window_id", kWindow}, {"bounds", rectangle(kFrame)}, {"width", 1600},
                {"height", 1000}, {"element_identities", identities}, {"mode", "app"}};
  }

  int indexOf(const Ref& e) {
    auto elements = collectElements(window);
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (elements[i].get() == e.get()) return static_cast<int>(i);
    }
    return -1;
  }

  Json request(Json fields) {
    if (!fields.contains("expected")) fields["expected"] = expected();
    return fields;
  }

  // The result, or {"error_type", "error"} of the refusal.
  Json run(Json fields) {
    auto handle = spawn(appInput(request(std::move(fields)), &platform));
    executor.runUntilIdle();
    executor.advance(std::chrono::milliseconds(100));
    return resultOrRefusal([&] { return handle.get(); });
  }

  // The same through a request state that `prepare` may change before it runs.
  Json runWith(Json fields, const std::function<void(input::InputRun&)>& prepare) {
    input::InputRun run(&platform, request(std::move(fields)));
    prepare(run);
    return resultOrRefusal([&] { return run.run(); });
  }
};

inline std::string codeOf(const Json& result) {
  return result.value("error_type", std::string("none"));
}

}  // namespace velmiro::computer::testing
