#include "computer/orvanes/elements.h"

#include <gtest/gtest.h>

#include "computer/orvanes/testing/fake_platform.h"

namespace velmiro::computer {
namespace {

using namespace testing::vocabulary;

FakeElement::Ref button(const std::string& title, platform::Rect frame = {0, 0, 20, 20}) {
  return FakeElement::make("AXButton")->frame(frame)->set("AXTitle", title);
}

std::vector<std::string> titles(const std::vector<ElementRef>& elements) {
  std::vector<std::string> out;
  for (const auto& e : elements) out.push_back(axText(*e, "AXTitle").value_or("?"));
  return out;
}

TEST(CollectElements, DepthFirstPreOrderWithParentsBeforeChildren) {
  auto window = FakeElement::make("AXWindow")
                    ->add(FakeElement::make("AXGroup")
                              ->add(button("a")->add(button("a1"))->add(button("a2")))
                              ->add(button("b")))
                    ->add(button("tiny", {0, 0, 1.9, 20})->add(button("inside tiny")))
                    ->add(FakeElement::make("AXButton")->set("AXTitle", "no frame"))
                    ->add(button("nan", {0, 0, NAN, 20}))
                    ->add(FakeElement::make("AXStaticText")->frame({0, 0, 50, 50}))
                    ->add(FakeElement::make()->add(button("under unreadable role")))
                    ->add(button("negative", {40, 40, -20, -20}))
                    ->add(FakeElement::make("AXButton")->frame({0, 0, 20, 20})->failing(
                        "AXChildren", AxError::cannotComplete)->set("AXTitle", "c"));
  EXPECT_EQ(titles(collectElements(window)),
            (std::vector<std::string>{"a", "a1", "a2", "b", "inside tiny", "under unreadable role",
                                      "negative", "c"}));
  auto root = button("root")->add(button("child"));
  EXPECT_EQ(titles(collectElements(root)), (std::vector<std::string>{"root", "child"}));
}

TEST(CollectElements, TheSmallestElementIsTwoByTwoPoints) {
  struct Case {
    platform::Rect frame;
    bool collected;
  };
  const Case cases[] = {
      {{0, 0, 2.0, 2.0}, true},   {{0, 0, 1.99, 20}, false}, {{0, 0, 20, 1.99}, false},
      {{0, 0, 2.0, 20}, true},    {{0, 0, 20, 2.0}, true},   {{5, 5, -2.0, -2.0}, true},
      {{5, 5, -1.99, 20}, false},
  };
  for (const auto& c : cases) {
    auto window = FakeElement::make("AXWindow")->add(button("b", c.frame));
    EXPECT_EQ(collectElements(window).size(), c.collected ? 1u : 0u)
        << c.frame.width << " x " << c.frame.height;
  }
}

TEST(CollectElements, StopsAtTheLimitWithoutReadingFurther) {
  auto window = FakeElement::make("AXWindow");
  std::vector<FakeElement::Ref> buttons;
  for (int i = 0; i < 200; ++i) {
    buttons.push_back(button(std::to_string(i)));
    window->add(buttons.back());
  }
  auto all = collectElements(window);
  ASSERT_EQ(all.size(), 150u);
  EXPECT_EQ(axText(*all[149], "AXTitle"), "149");
  EXPECT_EQ(buttons[150]->totalReads(), 0);
  EXPECT_EQ(titles(collectElements(window, 1)), (std::vector<std::string>{"0"}));
  auto untouched = FakeElement::make("AXWindow")->add(button("x"));
  EXPECT_TRUE(collectElements(untouched, 0).empty());
  EXPECT_EQ(untouched->totalReads(), 0);
}

TEST(CollectElements, VisitsSixtyLevels) {
  auto root = button("0");
  auto last = root;
  std::vector<FakeElement::Ref> chain{root};
  for (int level = 1; level < 70; ++level) {
    auto next = button(std::to_string(level));
    last->add(next);
    chain.push_back(next);
    last = next;
  }
  auto found = collectElements(root);
  ASSERT_EQ(found.size(), 60u);
  EXPECT_EQ(axText(*found.back(), "AXTitle"), "59");
  EXPECT_EQ(chain[59]->reads("AXChildren"), 1);
  EXPECT_EQ(chain[60]->totalReads(), 0);
}

TEST(CollectElements, NodeBudgetCountsEveryVisit) {
  // 6000 plain nodes come before the only button in pre-order.
  auto window = FakeElement::make("AXWindow");
  for (int i = 0; i < 5999; ++i) window->add(FakeElement::make("AXGroup"));
  auto late = button("late");
  window->add(late);
  EXPECT_TRUE(collectElements(window).empty());
  EXPECT_EQ(late->totalReads(), 0);
  // One node fewer, and the button is the 6000th visit.
  auto shorter = FakeElement::make("AXWindow");
  for (int i = 0; i < 5998; ++i) shorter->add(FakeElement::make("AXGroup"));
  shorter->add(button("last"));
  EXPECT_EQ(titles(collectElements(shorter)), (std::vector<std::string>{"last"}));
}

// A tree that leads back into itself, or lists an element twice, costs one
// visit of each element: no element is listed or read twice.
TEST(CollectElements, EachElementIsVisitedOnce) {
  auto window = FakeElement::make("AXWindow");
  auto loop = button("loop");
  auto shared = button("shared");
  auto group = FakeElement::make("AXGroup");
  loop->children({loop, window, shared});
  group->children({shared, loop, group});
  window->add(loop)->add(group)->add(shared);
  auto found = collectElements(window);
  EXPECT_EQ(titles(found), (std::vector<std::string>{"loop", "shared"}));
  for (const auto& e : {window, loop, shared, group}) {
    EXPECT_EQ(e->reads("AXChildren"), 1);
    EXPECT_EQ(e->reads("AXRole"), 1);
  }
}

// Static texts are listed where they show a text of their own: what a dialog
// asks, a display's reading; not a blank one, and not the text inside a
// listed element (a button's or a row's own label).
TEST(CollectElements, StaticTextsThatShowATextOfTheirOwn) {
  auto text = [](const char* title, const char* value) {
    auto e = FakeElement::make("AXStaticText")->frame({0, 0, 40, 20});
    if (title) e->set("AXTitle", title);
    if (value) e->set("AXValue", value);
    return e;
  };
  auto window =
      FakeElement::make("AXWindow")
          ->add(FakeElement::make("AXGroup")->add(text("Delete the file?", "Delete the file?")))
          ->add(text(nullptr, "42"))
          ->add(text(" ", "\n"))
          ->add(text("tiny", nullptr)->frame({0, 0, 1, 20}))
          ->add(FakeElement::make("AXRow")->frame({0, 20, 100, 20})->set("AXTitle", "row")
                    ->add(FakeElement::make("AXGroup")->add(text("Home", nullptr))))
          ->add(button("No")->add(text("No", nullptr)))
          ->add(FakeElement::make("AXGroup")->add(text("after", nullptr)));
  std::vector<std::string> listed;
  for (const auto& e : collectElements(window)) {
    listed.push_back(axText(*e, "AXTitle").value_or(axText(*e, "AXValue").value_or("?")));
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"Delete the file?", "42", "row", "No", "after"}));
}

