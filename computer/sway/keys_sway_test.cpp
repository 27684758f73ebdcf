// Keys on sway reach only the window with the keyboard focus: they are sent
// while the observed window has it for a moment (brief activation), only when
// the request allows that, and the person's window gets the focus back.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "computer/sway/testing/sway_desktop.h"

namespace velmiro::computer::sway {
namespace {

// Places the test app's window, puts the person's window in front of it and
// observes the app once it shows its elements.
void observeBehindThePerson(const App& app, Desk& desk, Json& reply) {
  desk = behindThePerson(app, {50, 80, 960, 640});
  ASSERT_TRUE(desk.ready());
  reply = observeReady("velmiro-test", 100);
  ASSERT_EQ(reply["success"], true) << reply.dump();
}

TEST(SwayKeys, TypingIntoABackgroundAppNeedsItsAllowanceAndGivesTheFocusBack) {
  // The person's FeatherPad (Qt) is read to see that nothing went to it: its
  // tree is on the bus with the setting on as it starts, as their Allow left it.
  AccessibilityAllowed allowed;
  ASSERT_TRUE(allowed.on);
  App mousepad({"mousepad"});
  Desk desk = behindThePerson(mousepad, {50, 100, 640, 480});
  ASSERT_TRUE(desk.ready());
  Json observation = observed("Mousepad", 2);
  ASSERT_FALSE(observation.is_null());
  auto text = elementIndex(observation, "TextArea");
  ASSERT_TRUE(text);

  expectNeedsActivation(input(observation, {{"operation", "type"}, {"text", "nope"}}));

  Json typed = input(observation, {{"operation", "type"}, {"text", "abc xyz!"}, {"allow_activation", true}});
  ASSERT_EQ(typed["success"], true) << typed.dump();
  EXPECT_EQ(typed["result"]["method"], "brief_activation");
  EXPECT_EQ(typed["result"]["activation"]["restored"], true);
  EXPECT_LT(typed["result"]["activation"]["ms"].get<int>(), 1000);
  EXPECT_EQ(tree().focused()->id, desk.personWindow->id);
  // Every character arrived, the first too, and nothing went to the person's
  // window.
  Json after = observeReady("Mousepad", 2);
  EXPECT_EQ((*elementAt(after["result"], *text))["value"], "abc xyz!") << after["result"]["elements"].dump();
  Json personSide = observeReady("FeatherPad", 1);
  auto personText = elementIndex(personSide["result"], "TextArea");
  ASSERT_TRUE(personText);
  EXPECT_FALSE(elementAt(personSide["result"], *personText)->contains("value"));

  Json enter = input(after["result"], {{"operation", "press_key"}, {"keys", {"RETURN"}}, {"allow_activation", true}});
  ASSERT_EQ(enter["success"], true) << enter.dump();
  EXPECT_EQ(enter["result"]["method"], "brief_activation");
  Json more = input(after["result"], {{"operation", "type"}, {"text", "z"}, {"allow_activation", true}});
  ASSERT_EQ(more["success"], true) << more.dump();
  // (A value is shown without line breaks at its ends.)
  Json last = observeReady("Mousepad", 2);
  EXPECT_EQ((*elementAt(last["result"], *text))["value"], "abc xyz!\nz");
  EXPECT_EQ(tree().focused()->id, desk.personWindow->id);
}

TEST(SwayKeys, KeyCombinationsReachAGtk4App) {
  // Without a password field: once its window has lost the focus, GTK 4 here
  // tells no focused element even while it has the focus again, and keys
  // beside a password field whose receiver is not known are refused.
  App app({staged("velmiro-test-app"), "--no-password"});
  Desk desk;
  Json reply;
  ASSERT_NO_FATAL_FAILURE(observeBehindThePerson(app, desk, reply));
  const Json& observation = reply["result"];

  // GTK 4 takes no keys sent from outside on X11; here they are the
  // compositor's own.
  Json key = input(observation, {{"operation", "press_key"}, {"keys", {"SHIFT", "F5"}}, {"allow_activation", true}});
  ASSERT_EQ(key["success"], true) << key.dump();
  EXPECT_EQ(key["result"]["method"], "brief_activation");
  EXPECT_TRUE(waitFor([&] { return app.output().find("key shift+F5") != std::string::npos; })) << app.output();
  EXPECT_EQ(tree().focused()->id, desk.personWindow->id);

  // Control+S runs the window's save action.
  Json save = input(observation, {{"operation", "press_key"}, {"keys", {"CTRL", "S"}}, {"allow_activation", true}});
  ASSERT_EQ(save["success"], true) << save.dump();
  EXPECT_TRUE(waitFor([&] { return app.output().find("action save") != std::string::npos; })) << app.output();
  EXPECT_EQ(tree().focused()->id, desk.personWindow->id);
}

TEST(SwayKeys, KeysToTheFocusedWindowGoStraightIn) {
  App mousepad({"mousepad"});
  auto window = windowOf(mousepad.pid());
  ASSERT_TRUE(window);
  ASSERT_TRUE(swayCommand(platform::wayland::windowCriteria(window->id) + " focus"));
  ASSERT_TRUE(waitFor([&] { return tree().focused() && tree().focused()->id == window->id; }));
  Json reply = observeReady("Mousepad", 2);
  ASSERT_EQ(reply["success"], true) << reply.dump();
  Json typed = input(reply["result"], {{"operation", "press_key"}, {"keys", {"SHIFT", "A"}}});
  ASSERT_EQ(typed["success"], true) << typed.dump();
  EXPECT_EQ(typed["result"]["method"], "event");
  EXPECT_FALSE(typed["result"].contains("activation"));
  auto text = elementIndex(reply["result"], "TextArea");
  Json after;
  EXPECT_TRUE(waitFor([&] {
    after = observeReady("Mousepad", 2);
    return (*elementAt(after["result"], *text)).value("value", "") == "A";
  })) << after.dump();
}

// Another app takes the focus while a long text is typed (a thief that moves
// it to the person's window once 20 characters arrived): no key strays into
// the person's window, the typing stops there, and the answer is a failure
// that says how many characters went in, as many as the app holds.
TEST(SwayKeys, AFocusThiefMidTextGetsAtMostTheKeyInFlightAndTheAnswerSaysHowManyWereSent) {
  // The person's FeatherPad (Qt) is read to see that nothing went to it: its
  // tree is on the bus with the setting on as it starts, as their Allow left it.
  AccessibilityAllowed allowed;
  ASSERT_TRUE(allowed.on);
  App app({staged("velmiro-test-app"), "--no-password"});
  Desk desk;
  Json reply;
  ASSERT_NO_FATAL_FAILURE(observeBehindThePerson(app, desk, reply));
  std::string text;
  for (int i = 0; i < 40; ++i) text += "abcdefghijklmnopqrstuvwxy";  // 1,000 characters
  // The entry's text as the app reports it at each change.
  auto lastEntry = [&] {
    std::string out = app.output();
    auto at = out.rfind("entry ");
    if (at == std::string::npos) return std::string();
    auto end = out.find('\n', at);
    return out.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
  };
  std::atomic<bool> stole{false};
  std::thread thief([&] {
    if (waitFor([&] { return lastEntry().size() >= 20; }, std::chrono::seconds(20))) {
      stole = swayCommand(platform::wayland::windowCriteria(desk.personWindow->id) + " focus");
    }
  });
  Json typed = input(reply["result"], {{"operation", "type"}, {"text", text}, {"allow_activation", true}});
  thief.join();
  ASSERT_TRUE(stole) << typed.dump() << app.output().substr(0, 400);
  // "Only K of 1000 characters went in": K is what the entry holds.
  auto sent = charactersSentBeforeTheFocusLeft(typed);
  ASSERT_TRUE(sent);
  std::size_t said = *sent;
  EXPECT_GE(said, 20u);
  EXPECT_LT(said, 1000u);
  // sway hands a virtual keyboard's key to whichever window has the focus
  // when the key arrives: the focus is read before each key, so a thief that
  // takes it between that read and the key's arrival gets that one key (the
  // last one counted) and none after it.
  Json personSide = observeReady("FeatherPad", 1);
  auto personText = elementIndex(personSide["result"], "TextArea");
  ASSERT_TRUE(personText);
  const Json& personElement = *elementAt(personSide["result"], *personText);
  const std::string strayed = personElement.value("value", "");
  ASSERT_LE(strayed.size(), 1u) << personElement.dump();
  if (!strayed.empty()) {
    EXPECT_EQ(strayed, text.substr(said - 1, 1)) << personElement.dump();
  }
  const std::size_t arrived = said - strayed.size();
  EXPECT_TRUE(waitFor([&] { return lastEntry().size() == arrived; })) << lastEntry().size() << " " << typed.value("error", "");
  EXPECT_EQ(lastEntry(), text.substr(0, arrived));
}

}  // namespace
}  // namespace velmiro::computer::sway
