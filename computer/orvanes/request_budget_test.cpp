// A request's time over fake platforms: once it is up, no input starts and the
// answer is the time-out; an input that started is finished and answered as
// sent.
#include "computer/orvanes/request_budget.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "computer/orvanes/testing/input_fixture.h"
#include "platform/input/activation.h"
#include "platform/input/testing/fake_activation.h"

namespace velmiro::computer {
namespace {

using platform::accessibility::Toolkit;
using testing::InputFixture;

constexpr const char* kTimedOut =
    "That app answers too slowly, and the request ran out of time. Nothing was sent. Observe the app again, or "
    "ask the person to check it.";

struct BudgetFixture : InputFixture {
  Ref field = add(make("AXTextField"));

  BudgetFixture() {
    // Qt takes keys, clicks and the wheel as events.
    app->toolkitOfApp = Toolkit{"Qt", "5.15.8"};
    field->frame({120, 120, 200, 24});
    app->set("AXFocusedUIElement", ref(field));
  }

  Json respond(Json fields) {
    auto handle = spawn(ComputerMain::respond(request(std::move(fields)).dump(), &platform));
    executor.runUntilIdle();
    executor.advance(std::chrono::milliseconds(100));
    return parseJson(handle.get()).value_or(Json());
  }
};

const std::vector<Json> kInputs = {
    {{"operation", "type"}, {"text", "abc"}},
    {{"operation", "press_key"}, {"keys", {"SHIFT", "A"}}},
    {{"operation", "click"}, {"point", {400, 300}}},
    {{"operation", "scroll"}, {"point", {400, 300}}, {"dx", 0}, {"dy", 80}},
};

TEST(RequestBudget, PastItsTimeNoInputStartsAndTheTimeOutIsAnswered) {
  for (const auto& input : kInputs) {
    BudgetFixture f;
    f.platform.budget = std::chrono::milliseconds(0);
    Json answer = f.respond(input);
    EXPECT_EQ(answer, (Json{{"success", false},
                            {"error_type", "capture_timeout"},
                            {"error", kTimedOut},
                            {"dispatched", false}}))
        << input["operation"];
    EXPECT_TRUE(f.poster.posted().empty()) << input["operation"];
    // The same within its time is sent.
    BudgetFixture within;
    EXPECT_EQ(within.respond(input)["success"], true) << input["operation"];
    EXPECT_FALSE(within.poster.posted().empty()) << input["operation"];
  }
}

TEST(RequestBudget, AnInputThatStartedInTimeIsFinishedAndAnsweredAsSent) {
  BudgetFixture f;
  // The time runs out as the first key goes.
  f.poster.onPost = [&](const std::string&) { f.platform.deadline = std::chrono::steady_clock::now(); };
  Json answer = f.respond({{"operation", "type"}, {"text", "abc"}});
  EXPECT_EQ(answer["success"], true) << answer;
  EXPECT_EQ(answer["result"]["dispatched"], true);
  EXPECT_EQ(f.poster.posted(), (std::vector<std::string>{"type a", "type b", "type c"}));
}

TEST(RequestBudget, KeepsWhatTheDesktopSaysOfItsKeysAndPointer) {
  // Keys only to the focused window and no pointer events (Wayland): the
  // budget's gate says the same, so nothing is sent the wrong way.
  BudgetFixture f;
  platform::input::FakeActivation desktop;
  f.platform.activation = &desktop;
  f.poster.focusOnly = true;
  f.poster.noPointer = true;
  f.poster.active = 7;
  Json typed = f.respond({{"operation", "type"}, {"text", "abc"}});
  EXPECT_EQ(typed["error_type"], "native_control_failed") << typed;
  EXPECT_NE(typed["error"].get<std::string>().find("allow_activation"), std::string::npos) << typed;
  Json clicked = f.respond({{"operation", "click"}, {"point", {400, 300}}});
  EXPECT_NE(clicked["error"].get<std::string>().find("only by moving the person's own pointer"), std::string::npos)
      << clicked;
  EXPECT_TRUE(f.poster.posted().empty());
}

}  // namespace
}  // namespace velmiro::computer