TEST(Describe, RoleLabelValueAndEnabled) {
  struct Case {
    const char* name;
    FakeElement::Ref element;
    const char* expected;
  } cases[] = {
      {"plain button", button("OK"), R"({"label":"OK","role":"Button"})"},
      {"blank title falls back to description",
       FakeElement::make("AXButton")->set("AXTitle", "  ")->set("AXDescription", "Close")
           ->set("AXHelp", "Closes"),
       R"({"label":"Close","role":"Button"})"},
      {"help last", FakeElement::make("AXLink")->set("AXHelp", " More "),
       R"({"label":"More","role":"Link"})"},
      {"no label", FakeElement::make("AXOutlineRow"), R"({"role":"OutlineRow"})"},
      {"role without prefix", FakeElement::make("button"), R"({"role":"button"})"},
      {"only the first AX goes", FakeElement::make("AXAXThing"), R"({"role":"AXThing"})"},
      {"unreadable role keeps label", FakeElement::make()->set("AXTitle", "t"),
       R"({"label":"t","role":""})"},
      {"text value", FakeElement::make("AXTextField")->set("AXValue", "typed"),
       R"({"role":"TextField","value":"typed"})"},
      {"a check box's state", FakeElement::make("AXCheckBox")->set("AXValue", std::int64_t{1}),
       R"({"checked":true,"role":"CheckBox"})"},
      {"off", FakeElement::make("AXCheckBox")->set("AXTitle", "Bold")->set("AXValue", platform::accessibility::Value(std::int64_t{0})),
       R"({"checked":false,"label":"Bold","role":"CheckBox"})"},
      {"mixed", FakeElement::make("AXCheckBox")->set("AXValue", std::int64_t{2}),
       R"({"checked":"mixed","role":"CheckBox"})"},
      {"a radio button's", FakeElement::make("AXRadioButton")->set("AXValue", std::int64_t{1}),
       R"({"checked":true,"role":"RadioButton"})"},
      {"no state read", FakeElement::make("AXCheckBox"), R"({"role":"CheckBox"})"},
      {"other numbers are no state", FakeElement::make("AXSlider")->set("AXValue", std::int64_t{1}),
       R"({"role":"Slider"})"},
      {"a static text's value that is its title once",
       FakeElement::make("AXStaticText")->set("AXTitle", "Delete the file?")->set("AXValue", "Delete the file?"),
       R"({"label":"Delete the file?","role":"StaticText"})"},
      {"and otherwise both", FakeElement::make("AXStaticText")->set("AXTitle", "0")->set("AXValue", "12"),
       R"({"label":"0","role":"StaticText","value":"12"})"},
      {"password never has a value",
       FakeElement::make("AXSecureTextField")->set("AXValue", "secret"),
       R"({"role":"SecureTextField"})"},
      {"disabled", button("Go")->set("AXEnabled", false),
       R"({"enabled":false,"label":"Go","role":"Button"})"},
      {"enabled", button("Go")->set("AXEnabled", true), R"({"label":"Go","role":"Button"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(*c.element), Json::parse(c.expected)) << c.name;
  }
  auto titled = button("Title")->set("AXDescription", "d");
  describe(*titled);
  EXPECT_EQ(titled->reads("AXDescription"), 0);
  auto longValue = FakeElement::make("AXTextField")->set("AXValue", std::string(100, 'v'));
  EXPECT_EQ(describe(*longValue)["value"], std::string(80, 'v') + "\u2026");
}

}  // namespace
}  // namespace velmiro::computer
