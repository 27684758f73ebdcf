// Velmiro's idle time on sway: from the compositor's idle protocol, within a
// second.
#include <gtest/gtest.h>

#include "computer/sway/testing/sway_desktop.h"
#include "platform/activity/activity.h"
#include "platform/input/event_poster.h"

namespace velmiro::computer::sway {
namespace {

TEST(SwayActivity, IdleTimeGrowsWithoutInputAndEndsWithIt) {
  auto activity = platform::makeWlrActivity();
  // No input on the headless seat: idle after the one-second time-out, and
  // growing.
  ASSERT_TRUE(waitFor([&] { return activity->secondsSinceLastInput() >= 1.0; }, std::chrono::seconds(5)));
  double first = activity->secondsSinceLastInput();
  EXPECT_TRUE(waitFor([&] { return activity->secondsSinceLastInput() >= first + 0.2; }, std::chrono::seconds(2)));

  // A key on the seat is input (a virtual keyboard's counts as a person's).
  App mousepad({"mousepad"});
  auto window = windowOf(mousepad.pid());
  ASSERT_TRUE(window);
  ASSERT_TRUE(swayCommand(platform::wayland::windowCriteria(window->id) + " focus"));
  ASSERT_TRUE(waitFor([&] { return tree().focused() && tree().focused()->id == window->id; }));
  ASSERT_TRUE(waitFor([&] { return activity->secondsSinceLastInput() >= 1.0; }, std::chrono::seconds(5)));
  auto keys = platform::input::makeWlrEventPoster();
  ASSERT_TRUE(keys->postKey(window->id, "SHIFT", true, {}));
  ASSERT_TRUE(keys->postKey(window->id, "SHIFT", false, {}));
  EXPECT_TRUE(waitFor([&] { return activity->secondsSinceLastInput() == 0; }, std::chrono::seconds(2)));
}

}  // namespace
}  // namespace velmiro::computer::sway
