// Keys where they reach only the window with the keyboard focus (Wayland):
// sent while the observed window has the focus for a moment, only when the
// request allows it; pointer events refused there before anything is sent.
#include <gtest/gtest.h>

#include "computer/orvanes/testing/input_fixture.h"
#include "platform/input/activation.h"
#include "platform/input/testing/fake_activation.h"

namespace velmiro::computer {
namespace {

using testing::InputFixture;
using platform::input::FakeActivation;
using platform::input::Front;

constexpr std::uint32_t kPersonWindow = 7;
constexpr pid_t kPersonPid = 99;
constexpr std::uint32_t kWindow = InputFixture::kWindow;

struct FocusOnlyDesk : InputFixture {
  FakeActivation desktop;

  FocusOnlyDesk() {
    poster.focusOnly = true;
    poster.noPointer = true;
    platform.activation = &desktop;
    desktop.onScreenWindows = {kWindow};
    desktop.onFocus = [this](std::uint32_t w) { focus(w); };
    focus(kPersonWindow);
  }

  // The compositor's focus, as the desktop, the poster and the app see it.
  void focus(std::uint32_t w) {
    bool target = w == kWindow;
    desktop.current = Front{w, target ? kPid : kPersonPid};
    poster.active = w;
    workspace.frontmost = target ? kPid : kPersonPid;
    app->set("AXFrontmost", target);
  }
};

TEST(FocusOnlyKeys, AreSentWhileTheWindowHasTheFocusForAMomentAndOnlyWhenAllowed) {
  struct Case {
    const char* what;
    Json request;
    std::vector<std::string> posted;
  };
  const Case cases[] = {
      {"type",
       {{"operation", "type"}, {"text", "hi"}},
       {"deliver typed", "type h", "type i", "wait for keys 90", "deliver to window"}},
      {"press_key", {{"operation", "press_key"}, {"keys", {"SHIFT", "F5"}}},
       {"deliver typed", "SHIFT down SHIFT", "F5 down SHIFT", "F5 up SHIFT", "SHIFT up", "wait for keys 90",
        "deliver to window"}},
  };
  for (const auto& c : cases) {
    {
      FocusOnlyDesk f;
      Json refused = f.run(c.request);
      EXPECT_EQ(refused["error_type"], "native_control_failed") << c.what << refused.dump();
      EXPECT_EQ(refused["error"],
                "That app takes these keys only while it is the active app, so nothing was sent. Send the request "
                "again with \"allow_activation\": true to make it active for a split second.")
          << c.what;
      EXPECT_TRUE(f.poster.posted().empty()) << c.what;
      EXPECT_TRUE(f.desktop.focused.empty()) << c.what;
    }
    FocusOnlyDesk f;
    Json allowed = c.request;
    allowed["allow_activation"] = true;
    Json result = f.run(allowed);
    EXPECT_EQ(result["method"], "brief_activation") << c.what << result.dump();
    EXPECT_EQ(result["activation"]["restored"], true) << c.what;
    EXPECT_EQ(f.poster.posted(), c.posted) << c.what;
    // There, then back to the person's window.
    EXPECT_EQ(f.desktop.focused, (std::vector<std::uint32_t>{kWindow, kPersonWindow})) << c.what;
    EXPECT_EQ(f.poster.active, kPersonWindow) << c.what;
  }
}

TEST(FocusOnlyKeys, GoStraightToAWindowThatHasTheFocus) {
  FocusOnlyDesk f;
  f.focus(kWindow);
  Json result = f.run({{"operation", "type"}, {"text", "ok"}});
  EXPECT_EQ(result["method"], "event") << result.dump();
  EXPECT_FALSE(result.contains("activation"));
  EXPECT_EQ(f.poster.posted(),
            (std::vector<std::string>{"deliver typed", "type o", "type k", "wait for keys 90", "deliver to window"}));
  EXPECT_TRUE(f.desktop.focused.empty());
}

// Typed one character at a time, each while the window holds the focus, the
// text still pauses only once per chunk of at most 20 units, before a line
// break and at its end, as text sent in chunks does.
TEST(FocusOnlyKeys, GoOneAtATimeAndPauseOncePerChunk) {
  FocusOnlyDesk f;
  f.focus(kWindow);
  Json result = f.run({{"operation", "type"}, {"text", std::string(45, 'x') + "\n" + "\xF0\x9F\x98\x80" + std::string(19, 'y')}});
  EXPECT_EQ(result["characters_typed"], 66) << result.dump();
  std::vector<std::string> shape;
  for (const auto& line : f.poster.log) {
    bool typed = line.rfind("type ", 0) == 0;
    if (typed && !shape.empty() && shape.back().rfind("type x", 0) == 0) {
      shape.back() = "type x" + std::to_string(std::stoi(shape.back().substr(6)) + 1);
    } else {
      shape.push_back(typed ? "type x1" : line);
    }
  }
  EXPECT_EQ(shape, (std::vector<std::string>{"deliver typed", "type x20", "pace 0.01", "type x20", "pace 0.01",
                                             "type x5", "pace 0.01", "RETURN down", "pace 0.02", "RETURN up",
                                             "pace 0.02", "type x19", "pace 0.01", "type x1", "pace 0.01",
                                             "wait for keys 90", "deliver to window"}))
      << ::testing::PrintToString(f.poster.log);
}

// Another app takes the focus while the text is typed: the keys stop at the
// first one the window does not hold the focus for, and the answer is a
// failure that says how many went in.
TEST(FocusOnlyKeys, StopAtTheFirstFocusChangeAndTheAnswerSaysHowManyWentIn) {
  struct Case {
    const char* what;
    int thiefAfter;  // keys typed before the focus moves
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"in a line", 3, "abcdefghij", "Only 3 of 10 characters went in"},
      {"at a line break", 2, "ab\ncd", "Only 2 of 5 characters went in"},
      {"after a line break", 3, "ab\ncd", "Only 3 of 5 characters went in"},
      {"before the last character", 4, "abcde", "Only 4 of 5 characters went in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FocusOnlyDesk f;
    f.focus(kWindow);
    int typed = 0;
    f.poster.onPost = [&](const std::string& line) {
      if (line.rfind("type ", 0) != 0 && line != "RETURN up") return;
      if (++typed == c.thiefAfter) f.focus(kPersonWindow);
    };
    Json result = f.run({{"operation", "type"}, {"text", c.text}});
    EXPECT_FALSE(result.contains("dispatched")) << result.dump();
    EXPECT_EQ(result["error_type"], "target_not_focused") << result.dump();
    EXPECT_NE(result.value("error", "").find(c.expected), std::string::npos) << result.dump();
    EXPECT_EQ(typed, c.thiefAfter) << "a key went in after the focus moved";
  }
  // All of it: the answer says how many.
  FocusOnlyDesk f;
  f.focus(kWindow);
  Json result = f.run({{"operation", "type"}, {"text", "ab\ncd"}});
  EXPECT_EQ(result["dispatched"], true) << result.dump();
  EXPECT_EQ(result["characters_typed"], 5) << result.dump();
}

// GNOME without its companion: nobody may move the focus or tell who has it.
TEST(FocusOnlyKeys, WithoutWindowControlTheyAreTheAccessibilityRefusal) {
  for (bool focused : {false, true}) {
    for (const Json& request :
         {Json{{"operation", "type"}, {"text", "hi"}, {"allow_activation", true}},
          Json{{"operation", "press_key"}, {"keys", {"SHIFT", "F5"}}, {"allow_activation", true}},
          Json{{"operation", "press_key"}, {"keys", {"SHIFT", "F5"}}}}) {
      FocusOnlyDesk f;
      f.session.windows = false;
      if (focused) f.focus(kWindow);
      Json refused = f.run(request);
      EXPECT_EQ(refused["error_type"], "accessibility_denied") << request.dump() << refused.dump();
      EXPECT_EQ(refused["error"], "Allow Keyboard and mouse in Velmiro's computer setup.");
      EXPECT_TRUE(f.poster.posted().empty()) << request.dump();
      EXPECT_TRUE(f.desktop.focused.empty()) << request.dump();
    }
  }
}

TEST(FocusOnlyKeys, KeysThatCannotBeSentAreRefusedAfterTheFocusWentBack) {
  FocusOnlyDesk f;
  f.poster.refuse = true;
  Json result = f.run({{"operation", "type"}, {"text", "x"}, {"allow_activation", true}});
  EXPECT_EQ(result["error_type"], "native_control_failed") << result.dump();
  EXPECT_EQ(f.desktop.focused, (std::vector<std::uint32_t>{kWindow, kPersonWindow}));
  EXPECT_EQ(f.poster.active, kPersonWindow);
}

TEST(FocusOnlyKeys, APersonAtWorkHoldsTheKeysBack) {
  FocusOnlyDesk f;
  f.desktop.hands.buttonHeld = true;
  Json result = f.run({{"operation", "type"}, {"text", "x"}, {"allow_activation", true}});
  EXPECT_EQ(result["error_type"], "person_active") << result.dump();
  EXPECT_TRUE(f.poster.posted().empty());
  EXPECT_TRUE(f.desktop.focused.empty());
}

TEST(FocusOnlyKeys, PointerEventsAreRefusedBeforeAnythingIsSent) {
  FocusOnlyDesk f;
  // A point with no element under it: a click would need pointer events.
  for (Json request : {Json{{"operation", "click"}, {"point", {10, 10}}},
                                 Json{{"operation", "scroll"}, {"point", {10, 10}}, {"dx", 40}, {"dy", 0}}}) {
    Json result = f.run(request);
    EXPECT_EQ(result["error_type"], "native_control_failed") << result.dump();
    EXPECT_EQ(result["error"],
              "This desktop sends clicks and scrolls only by moving the person's own pointer, so nothing was sent. "
              "Use an element index, set_text, type or menu.");
  }
  EXPECT_TRUE(f.poster.posted().empty());
}

}  // namespace
}  // namespace velmiro::computer
