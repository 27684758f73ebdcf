// A request's time and walks that visit each element once, against the hostile
// test app (tests/hostile_a11y_app) on the desktop of scripts/with-desktop.sh:
// an app that answers every accessibility call just under the call's time-out,
// and one whose tree leads back into itself. Requests with a short budget run
// in this process over the desktop's own platform, as the executable runs them;
// the others run the real executable.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "base/executor.h"
#include "base/json.h"
#include "computer/orvanes/testing/input_desktop.h"
#include "platform/desktop/desktop_backend.h"

namespace velmiro::computer {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::DesktopApp;
using testing::waitFor;

constexpr const char* kTimedOut =
    "That app answers too slowly, and the request ran out of time. Nothing was sent. Observe the app again, or "
    "ask the person to check it.";

// The hostile app, once it is on the accessibility bus and its window is listed.
struct Hostile {
  DesktopApp app;
  std::optional<platform::workspace::WindowInfo> window;

  Hostile(int delayMs, const std::string& tree)
      : app({VELMIRO_HOSTILE_A11Y_APP, "--delay-ms", std::to_string(delayMs), "--tree", tree}) {
    auto workspace = platform::workspace::makeX11Workspace();
    waitFor([&] {
      if (app.output().find("ready\n") == std::string::npos) return false;
      for (const auto& w : workspace->shareableWindows(true, true)) {
        if (w.ownerPid == app.pid() && w.frame.width >= 80) window = w;
      }
      return window.has_value();
    });
  }

  // The echo of its window, from the window list alone.
  Json expected() const {
    return {{"pid", app.pid()},
            {"window_id", window->windowId},
            {"bounds", rectangle(window->frame)},
            {"width", window->frame.width},
            {"height", window->frame.height},
            {"mode", "app"}};
  }

  int calls(const std::string& member = "") const {
    std::istringstream lines(app.output());
    int n = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("call " + member, 0) == 0) ++n;
    }
    return n;
  }

  // The keys and buttons its window received, once a key sent now has come:
  // what was sent before it came before it.
  std::string received() const {
    auto poster = platform::input::makeX11EventPoster();
    EXPECT_TRUE(poster->postKey(window->windowId, "F11", true, {}));
    waitFor([&] { return app.output().find("key F11") != std::string::npos; });
    std::istringstream lines(app.output());
    std::string out;
    for (std::string line; std::getline(lines, line) && line != "key F11";) {
      if (line.rfind("key ", 0) == 0 || line.rfind("button ", 0) == 0) out += line + "\n";
    }
    return out;
  }
};

Task<void> serveOne(std::string input, ComputerPlatform* platform, std::string* out, MainExecutor* executor) {
  *out = co_await ComputerMain::respond(std::move(input), platform);
  executor->quit();
}

// One request served in this process with the desktop's platform, as the
// executable serves it, within `budget`; the answer and how long it took.
struct Served {
  Json answer;
  milliseconds took{};
};

Served serve(const Json& request, milliseconds budget) {
  auto server = platform::session::chooseDisplayServer(platform::session::SessionEnvironment::fromProcess());
  platform::desktop::DesktopBackend desktop = platform::desktop::openDesktopBackend(server);
  ComputerPlatform platform{desktop.parts()};
  platform.budget = budget;
  MainExecutor executor;
  std::string out;
  auto start = steady_clock::now();
  auto handle = spawn(serveOne(request.dump(), &platform, &out, &executor));
  executor.run();
  Served served{parseJson(out).value_or(Json{{"unparsed", out}}),
                std::chrono::duration_cast<milliseconds>(steady_clock::now() - start)};
  return served;
}

// An app answering each call in 0.4 s, under the call's time-out of 1 s,
// makes a walk of its 50 levels take 20 s and more: the request ends at its
// budget with the time-out instead, and nothing is sent. The same app
// answering at once is observed whole within the same budget.
TEST(RequestBudgetDesktop, AnAppAnsweringSlowlyEndsTheRequestAtItsBudget) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no desktop";
  const milliseconds budget{2000};
  const milliseconds slack{1500};
  {
    Hostile quick(0, "chain");
    ASSERT_TRUE(quick.window);
    Served seen = serve({{"operation", "observe"}, {"app", "Hostile"}}, budget);
    ASSERT_EQ(seen.answer["success"], true) << seen.answer.dump().substr(0, 300);
    EXPECT_EQ(seen.answer["result"]["elements"].size(), 50u);
  }

  Hostile slow(400, "chain");
  ASSERT_TRUE(slow.window);
  Json expected = slow.expected();
  const std::vector<Json> requests = {
      {{"operation", "observe"}, {"app", "Hostile"}},
      {{"operation", "type"}, {"text", "agent"}, {"expected", expected}},
      {{"operation", "press_key"}, {"keys", {"SHIFT", "A"}}, {"expected", expected}},
      {{"operation", "click"}, {"point", {200, 150}}, {"expected", expected}},
      {{"operation", "scroll"}, {"point", {200, 150}}, {"dx", 0}, {"dy", 40}, {"expected", expected}},
  };
  for (const auto& request : requests) {
    Served served = serve(request, budget);
    EXPECT_EQ(served.answer, (Json{{"success", false},
                                   {"error_type", "capture_timeout"},
                                   {"error", kTimedOut},
                                   {"dispatched", false}}))
        << request["operation"];
    EXPECT_LT(served.took, budget + slack) << request["operation"];
    EXPECT_GE(served.took, budget - milliseconds(50)) << request["operation"];
  }
  EXPECT_EQ(slow.received(), "");
}

