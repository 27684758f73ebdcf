#include "platform/input/forwarding_event_poster.h"
#include "platform/input/testing/fake_event_poster.h"

#include <gtest/gtest.h>

namespace velmiro::platform::input {
namespace {

// Every call reaches the inner poster and comes back with its answer: none is
// answered by EventPoster's own defaults (the pointer, activation and
// several-characters calls have some, so a call left out would still build).
TEST(ForwardingEventPoster, HandsEveryCallToTheInnerPosterAndReturnsItsAnswer) {
  FakeEventPoster inner;
  inner.focusOnly = true;
  inner.noPointer = true;
  inner.active = 7;
  inner.stack = {3, 7};
  inner.missingKeys = {"F12"};
  inner.untypable = {U'€'};
  inner.refusingSentEvents = {9};
  ForwardingEventPoster poster(inner);

  EXPECT_FALSE(poster.pointerEvents());
  EXPECT_TRUE(poster.keysNeedActivation());
  EXPECT_TRUE(poster.hasKey("A"));
  EXPECT_FALSE(poster.hasKey("F12"));
  EXPECT_TRUE(poster.canType(U'a'));
  EXPECT_FALSE(poster.canType(U'€'));
  EXPECT_TRUE(poster.takesSentEvents(7));
  EXPECT_FALSE(poster.takesSentEvents(9));
  EXPECT_EQ(poster.activeWindow(), std::optional<std::uint32_t>(7));
  EXPECT_EQ(poster.stacking(), (std::vector<std::uint32_t>{3, 7}));

  poster.setKeyDelivery(KeyDelivery::typed);
  EXPECT_TRUE(poster.waitForKeys(7, 1));
  EXPECT_TRUE(poster.postKey(7, "A", true, {"SHIFT"}));
  EXPECT_FALSE(poster.postKey(3, "A", true, {}));  // not the focused window
  EXPECT_TRUE(poster.postCharacter(7, U'b'));
  EXPECT_TRUE(poster.postCharacters(7, {U'c', U'd'}));
  EXPECT_FALSE(poster.postButton(7, {10, 20}, 1, true));
  poster.placeBelow(3, 7);
  poster.giveFocus(3);
  poster.pace(0.5);
  EXPECT_EQ(inner.log, (std::vector<std::string>{"deliver typed", "wait for keys 7", "A down SHIFT", "type b", "type c",
                                                 "type d", "below 3 7", "focus 3", "pace 0.5"}));
}

}  // namespace
}  // namespace velmiro::platform::input
