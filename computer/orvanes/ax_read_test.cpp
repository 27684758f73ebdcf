#include "computer/orvanes/ax_read.h"

#include <gtest/gtest.h>

#include "base/unicode.h"

#include "computer/orvanes/testing/fake_platform.h"

namespace velmiro::computer {
namespace {

using namespace testing::vocabulary;

TEST(Clip, TrimsAndCutsByUserPerceivedCharacters) {
  const std::string e = "e\xcc\x81";                           // e + combining acute
  const std::string family = "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";  // woman ZWJ girl
  struct Case {
    const char* name;
    std::optional<std::string> in;
    std::size_t limit;
    std::optional<std::string> out;
  } cases[] = {
      {"absent", std::nullopt, 80, std::nullopt},
      {"empty", "", 80, std::nullopt},
      {"blank", " \t\r\n \u2028\u00a0", 80, std::nullopt},
      {"trimmed", "  word \n", 80, "word"},
      {"exactly the limit", std::string(80, 'x'), 80, std::string(80, 'x')},
      {"one over", std::string(81, 'x'), 80, std::string(80, 'x') + "\u2026"},
      {"title limit kept", std::string(120, 't'), 120, std::string(120, 't')},
      {"title limit cut", std::string(121, 't'), 120, std::string(120, 't') + "\u2026"},
      {"combining marks count once", [&] { std::string s; for (int i = 0; i < 80; ++i) s += e; return s; }(), 80,
       [&] { std::string s; for (int i = 0; i < 80; ++i) s += e; return s; }()},
      {"cut never splits a cluster", std::string(79, 'a') + family + family, 80,
       std::string(79, 'a') + family + "\u2026"},
      {"space before the cut stays", std::string(79, 'a') + " b", 80, std::string(79, 'a') + " \u2026"},
      {"ill-formed bytes become U+FFFD", std::string("a\xff"), 80, "a\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(clip(c.in, c.limit), c.out) << c.name;
}

// A title's control characters and the characters that reorder text reach
// the agent escaped, after the title's ends are trimmed.
TEST(Clip, TitlesShowControlAndReorderingCharactersEscaped) {
  struct Case {
    const char* name;
    std::optional<std::string> in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"plain", "Inbox - Mail", "Inbox - Mail"},
      {"right-to-left override", "invoice\u202Etxt.exe", "invoice\\u{202E}txt.exe"},
      {"isolates and marks", "a\u2066b\u2069\u200Fc\u061C", "a\\u{2066}b\\u{2069}\\u{200F}c\\u{061C}"},
      {"controls inside", "one\ttwo\x1b[2Jthree\x7f", "one\\u{0009}two\\u{001B}[2Jthree\\u{007F}"},
      {"a C1 control", "x\u0085y", "x\\u{0085}y"},
      {"line breaks at the ends are trimmed", "\n  Title \r\n", "Title"},
      {"only controls", "\x01", "\\u{0001}"},
      {"none", std::nullopt, std::nullopt},
      {"an ill-formed byte", std::string("a\xff\x1b"), "a\uFFFD\\u{001B}"},
  };
  for (const auto& c : cases) EXPECT_EQ(clipTitleShown(c.in), c.out) << c.name;
  // Clipped after escaping: 80 characters and the ellipsis.
  std::string many;
  for (int i = 0; i < 30; ++i) many += "\u202E";
  auto clipped = clipTitleShown(many);
  ASSERT_TRUE(clipped);
  EXPECT_EQ(graphemeCount(*clipped), 81u);
  EXPECT_TRUE(clipped->starts_with("\\u{202E}\\u{202E}"));
}

TEST(AxRead, TypedReadsTreatOtherKindsAsAbsent) {
  auto field = FakeElement::make("AXTextField")
                   ->set("AXValue", "hello")
                   ->set("AXEnabled", true)
                   ->set("AXMenuItemCmdModifiers", std::int64_t{4})
                   ->set("AXEmpty", platform::accessibility::Value{})
                   ->failing("AXTitle", AxError::cannotComplete);
  auto box = FakeElement::make("AXCheckBox")->set("AXValue", std::int64_t{1});
  EXPECT_EQ(axText(*field, "AXValue"), "hello");
  EXPECT_EQ(axText(*box, "AXValue"), std::nullopt);
  EXPECT_EQ(axNumber(*box, "AXValue"), 1);
  EXPECT_EQ(axBool(*field, "AXEnabled"), true);
  EXPECT_EQ(axBool(*field, "AXValue"), std::nullopt);
  EXPECT_EQ(axNumber(*field, "AXMenuItemCmdModifiers"), 4);
  EXPECT_EQ(axText(*field, "AXEmpty"), std::nullopt);
  EXPECT_EQ(axText(*field, "AXTitle"), std::nullopt);
  EXPECT_EQ(axElement(*field, "AXValue"), nullptr);
  EXPECT_TRUE(axWindows(*field).empty());
  EXPECT_TRUE(axActions(*box).empty());
  box->actions({"AXPress", "AXShowMenu"});
  EXPECT_EQ(axActions(*box), (std::vector<std::string>{"AXPress", "AXShowMenu"}));
}

TEST(AxRead, FrameNeedsPositionThenSize) {
  auto full = FakeElement::make("AXButton")->frame({1, 2, 30, 40});
  EXPECT_EQ(axFrame(*full), (Rect{1, 2, 30, 40}));
  auto noSize = FakeElement::make("AXButton")->set("AXPosition", GeometryValue(Point{1, 2}));
  EXPECT_EQ(axFrame(*noSize), std::nullopt);
  auto noPosition = FakeElement::make("AXButton")->set("AXSize", GeometryValue(Size{3, 4}));
  EXPECT_EQ(axFrame(*noPosition), std::nullopt);
  EXPECT_EQ(noPosition->reads("AXSize"), 0);
  auto swapped = FakeElement::make("AXButton")
                     ->set("AXPosition", GeometryValue(Size{1, 2}))
                     ->set("AXSize", GeometryValue(Size{3, 4}));
  EXPECT_EQ(axFrame(*swapped), std::nullopt);
}

TEST(AxRead, WindowNumberGetterIsLookedUpOnce) {
  auto window = FakeElement::make("AXWindow");
  FakeAccessibility missing;
  EXPECT_EQ(axWindowID(missing, *window), std::nullopt);
  EXPECT_EQ(axWindowID(missing, *window), std::nullopt);
  EXPECT_EQ(missing.getterLookups, 1);

  FakeAccessibility present;
  std::uint32_t next = 0;
  present.getter = [&next](platform::accessibility::Element&, std::uint32_t* number) {
    *number = next;
    return AxError::success;
  };
  EXPECT_EQ(axWindowID(present, *window), std::nullopt);  // success with 0
  next = 42;
  EXPECT_EQ(axWindowID(present, *window), 42u);
  present.getter = [](platform::accessibility::Element&, std::uint32_t* number) {
    *number = 9;
    return AxError::failure;
  };
  EXPECT_EQ(axWindowID(present, *window), 42u);  // the first lookup holds
}

TEST(AxRead, SheetsAreFoundThreeLevelsDownAlongSheetsOnly) {
  auto fourth = FakeElement::make("AXSheet");
  auto third = FakeElement::make("AXSheet")->add(fourth);
  auto second = FakeElement::make("AXSheet")->add(third);
  auto first = FakeElement::make("AXSheet")->add(second);
  auto inGroup = FakeElement::make("AXSheet");
  auto group = FakeElement::make("AXGroup")->add(inGroup);
  auto other = FakeElement::make("AXSheet");
  auto window = FakeElement::make("AXWindow")->add(first)->add(group)->add(other)
                    ->add(FakeElement::make());
  auto sheets = axSheets(*window);
  ASSERT_EQ(sheets.size(), 4u);
  EXPECT_EQ(sheets[0], first);
  EXPECT_EQ(sheets[1], other);
  EXPECT_EQ(sheets[2], second);
  EXPECT_EQ(sheets[3], third);
  EXPECT_EQ(group->reads("AXChildren"), 0);
  EXPECT_TRUE(axSheets(*window, 3).empty());
  EXPECT_EQ(window->reads("AXChildren"), 1);
}

TEST(AxRead, SameFrameToleratesLessThanTwoPoints) {
  Rect base{10, 10, 100, 50};
  EXPECT_TRUE(sameFrame(base, {11.99, 10, 100, 50}));
  EXPECT_FALSE(sameFrame(base, {12, 10, 100, 50}));
  EXPECT_FALSE(sameFrame(base, {10, 10, 100, 52}));
  EXPECT_TRUE(sameFrame(base, {110, 60, -100, -50}));
  EXPECT_TRUE(sameFrame({110, 60, -100, -50}, base));
  EXPECT_FALSE(sameFrame(base, {NAN, 10, 100, 50}));
}

TEST(AxRead, RoleSets) {
  EXPECT_EQ(actionableRoles().size(), 21u);
  EXPECT_TRUE(actionableRoles().count("AXSecureTextField"));
  EXPECT_FALSE(actionableRoles().count("AXGroup"));
  EXPECT_EQ(textRoles(), (std::set<std::string>{"AXTextField", "AXTextArea", "AXSearchField",
                                                "AXComboBox"}));
}

TEST(AxRead, EnablingTheTreeIgnoresRefusal) {
  auto refusing = FakeElement::make("AXApplication");
  enableAccessibilityTree(*refusing);
  auto accepting = FakeElement::make("AXApplication");
  accepting->settable = {"AXManualAccessibility"};
  enableAccessibilityTree(*accepting);
  EXPECT_EQ(accepting->written("AXManualAccessibility"), platform::accessibility::Value(true));
}

}  // namespace
}  // namespace velmiro::computer
