// A list or menu an action opens on sway is a popup surface of the app's own,
// in no window list; while it is open it holds the person's pointer (their
// next click anywhere else only closes it, and reaches nothing). An action
// that opened one closes it again, and the answer says so.
#include <gtest/gtest.h>

#include "computer/sway/testing/sway_desktop.h"

namespace velmiro::computer::sway {
namespace {

TEST(SwayPopups, AGtk4ListAClickOpenedIsClosedAndThePersonsNextClickReachesTheirWindow) {
  VirtualPointer hand;
  App factory({"gtk4-widget-factory"});
  Desk desk = behindThePerson(factory, {50, 80, 900, 700}, {staged("velmiro-test-app"), "--no-password", "--buttons=4"});
  ASSERT_TRUE(desk.ready());
  Json person = observeReady("velmiro-test", 5);
  ASSERT_EQ(person["success"], true) << person.dump();
  auto personButton = elementIndex(person["result"], "Button", "Button 1");
  ASSERT_TRUE(personButton) << person["result"]["elements"].dump();
  auto [px, py] = desktopCentreOf(person["result"], *personButton);

  Json reply = observeReady("org.gtk.WidgetFactory4", 20);
  ASSERT_EQ(reply["success"], true) << reply.dump();
  const Json& observation = reply["result"];
  auto buttons = dropDownButtons(observation);
  ASSERT_GE(buttons.size(), 2u) << observation["elements"].dump();

  // The person's hand: their click on their own window's button arrives.
  int clicks = 0;
  auto personClicks = [&] {
    hand.click(px, py);
    ++clicks;
    auto arrived = [&] {
      std::string out = desk.person->output();
      int n = 0;
      for (auto at = out.find("clicked Button 1"); at != std::string::npos; at = out.find("clicked Button 1", at + 1)) ++n;
      return n >= clicks;
    };
    bool went = waitFor(arrived, std::chrono::seconds(3));
    // A click that did not arrive is not waited for again.
    if (!went) --clicks;
    return went;
  };
  ASSERT_TRUE(personClicks()) << desk.person->output();

  for (auto index : {buttons[0], buttons[1]}) {
    Json clicked = input(observation, {{"operation", "click"}, {"element", index}});
    ASSERT_EQ(clicked["success"], true) << clicked.dump();
    EXPECT_EQ(clicked["result"]["method"], "accessibility") << clicked.dump();
    EXPECT_EQ(clicked["result"].value("popup_closed", Json()), true) << index << ": " << clicked.dump();
    EXPECT_EQ(tree().focused()->id, desk.personWindow->id);
    EXPECT_TRUE(personClicks()) << index << ": " << desk.person->output();
  }
}

}  // namespace
}  // namespace velmiro::computer::sway
