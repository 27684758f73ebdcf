// A list or menu an action opens on sway is a popup surface of the app's own,
// in no window list; while it is open it holds the person's pointer (their
// next click anywhere else only closes it, and reaches nothing). An action
// that opened one closes it again, and the answer says so.
#include <gtest/gtest.h>

#include "computer/sway/testing/sway_desktop.h"

namespace velmiro::computer::sway {
namespace {

// The global centre of an element of an observation.
std::pair<int, int> centreOf(const Json& observation, std::int64_t index) {
  const Json& f = (*elementAt(observation, index))["frame"];
  const Json& b = observation["bounds"];
  return {static_cast<int>(b["x"].get<double>() + f[0].get<double>() + f[2].get<double>() / 2),
          static_cast<int>(b["y"].get<double>() + f[1].get<double>() + f[3].get<double>() / 2)};
}

// The drop-downs' own buttons, in the order listed: the buttons that lie
// within an enabled drop-down's frame.
std::vector<std::int64_t> dropDownButtons(const Json& observation) {
  std::vector<std::int64_t> found;
  const Json* dropDown = nullptr;
  for (const auto& e : observation["elements"]) {
    if (e.value("role", "") == "PopUpButton" && e.value("enabled", true)) {
      dropDown = &e;
    } else if (dropDown && e.value("role", "") == "Button") {
      const Json& d = (*dropDown)["frame"];
      const Json& f = e["frame"];
      if (f[0] >= d[0] && f[1] >= d[1] && f[0].get<double>() + f[2].get<double>() <= d[0].get<double>() + d[2].get<double>() &&
          f[1].get<double>() + f[3].get<double>() <= d[1].get<double>() + d[3].get<double>()) {
        found.push_back(e["index"].get<std::int64_t>());
      }
      dropDown = nullptr;
    }
  }
  return found;
}

TEST(SwayPopups, AGtk4ListAClickOpenedIsClosedAndThePersonsNextClickReachesTheirWindow) {
  VirtualPointer hand;
  App factory({"gtk4-widget-factory"});
  Desk desk = behindThePerson(factory, {50, 80, 900, 700}, {staged("velmiro-test-app"), "--no-password", "--buttons=4"});
  ASSERT_TRUE(desk.ready());
  Json person = observeReady("velmiro-test", 5);
  ASSERT_EQ(person["success"], true) << person.dump();
  auto personButton = elementIndex(person["result"], "Button", "Button 1");
  ASSERT_TRUE(personButton) << person["result"]["elements"].dump();
  auto [px, py] = centreOf(person["result"], *personButton);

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
    EXPECT_EQ(clicked["result"]["popup_closed"], true) << index << ": " << clicked.dump();
    EXPECT_EQ(tree().focused()->id, desk.personWindow->id);
    EXPECT_TRUE(personClicks()) << index << ": " << desk.person->output();
  }
}

}  // namespace
}  // namespace velmiro::computer::sway
