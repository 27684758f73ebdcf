// App observation over fake platforms: its refusals in their order, the
// resolution's retries, the raise rule, element frames and skipped indices.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include <filesystem>
#include <fstream>

#include "computer/orvanes/observe_notes.h"
#include "computer/orvanes/testing/desktop_apps.h"
#include "computer/orvanes/testing/fake_platform.h"

namespace velmiro::computer {
namespace {

using namespace std::chrono_literals;
using namespace testing::vocabulary;

// Above the kernel's highest process number (PID_MAX_LIMIT, 2^22): the checks
// that read /proc for a process's program (this system's own windows, the
// desktop's consent dialogs) never meet a real process of this machine there.
constexpr pid_t kApp = (1 << 22) + 4242;

// An element whose frame can be read `readable` times, then no more (it went
// away between the collection and the description).
class FadingElement final : public platform::accessibility::Element {
 public:
  FadingElement(FakeElement::Ref inner, int readable) : inner_(std::move(inner)), readable_(readable) {}
  AxResult<Value> copyAttributeValue(const std::string& attribute) override {
    if (attribute == "AXPosition" && readable_-- <= 0) return {AxError::invalidElement, {}};
    return inner_->copyAttributeValue(attribute);
  }
  AxError setAttributeValue(const std::string& a, const Value& v) override { return inner_->setAttributeValue(a, v); }
  AxResult<Value> copyParameterizedAttributeValue(const std::string& a, const Value& p) override {
    return inner_->copyParameterizedAttributeValue(a, p);
  }
  AxResult<std::vector<std::string>> copyActionNames() override { return inner_->copyActionNames(); }
  AxError performAction(const std::string& a) override { return inner_->performAction(a); }
  AxError setMessagingTimeout(float s) override { return inner_->setMessagingTimeout(s); }
  std::optional<pid_t> pid() override { return inner_->pid(); }
  bool sameElement(const Element& other) const override { return this == &other; }

 private:
  FakeElement::Ref inner_;
  int readable_;
};

struct Fixture : testing::FakePlatform {
  std::optional<Image> frame = Image::filled(1600, 800, 0x336699);
  FakeElement::Ref window = FakeElement::make("AXWindow", kApp)->frame({100, 50, 2000, 1000});

  Fixture() {
    workspace.apps = {testing::runningApp(kApp, "Editor", "org.example.Editor")};
    WindowInfo w = testing::windowInfo(77, kApp, {100, 50, 2000, 1000});
    w.title = "Draft";
    workspace.windows = {w};
    accessibility.apps[kApp] =
        FakeElement::make("AXApplication", kApp)->set("AXWindows", std::vector<ElementRef>{window});
    capture.onStart = [this](FakeStream& stream) {
      if (frame) stream.deliverImage(*frame);
    };
  }

