// Input requests run by the real executable against real apps on the desktop of
// scripts/with-desktop.sh. Each also checks that the person's pointer, active
// window and stacking order are as they were.
#include <gtest/gtest.h>

#include "computer/orvanes/testing/input_desktop.h"

namespace velmiro::computer {
namespace {

using namespace testing::input_desktop;
using testing::indexWhere;
using testing::observe;

// A real app whose window was observed.
class AppInputDesktop : public testing::DesktopTest {
 protected:
  void startObserved(std::vector<std::string> argv, std::size_t fewest = 3) {
    app.emplace(std::move(argv));
    o = observe(app->pid(), true, fewest);
    ASSERT_FALSE(o.expected.is_null());
  }

  std::optional<DesktopApp> app;
  Observed o;
};

TEST_F(AppInputDesktop, ClicksAButtonAndRefusesThePasswordField) {
  ASSERT_NO_FATAL_FAILURE(startObserved({testing::testAppPath()}));
  int button = indexWhere(o, [](ax::Element& e) {
    return axText(e, "AXRole") == "AXButton" && axText(e, "AXTitle") == std::optional<std::string>("Button 7");
  });
  ASSERT_GE(button, 0);
  auto before = PersonState::now();
  Json answer = request(o, {{"operation", "click"}, {"element", button}});
  ASSERT_TRUE(answer["success"]) << answer;
  EXPECT_EQ(answer["result"]["method"], "accessibility");
  EXPECT_TRUE(answer["result"].contains("pointer"));
  EXPECT_TRUE(waitFor([&] { return app->output().find("clicked Button 7") != std::string::npos; }));
  EXPECT_EQ(PersonState::now(), before);

  int password = indexWhere(o, [](ax::Element& e) { return axText(e, "AXRole") == "AXSecureTextField"; });
  ASSERT_GE(password, 0);
  Json refused = request(o, {{"operation", "set_text"}, {"element", password}, {"text", "x"}});
  EXPECT_EQ(refused["error_type"], "secure_input") << refused;
  EXPECT_EQ(refused["dispatched"], false);

  // A double click must go as events, which GTK 4 drops: refused, nothing sent.
  Json twice = request(o, {{"operation", "click"}, {"element", button}, {"click_count", 2}});
  EXPECT_EQ(twice["error_type"], "native_control_failed") << twice;
  EXPECT_EQ(PersonState::now(), before);
}

TEST_F(AppInputDesktop, SetsTheTextOfAGtk3Entry) {
  ASSERT_NO_FATAL_FAILURE(startObserved({"gtk3-widget-factory"}));
  int entry = indexWhere(o, [](ax::Element& e) { return axText(e, "AXRole") == "AXTextField"; });
  std::string roles;
  for (auto& e : o.elements) roles += axText(*e, "AXRole").value_or("?") + " ";
  ASSERT_GE(entry, 0) << roles;
  auto before = PersonState::now();
  Json answer = request(o, {{"operation", "set_text"}, {"element", entry}, {"text", "Velmiro wrote this"}});
  ASSERT_TRUE(answer["success"]) << answer;
  EXPECT_EQ(answer["result"]["method"], "accessibility");
  EXPECT_FALSE(answer["result"].contains("pointer"));
  EXPECT_TRUE(waitFor([&] { return axText(*o.elements[entry], "AXValue") == "Velmiro wrote this"; }))
      << axText(*o.elements[entry], "AXValue").value_or("(none)") << " " << answer << " "
      << axText(*o.elements[entry], "AXTitle").value_or("(none)") << " " << o.expected["element_identities"][entry];
  EXPECT_EQ(PersonState::now(), before);
}

// A field that takes digits only: GTK answers the write of other text as
// done and drops it. The answer says what the field then reads.
TEST_F(AppInputDesktop, SetTextSaysWhetherTheFieldTookTheText) {
  ASSERT_NO_FATAL_FAILURE(startObserved({VELMIRO_GTK3_DIGITS_APP}, 1));
  int entry = indexWhere(o, [](ax::Element& e) { return axText(e, "AXRole") == "AXTextField"; });
  ASSERT_GE(entry, 0);
  auto before = PersonState::now();
  Json dropped = request(o, {{"operation", "set_text"}, {"element", entry}, {"text", "twelve"}});
  EXPECT_EQ(dropped["error_type"], "not_editable") << dropped;
  EXPECT_EQ(dropped["error"],
            "That app answered the write but the field still reads as before, so the text did not go in. "
            "Click the field, then use type.");
  Json taken = request(o, {{"operation", "set_text"}, {"element", entry}, {"text", "12"}});
  ASSERT_TRUE(taken["success"]) << taken;
  EXPECT_EQ(taken["result"]["method"], "accessibility");
  EXPECT_EQ(taken["result"]["delivery_verified"], true);
  EXPECT_TRUE(waitFor([&] { return app->output().find("number 12\n") != std::string::npos; })) << app->output();
  EXPECT_EQ(app->output().find("twelve"), std::string::npos) << app->output();
  EXPECT_EQ(PersonState::now(), before);
}

TEST_F(AppInputDesktop, ScrollsThroughAGtk3ScrollBar) {
  ASSERT_NO_FATAL_FAILURE(startObserved({"gtk3-widget-factory"}));
  // A point inside the first scroll area whose vertical bar has a range.
  std::optional<std::pair<double, double>> point;
  ax::ElementRef bar;
  double width = o.expected["width"], height = o.expected["height"];
  double left = o.expected["bounds"]["x"], top = o.expected["bounds"]["y"];
  std::function<void(const ax::ElementRef&, int)> look = [&](const ax::ElementRef& e, int depth) {
    if (point || depth > 40) return;
    if (axText(*e, "AXRole") == "AXScrollArea") {
      auto b = axElement(*e, "AXVerticalScrollBar");
      auto f = axFrame(*e);
      auto v = b ? b->copyAttributeValue("AXValue") : ax::AxResult<ax::Value>{};
      if (b && f && v.error == ax::AxError::success && f->height > 20 && f->x - left >= 0 &&
          f->x + f->width / 2 - left < width && f->y + f->height / 2 - top < height && f->y - top >= 0) {
        point = {f->x + f->width / 2 - left, f->y + f->height / 2 - top};
        bar = b;
        return;
      }
    }
    for (auto& c : axElements(*e, "AXChildren").value_or(std::vector<ax::ElementRef>{})) look(c, depth + 1);
  };
  auto windows = axWindows(*ax::makeSystemAccessibility()->applicationElement(app->pid()));
  ASSERT_FALSE(windows.empty());
  look(windows[0], 0);
  if (!point) GTEST_SKIP() << "no scroll area with a bar in view";
  auto before = PersonState::now();
  Json answer = request({{"operation", "scroll"},
                         {"point", {point->first, point->second}},
                         {"dx", 0},
                         {"dy", -400},
                         {"expected", o.expected}});
  ASSERT_TRUE(answer["success"]) << answer;
  EXPECT_EQ(answer["result"]["method"], "accessibility");
  EXPECT_EQ(PersonState::now(), before);
}

}  // namespace
}  // namespace velmiro::computer
