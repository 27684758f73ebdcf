// Keys never reach a password, run by the real executable on the desktop of
// scripts/with-desktop.sh against a GTK 3 sign-in window in the background,
// whose password entry has the focus: GTK 3 takes keys sent to its window
// there and tells no focused element while the window is inactive, so which
// field would take the keys is not known and nothing is sent.
#include <gtest/gtest.h>

#include "computer/orvanes/testing/input_desktop.h"
#include "computer/orvanes/testing/refusals.h"

namespace velmiro::computer {
namespace {

using namespace testing::input_desktop;

TEST(PasswordKeysDesktop, NoKeyOfPressKeyOrTypeReachesAGtk3PasswordInTheBackground) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no desktop";
  DesktopApp signIn({VELMIRO_GTK3_PASSWORD_APP});
  ASSERT_TRUE(waitFor([&] { return signIn.output().find("ready\n") != std::string::npos; })) << signIn.output();
  Observed o = testing::observe(signIn.pid(), true, 2);
  ASSERT_FALSE(o.expected.is_null());
  // The person's own window in front.
  DesktopApp person({"xterm", "-title", "person", "-e", "sh", "-c", "sleep 600"});
  ASSERT_TRUE(waitFor([&] {
    auto active = PersonState::now().activeWindow();
    return active && *active != o.windowId && testing::activeOwner() == person.pid();
  }));
  auto before = PersonState::now();

  for (const Json& keys : {Json{"X"}, Json{"SHIFT", "Y"}, Json{"CTRL", "V"}}) {
    Json answer = request({{"operation", "press_key"}, {"keys", keys}, {"expected", o.expected}});
    EXPECT_EQ(answer, (Json{{"success", false},
                            {"error_type", "target_not_focused"},
                            {"error", testing::kReceiverUnknown},
                            {"dispatched", false}}))
        << keys;
  }
  Json typed = request({{"operation", "type"}, {"text", "x"}, {"expected", o.expected}});
  EXPECT_EQ(typed["error_type"], "target_not_focused") << typed;
  EXPECT_EQ(typed["dispatched"], false) << typed;

  EXPECT_EQ(PersonState::now(), before);

  // A key sent to the window now lands in the password, as the refused ones
  // would have: it comes after anything sent before it, and it is the first.
  auto poster = platform::input::makeX11EventPoster();
  ASSERT_TRUE(poster->postCharacter(o.windowId, U'q'));
  ASSERT_TRUE(waitFor([&] { return signIn.output().find("password ") != std::string::npos; })) << signIn.output();
  std::string out = signIn.output();
  auto first = out.find("password ");
  EXPECT_EQ(out.substr(first, out.find('\n', first) - first), "password q") << out;
  EXPECT_EQ(out.find("name "), std::string::npos) << out;
}

}  // namespace
}  // namespace velmiro::computer