  Json respond(const Json& request) { return FakePlatform::respond(request.dump()); }
  std::string error(const Json& request) { return FakePlatform::error(request.dump()); }
};

Json observe(Json app) { return {{"operation", "observe"}, {"app", std::move(app)}}; }

TEST(ObserveApp, GivesTheWindowImageAndElementFramesInImagePixels) {
  Fixture f;
  f.window->add(FakeElement::make("AXButton", kApp)->frame({600, 250, 100, 50})->set("AXTitle", "Send"));
  f.window->add(FakeElement::make("AXGroup", kApp)->frame({0, 0, 10, 10}));
  Json response = f.respond(observe("editor"));
  ASSERT_EQ(response["success"], true) << response.dump();
  const Json& r = response["result"];
  EXPECT_EQ(r.size(), 14u);
  EXPECT_EQ(r["width"], 1600);
  EXPECT_EQ(r["height"], 800);
  EXPECT_EQ(r["bounds"], (Json{{"x", 100}, {"y", 50}, {"width", 2000}, {"height", 1000}}));
  EXPECT_EQ(r["window_id"], 77);
  EXPECT_EQ(r["window_title"], "Draft");
  EXPECT_EQ(r["app"], (Json{{"pid", kApp}, {"bundle_id", "org.example.Editor"}, {"name", "Editor"}}));
  EXPECT_EQ(r["frontmost"], (Json{{"pid", 0}, {"bundle_id", ""}, {"name", ""}}));
  EXPECT_EQ(r["launched"], false);
  EXPECT_EQ(r["raised"], false);
  EXPECT_EQ(r["elements"], Json::parse(R"([{"frame":[400,160,80,40],"index":0,"label":"Send","role":"Button"}])"));
  EXPECT_EQ(r["element_identities"],
            Json::parse(R"([{"frame":{"height":50,"width":100,"x":600,"y":250},"index":0,"role":"AXButton"}])"));
  ASSERT_EQ(f.capture.streams.size(), 1u);
  EXPECT_EQ(f.capture.steps, (std::vector<std::string>{"add", "start", "stop"}));
}

TEST(ObserveApp, AnElementWhoseFrameGoesAwayKeepsItsIndexUnused) {
  Fixture f;
  std::vector<ElementRef> children;
  for (int i = 0; i < 4; ++i) {
    auto button = FakeElement::make("AXButton", kApp)->frame({200.0 + 100 * i, 100, 50, 20});
    // The third button's frame reads once, in the collection, and then no more.
    children.push_back(i == 2 ? ElementRef(std::make_shared<FadingElement>(button, 1)) : ElementRef(button));
  }
  f.window->children(children);
  Json r = f.respond(observe("Editor"))["result"];
  std::vector<int> indices;
  for (const auto& e : r["elements"]) indices.push_back(e["index"]);
  EXPECT_EQ(indices, (std::vector<int>{0, 1, 3}));
  ASSERT_EQ(r["element_identities"].size(), 3u);
  EXPECT_EQ(r["element_identities"][2]["index"], 3);
}

// A window without elements is observed as such; one whose tree answers in
// forms that cannot be read says so instead of listing nothing.
TEST(ObserveApp, ATreeThatCannotBeReadIsNotAnEmptyWindow) {
  constexpr const char* kUnreadable =
      "That window's accessibility tree answers in a form that cannot be read, so its elements are unknown. "
      "Observe again; if this persists, the app cannot be controlled.";
  struct Case {
    const char* name;
    std::function<void(FakeElement&)> shape;
    bool readable;
  };
  const std::vector<Case> cases = {
      {"no children", [](FakeElement&) {}, true},
      {"children not given", [](FakeElement& w) { w.failing("AXChildren", AxError::noValue); }, true},
      {"only a group too small", [](FakeElement& w) { w.add(FakeElement::make("AXButton", kApp)); }, true},
      {"children as text", [](FakeElement& w) { w.set("AXChildren", "/h/0"); }, false},
      {"children as a number", [](FakeElement& w) { w.set("AXChildren", Value(std::int64_t{3})); }, false},
      {"children unanswered", [](FakeElement& w) { w.failing("AXChildren", AxError::cannotComplete); }, true},
      {"an app off the bus", [](FakeElement& w) { w.failing("AXChildren", AxError::invalidElement); }, true},
      {"children in another form", [](FakeElement& w) { w.failing("AXChildren", AxError::failure); }, false},
      {"role as a number", [](FakeElement& w) { w.set("AXRole", Value(std::int64_t{7})); }, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.shape(*f.window);
    Json response = f.respond(observe("Editor"));
    if (c.readable) {
      EXPECT_EQ(response["success"], true) << c.name << response.dump();
      EXPECT_EQ(response["result"]["elements"], Json::array()) << c.name;
    } else {
      EXPECT_EQ(response["error_type"], "window_unavailable") << c.name << response.dump();
      EXPECT_EQ(response["error"], kUnreadable) << c.name;
    }
  }
}

// An observation without elements says why: the app keeps its tree off until
// the desktop's accessibility setting asks for it, it does not take part though
// asked, or its window offers no controls. One with elements says nothing.
TEST(ObserveApp, AnObservationWithoutElementsSaysWhy) {
  using namespace elements_note;
  // The note of an app that keeps its tree off points at the setup's row that
  // turns the setting on.
  EXPECT_NE(std::string(kTreeOff).find("allow Keyboard and mouse in Velmiro's computer setup"), std::string::npos);
  struct Case {
    const char* name;
    bool onBus;
    bool withButton;
    std::optional<bool> requested;
    const char* note;  // none: no note
  };
  const Case cases[] = {
      {"off the bus, setting off", false, false, false, kTreeOff},
      {"off the bus, setting on", false, false, true, kTreeOffAsked},
      {"off the bus, setting unreadable", false, false, std::nullopt, kNoAccessibility},
      {"on the bus, no controls", true, false, false, kNoControls},
      {"on the bus, no controls, setting on", true, false, true, kNoControls},
      {"a button", true, true, false, nullptr},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.accessibility.treesRequested = c.requested;
    auto app = FakeElement::make("AXApplication", kApp);
    if (c.onBus) {
      app->set("AXWindows", std::vector<ElementRef>{f.window});
    } else {
      app->toolkitOfApp = std::nullopt;
    }
    f.accessibility.apps[kApp] = app;
    if (c.withButton) f.window->add(FakeElement::make("AXButton", kApp)->frame({600, 250, 100, 50}));
    Json response = f.respond(observe("Editor"));
    ASSERT_EQ(response["success"], true) << c.name << response.dump();
    const Json& r = response["result"];
    EXPECT_EQ(r["elements"].empty(), !c.withButton) << c.name;
    if (c.note) {
      EXPECT_EQ(r.value("elements_note", Json()), c.note) << c.name;
    } else {
      EXPECT_FALSE(r.contains("elements_note")) << c.name;
    }
  }
}

TEST(ObserveApp, RefusesInTheirOrder) {
  Fixture f;
  Json noApp = {{"operation", "observe"}, {"expected", {{"mode", "app"}}}};
  f.session.screenCapture = false;
  EXPECT_EQ(f.error(noApp), "screen_recording_denied: Allow Screen Recording in Velmiro's computer setup.");
  f.session.screenCapture = true;
  f.session.accessibility = false;
  EXPECT_EQ(f.error(observe("")), "accessibility_denied: Allow Keyboard and mouse in Velmiro's computer setup.");
  f.session.accessibility = true;
  for (const Json& request : {noApp, observe(""), observe(7), observe(nullptr)}) {
    EXPECT_EQ(f.error(request), "invalid_arguments: Name the app to observe.") << request.dump();
  }
  EXPECT_TRUE(f.launcher.launched.empty());
  EXPECT_EQ(f.error(observe("zz-no-such-app")),
            "app_not_found: No running or installed app has that name or bundle id. Use operation apps to "
            "list running apps.");

  // A window number that is not a number asks for no particular window; one
  // that no longer exists while others do is a changed desktop.
  Json asText = observe("Editor");
  asText["window_id"] = "77";
  EXPECT_EQ(f.error(asText), "success");
  Json gone = observe("Editor");
  gone["window_id"] = 78;
  EXPECT_EQ(f.error(gone), "desktop_changed: That window closed. Observe the app again.");

  f.frame.reset();  // the window gives no frame
  EXPECT_EQ(f.error(observe("Editor")),
            "window_unavailable: The window could not be captured (it may be minimized or on another desktop). "
            "Use operation menu, or ask the person to show it.");
  f.frame = Image::filled(1600, 800, 0);
  f.capture.jpegSize = 3'000'001;
  EXPECT_EQ(f.error(observe("Editor")), "capture_failed: Could not produce a bounded screenshot.");
  f.capture.jpegSize = 3'000'000;
  EXPECT_EQ(f.error(observe("Editor")), "success");
}

TEST(ObserveApp, AFoundAppIsResolvedOnceALaunchedOneUpToTenTimes) {
  Fixture f;
  f.workspace.windows.clear();
  f.workspace.windowListReads = 0;
  auto started = f.executor.now();
  EXPECT_EQ(f.error(observe("Editor")),
            "window_unavailable: That app has no open window. Use the app's menu (operation menu) or ask the "
            "person to open one.");
  EXPECT_EQ(f.workspace.windowListReads, 1);
  EXPECT_EQ(f.executor.now() - started, 0ns);

  f.workspace.apps.clear();
  f.launcher.entries["Writer"] = "org.example.Writer.desktop";
  f.launcher.pids["org.example.Writer.desktop"] = kApp;
  RunningApp writer;
  writer.pid = kApp;
  writer.localizedName = "Writer";
  // Known to the workspace by its process only, and never showing a window.
  writer.activationPolicy = platform::workspace::ActivationPolicy::accessory;
  f.workspace.apps = {writer};
  f.accessibility.apps[kApp] = FakeElement::make("AXApplication", kApp);
  started = f.executor.now();
  Json response = f.respond(observe("Writer"));
  EXPECT_EQ(response["error_type"], "window_unavailable");
  EXPECT_EQ(f.launcher.launched, std::vector<std::string>{"org.example.Writer.desktop"});
  // 25 checks for a first window (5 s), then ten resolutions with nine pauses.
  EXPECT_EQ(f.executor.now() - started, 5000ms + 9 * 300ms);
}

TEST(ObserveApp, RaisesACoveredWindowOfAnAppThatDrawsOnlyWhileVisible) {
  // A process whose executable's folder names a browser engine.
  auto folder = std::filesystem::temp_directory_path() / ("orvanes-engine-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "libElectron.so") << "";
  std::filesystem::copy_file("/bin/sleep", folder / "app", std::filesystem::copy_options::overwrite_existing);
  pid_t pid = fork();
  if (pid == 0) {
    execl((folder / "app").c_str(), "app", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The engine is told from the executable, which is the test's own until the
  // child has run execl.
  std::error_code unread;
  ASSERT_TRUE(testing::waitFor([&] {
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", unread) == std::filesystem::canonical(folder / "app");
  }));
  Fixture f;
  f.workspace.apps[0].pid = pid;
  f.workspace.windows[0].ownerPid = pid;
  f.window->actions({"AXRaise"});
  f.accessibility.apps[pid] = f.accessibility.apps[kApp];
  f.workspace.screenList = {{0, 0, 3000, 2000}};
  f.workspace.inFront = std::vector<Rect>{{0, 0, 3000, 2000}};
  auto started = f.executor.now();
  Json response = f.respond(observe("Editor"));
  EXPECT_EQ(response["result"]["raised"], true) << response.dump().substr(0, 300);
  EXPECT_EQ(f.window->performed(), std::vector<std::string>{"AXRaise"});
  // The pause after the raise, and the one after the probe of a window without elements.
  EXPECT_EQ(f.executor.now() - started, 700ms + 400ms);

  // Not covered: no raise.
  f.workspace.inFront = std::vector<Rect>{};
  EXPECT_EQ(f.respond(observe("Editor"))["result"]["raised"], false);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace velmiro::computer