// A tree that leads back into itself: the observation lists each of its two
// buttons once, a hit test stops where it came round, and the whole costs a
// few calls rather than tens of thousands.
TEST(RequestBudgetDesktop, ATreeThatLeadsBackIntoItselfIsWalkedOnce) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no desktop";
  Hostile cyclic(0, "cycle");
  ASSERT_TRUE(cyclic.window);
  Json seen = testing::request({{"operation", "observe"}, {"app", "Hostile"}});
  ASSERT_EQ(seen["success"], true) << seen.dump().substr(0, 300);
  std::vector<std::string> labels;
  for (const auto& e : seen["result"]["elements"]) labels.push_back(e.value("label", ""));
  EXPECT_EQ(labels, (std::vector<std::string>{"B1", "B2"}));
  int observing = cyclic.calls();
  EXPECT_LT(observing, 300);

  Json expected = seen["result"];
  expected = {{"pid", expected["app"]["pid"]},
              {"window_id", expected["window_id"]},
              {"bounds", expected["bounds"]},
              {"width", expected["width"]},
              {"height", expected["height"]},
              {"element_identities", expected["element_identities"]},
              {"mode", "app"}};
  Json clicked = testing::request({{"operation", "click"}, {"point", {300, 200}}, {"expected", expected}});
  EXPECT_EQ(clicked["success"], true) << clicked;
  EXPECT_LE(cyclic.calls("GetAccessibleAtPoint"), 3);
  Json typed = testing::request({{"operation", "type"}, {"text", "ok"}, {"expected", expected}});
  EXPECT_EQ(typed["success"], true) << typed;
  EXPECT_LT(cyclic.calls() - observing, 300);
  EXPECT_EQ(cyclic.received(), "button 1\nkey o\nkey k\n");
}

}  // namespace
}  // namespace velmiro::computer

namespace velmiro::computer {
namespace {

// What the real executable answers to an observation of the hostile app of
// `tree`, and the most memory it held meanwhile.
struct Observation {
  Json answer;
  long peakMegabytes = 0;
};

Observation observeHostile(const std::string& tree) {
  Hostile hostile(0, tree);
  EXPECT_TRUE(hostile.window) << tree;
  auto run = testing::runOrvanes(Json{{"operation", "observe"}, {"app", "Hostile"}}.dump());
  return {parseJson(run.out).value_or(Json{{"unparsed", run.out}}), run.peakKilobytes / 1024};
}

// A window whose tree answers its children in another form is not a window
// without elements: the observation says the tree cannot be read.
TEST(RequestBudgetDesktop, ATreeAnsweringInWrongFormsSaysItCannotBeRead) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no desktop";
  Observation seen = observeHostile("wrong-types");
  EXPECT_EQ(seen.answer["success"], false) << seen.answer.dump().substr(0, 300);
  EXPECT_EQ(seen.answer["error_type"], "window_unavailable");
  EXPECT_NE(seen.answer.value("error", "").find("cannot be read"), std::string::npos);
}

// Names of 10 MB and a window of 200,000 children cost what an ordinary
// observation costs, give or take one answer in flight: what is kept of an
// answer is bounded, however much the app sends. (The bus library reads the
// 200,000 references of one answer into some 90 MB before it is cut; kept,
// they cost twice that and more.)
TEST(RequestBudgetDesktop, HugeNamesAndChildListsAreBoundedInMemory) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no desktop";
  Observation plain = observeHostile("chain");
  ASSERT_EQ(plain.answer["success"], true) << plain.answer.dump().substr(0, 300);
  // How many of the huge answers come within the call's time-out depends on
  // the machine's load; what is kept of those that come does not (the cut
  // itself is tested exactly in atspi_test.cpp).
  Observation names = observeHostile("names");
  ASSERT_EQ(names.answer["success"], true) << names.answer.dump().substr(0, 300);
  EXPECT_LT(names.peakMegabytes, plain.peakMegabytes + 60) << "plain " << plain.peakMegabytes;
  Observation wide = observeHostile("wide");
  ASSERT_EQ(wide.answer["success"], true) << wide.answer.dump().substr(0, 300);
  EXPECT_LE(wide.answer["result"]["elements"].size(), 150u);
  EXPECT_LT(wide.peakMegabytes, plain.peakMegabytes + 110) << "plain " << plain.peakMegabytes;
}

}  // namespace
}  // namespace velmiro::computer
