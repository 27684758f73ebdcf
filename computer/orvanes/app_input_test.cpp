// The input checks, targeting and the accessibility ways of click, set_text and
// scroll, over fake platforms.
#include <gtest/gtest.h>
#include <unistd.h>

#include "computer/orvanes/testing/input_fixture.h"

namespace velmiro::computer {
namespace {

using namespace testing::vocabulary;
using testing::codeOf;
using testing::InputFixture;

// Over a platform that posts no events, with no focused window.
struct Fixture : InputFixture {
  Ref button = make("AXButton");
  Ref label = make("AXStaticText");
  Ref field = make("AXTextField");
  Ref password = make("AXSecureTextField");
  Ref area = make("AXScrollArea");
  Ref bar = make("AXScrollBar");
  Ref row = make("AXRow");
  Ref cellField = make("AXTextField");

  Fixture() : InputFixture(false, false) {
    button->frame({120, 80, 80, 24})->actions({"AXPress"})->add(label);
    label->frame({130, 84, 40, 16})->set("AXParent", Value(platform::accessibility::ElementRef(button)));
    field->frame({120, 120, 200, 24})->set("AXValue", "abc");
    field->settable = {"AXFocused", "AXValue", "AXSelectedTextRange"};
    password->frame({120, 160, 200, 24});
    password->settable = {"AXFocused", "AXValue"};
    bar->set("AXValue", 0.5)->frame({880, 200, 16, 400});
    bar->settable = {"AXValue"};
    area->frame({120, 200, 776, 400})->set("AXVerticalScrollBar", Value(platform::accessibility::ElementRef(bar)));
    row->frame({120, 620, 400, 20})->set("AXSelected", false)->add(cellField);
    row->settable = {"AXSelected"};
    cellField->frame({130, 620, 100, 20})->set("AXParent", Value(platform::accessibility::ElementRef(row)));
    cellField->settable = {"AXFocused"};
    window->add(button)->add(field)->add(password)->add(area)->add(row);
  }
};

TEST(AppInput, ChecksTheEchoBeforeAnything) {
  Fixture f;
  Json good = f.expected();
  auto with = [&](const char* key, Json value) {
    Json e = good;
    if (value.is_null()) {
      e.erase(key);
    } else {
      e[key] = value;
    }
    return e;
  };
  Json noHeight = good;
  noHeight["bounds"].erase("height");
  Json textBounds = good;
  textBounds["bounds"]["x"] = "100";
  Json moved = good;
  moved["bounds"]["x"] = 102.0;
  Json nearly = good;
  nearly["bounds"]["x"] = 101.9;
  struct Case {
    const char* name;
    Json expected;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"not an object", Json("app"), "stale_observation"},
      {"pid as a string", with("pid", "40"), "stale_observation"},
      {"no window id", with("window_id", nullptr), "stale_observation"},
      {"width 0", with("width", 0), "stale_observation"},
      {"negative height", with("height", -1), "stale_observation"},
      {"bounds holding a string", textBounds, "stale_observation"},
      {"bounds without height", noHeight, "desktop_changed"},
      {"moved by 2 points", moved, "desktop_changed"},
      {"moved by 1.9 points", nearly, "invalid_arguments"},
  };
  for (const auto& c : cases) {
    Json r = f.run({{"operation", "launch"}, {"expected", c.expected}});
    EXPECT_EQ(codeOf(r), c.code) << c.name;
  }
  Json missing = f.run(Json{{"operation", "click"}, {"expected", nullptr}});
  EXPECT_EQ(missing["error"], "Observe the app again before input.");
  EXPECT_EQ(f.run({{"operation", "launch"}, {"expected", moved}})["error"],
            "The window moved or resized. Observe the app again.");
  EXPECT_EQ(f.run({{"operation", "launch"}})["error"], "Unsupported app operation.");

  f.accessibility.apps.clear();
  f.session.accessibility = false;
  EXPECT_EQ(codeOf(f.run({{"operation", "click"}})), "accessibility_denied");
  f.session.session = SessionInfo{false, static_cast<std::uint32_t>(getuid())};
  EXPECT_EQ(codeOf(f.run({{"operation", "click"}})), "session_unavailable");
}

TEST(AppInput, SecureInputStopsKeyboardOperationsOnlyWhenTheTargetIsFrontmost) {
  Fixture f;
  f.input.secure = true;
  int field = f.indexOf(f.field);
  Json setText{{"operation", "set_text"}, {"element", field}, {"text", "x"}};
  EXPECT_EQ(codeOf(f.run(setText)), "none");
  EXPECT_EQ(f.input.secureQueries, 0);  // another app is frontmost: no probe at all
  f.workspace.frontmost = InputFixture::kPid;
  Json refused = f.run(setText);
  EXPECT_EQ(codeOf(refused), "secure_input");
  EXPECT_EQ(refused["error"], "Secure input is active. The person must complete that interaction.");
  EXPECT_EQ(codeOf(f.run({{"operation", "click"}, {"element", f.indexOf(f.button)}})), "none");
  // A password field focused in the frontmost target counts as secure input too,
  // whatever field the text is meant for.
  f.input.secure = false;
  f.app->set("AXFocusedUIElement", Value(platform::accessibility::ElementRef(f.password)));
  EXPECT_EQ(f.run(setText)["error"], "Secure input is active. The person must complete that interaction.");
  f.workspace.frontmost = std::nullopt;
  EXPECT_EQ(codeOf(f.run(setText)), "none");
}

TEST(AppInput, ElementIdentityMustStillAgree) {
  Fixture f;
  int button = f.indexOf(f.button);
  auto clickWith = [&](Json expected, Json index) {
    return f.run({{"operation", "click"}, {"element", index}, {"expected", expected}});
  };
  Json e = f.expected();
  int count = static_cast<int>(e["element_identities"].size());
  // An index no observation can list is wrong rather than stale; one past
  // the list may have been there.
  for (Json wrong : {Json(-1), Json(std::numeric_limits<std::int64_t>::min()), Json(150),
                     Json(std::uint64_t{1} << 63), Json(std::numeric_limits<std::uint64_t>::max())}) {
    Json r = clickWith(e, wrong);
    EXPECT_EQ(codeOf(r), "invalid_arguments") << wrong;
    EXPECT_EQ(r["error"], "No element has that index. Use an index from the app's observation, from 0 to 149.");
    EXPECT_EQ(codeOf(f.run({{"operation", "set_text"}, {"element", wrong}, {"text", "x"}, {"expected", e}})),
              "invalid_arguments")
        << wrong;
  }
  EXPECT_EQ(codeOf(clickWith(e, count)), "stale_observation");
  Json noIdentities = e;
  noIdentities.erase("element_identities");
  EXPECT_EQ(clickWith(noIdentities, button)["error"],
            "That element changed. Observe the app again and use the new index.");
  Json otherRole = e;
  otherRole["element_identities"][button]["role"] = "AXLink";
  EXPECT_EQ(codeOf(clickWith(otherRole, button)), "stale_observation");
  Json moved = e;
  moved["element_identities"][button]["frame"]["x"] = 123.0;
  EXPECT_EQ(codeOf(clickWith(moved, button)), "stale_observation");
  Json nearly = e;
  nearly["element_identities"][button]["frame"]["x"] = 122.9;
  nearly["element_identities"][button]["frame"]["width"] = 10;
  EXPECT_EQ(codeOf(clickWith(nearly, button)), "none");
  // "click_count" is tested before the target.
  Json three = f.run({{"operation", "click"}, {"element", -1}, {"click_count", 3}});
  EXPECT_EQ(three["error"], "Use one or two clicks.");
}

TEST(AppInput, ClickWaysAndResult) {
  Fixture f;
  Json pressed = f.run({{"operation", "click"}, {"element", f.indexOf(f.button)}});
  EXPECT_EQ(pressed["method"], "accessibility");
  EXPECT_EQ(pressed["pointer"], (Json{{"x", 160.0}, {"y", 92.0}}));
  EXPECT_EQ(pressed["dispatched"], true);
  EXPECT_EQ(pressed["delivery_verified"], false);
  EXPECT_EQ(pressed["source_pid"], getpid());
  EXPECT_EQ(pressed["message"], "Sent to that app only. Observe the app again to verify the result.");
  EXPECT_EQ(f.button->performed(), std::vector<std::string>{"AXPress"});

  // By point: the label's hit goes to the nearest pressable ancestor; the image
  // is twice the window's size.
  Point hit;
  f.window->hitTest = [&](Point p) {
    hit = p;
    return f.label;
  };
  Json byPoint = f.run({{"operation", "click"}, {"point", {80, 70}}});
  EXPECT_EQ(byPoint["method"], "accessibility");
  EXPECT_EQ(hit, (Point{140, 85}));
  EXPECT_EQ(f.button->performed().size(), 2u);

  // A text field in a row not selected selects the row; once selected, the field
  // is focused.
  f.window->hitTest = [&](Point) { return f.cellField; };
  EXPECT_EQ(f.run({{"operation", "click"}, {"point", {80, 999}}})["method"], "accessibility_select");
  EXPECT_EQ(f.run({{"operation", "click"}, {"point", {80, 999}}})["method"], "accessibility_focus");

  // Points outside the image, or not two finite numbers.
  for (Json point : {Json{1600, 0}, Json{10, 20, 30}, Json{"10", "20"}, Json{-1, 0}}) {
    EXPECT_EQ(f.run({{"operation", "click"}, {"point", point}})["error"],
              "Use coordinates inside the observed window image.")
        << point;
  }
  EXPECT_EQ(codeOf(f.run({{"operation", "click"}})), "invalid_arguments");

  // What must go as events is refused before anything is sent: a double click,
  // a right click without a menu action, a click that hits nothing. A request
  // that used an element index is never told to use one.
  int button = f.indexOf(f.button);
  struct Case {
    Json request;
    const char* refused;
  } cases[] = {
      {{{"operation", "click"}, {"element", button}, {"click_count", 2}},
       "That app ignores clicks sent from outside while in the background, and a double click is sent only as "
       "clicks, so nothing was sent. Use a single click by element index, set_text, type or menu."},
      {{{"operation", "click"}, {"element", button}, {"button", "right"}},
       "That app ignores clicks sent from outside while in the background, and that element offers no menu to "
       "open, so nothing was sent. Use menu, set_text, type or press_key."},
      {{{"operation", "click"}, {"point", {10, 10}}, {"button", "right"}},
       "That app ignores clicks and keys sent from outside while in the background, so nothing was sent. "
       "Use an element index, set_text, type or menu."},
  };
  for (const auto& c : cases) {
    Json answer = f.run(c.request);
    EXPECT_EQ(answer["error_type"], "native_control_failed") << c.request;
    EXPECT_EQ(answer["error"], c.refused) << c.request;
  }
  f.window->hitTest = nullptr;
  EXPECT_EQ(codeOf(f.run({{"operation", "click"}, {"point", {10, 10}}})), "native_control_failed");
  EXPECT_EQ(f.button->performed().size(), 2u);
}

// A click by point looks at the element hit and 5 ancestors for one it can
// press; a scroll at the element and 11 ancestors for a scroll area.
TEST(AppInput, TheAncestorSearchesStopAtSixAndTwelveElements) {
  struct Case {
    const char* what;
    int ancestor;  // 0 is the element hit
    const char* code;
  };
  // The element hit, with `levels` ancestors above it inside the window; the
  // one `at` levels up made what the search looks for.
  auto chain = [](Fixture& f, int levels, int at, const std::function<void(const InputFixture::Ref&)>& make) {
    auto leaf = InputFixture::make("AXStaticText")->frame({300, 300, 20, 20});
    auto below = leaf;
    for (int level = 1; level <= levels; ++level) {
      auto parent = InputFixture::make("AXGroup")->frame({300, 300, 20, 20});
      below->set("AXParent", InputFixture::ref(parent));
      if (level == at) make(parent);
      below = parent;
    }
    if (at == 0) make(leaf);
    f.window->hitTest = [leaf](Point) { return leaf; };
    return leaf;
  };
  const Case presses[] = {{"the element itself", 0, "none"}, {"the fifth ancestor", 5, "none"},
                          {"the sixth ancestor", 6, "native_control_failed"}};
  for (const auto& c : presses) {
    Fixture f;
    InputFixture::Ref pressed;
    chain(f, 8, c.ancestor, [&](const InputFixture::Ref& e) {
      e->actions({"AXPress"});
      pressed = e;
    });
    EXPECT_EQ(codeOf(f.run({{"operation", "click"}, {"point", {400, 500}}})), c.code) << c.what;
    EXPECT_EQ(pressed->performed().size(), std::string(c.code) == "none" ? 1u : 0u) << c.what;
  }
  const Case scrolls[] = {{"the element itself", 0, "none"}, {"the eleventh ancestor", 11, "none"},
                          {"the twelfth ancestor", 12, "native_control_failed"}};
  for (const auto& c : scrolls) {
    Fixture f;
    chain(f, 14, c.ancestor, [&](const InputFixture::Ref& e) {
      e->set("AXRole", "AXScrollArea")->set("AXVerticalScrollBar", InputFixture::ref(f.bar));
    });
    Json answer = f.run({{"operation", "scroll"}, {"point", {400, 500}}, {"dx", 0}, {"dy", 100}});
    EXPECT_EQ(codeOf(answer), c.code) << c.what;
    EXPECT_EQ(f.bar->written("AXValue").has_value(), std::string(c.code) == "none") << c.what;
  }
}

TEST(AppInput, ClickByPointOnATextFieldPlacesTheCaret) {
  Fixture f;
  f.window->hitTest = [&](Point) { return f.field; };
  // Characters 10 points wide from x 120; the click lands at x 126, the right half of "a".
  f.field->parameterized = [](const std::string& name, const Value& p) -> platform::accessibility::AxResult<Value> {
    if (name == "AXRangeForPosition") return {AxError::success, Value(GeometryValue(TextRange{0, 1}))};
    if (name == "AXStringForRange") return {AxError::success, Value(std::string("a"))};
    if (name == "AXBoundsForRange") {
      (void)p;
      return {AxError::success, Value(GeometryValue(Rect{120, 120, 10, 24}))};
    }
    return {AxError::parameterizedAttributeUnsupported, {}};
  };
  Json answer = f.run({{"operation", "click"}, {"point", {52, 140}}});
  EXPECT_EQ(answer["method"], "accessibility_focus");
  auto caret = f.field->written("AXSelectedTextRange");
  ASSERT_TRUE(caret);
  EXPECT_EQ(std::get<TextRange>(std::get<GeometryValue>(*caret)), (TextRange{1, 0}));
}

TEST(AppInput, SetText) {
  Fixture f;
  int field = f.indexOf(f.field);
  Json ok = f.run({{"operation", "set_text"}, {"element", field}, {"text", std::string(4096, 'x')}});
  EXPECT_EQ(ok["method"], "accessibility");
  EXPECT_FALSE(ok.contains("pointer"));
  EXPECT_EQ(std::get<std::string>(*f.field->written("AXValue")), std::string(4096, 'x'));
  // An emoji counts as two units.
  std::string over = std::string(4095, 'x') + "\xF0\x9F\x98\x80";
  for (Json r : {Json{{"operation", "set_text"}, {"element", field}, {"text", over}},
                 Json{{"operation", "set_text"}, {"text", "x"}},
                 Json{{"operation", "set_text"}, {"element", field}, {"text", 5}}}) {
    EXPECT_EQ(f.run(r)["error"], "Supply an element index and at most 4096 characters.");
  }
  Json secret = f.run({{"operation", "set_text"}, {"element", f.indexOf(f.password)}, {"text", "x"}});
  EXPECT_EQ(secret["error_type"], "secure_input");
  EXPECT_EQ(secret["error"], "That is a password field. The person must fill it.");
  EXPECT_FALSE(f.password->written("AXFocused"));
  EXPECT_FALSE(f.password->written("AXValue"));
  Json button = f.run({{"operation", "set_text"}, {"element", f.indexOf(f.button)}, {"text", "x"}});
  EXPECT_EQ(button["error_type"], "not_editable");
  EXPECT_EQ(button["error"], "That element does not accept text. Click it, then use type.");
}

// What the field reads after the write says whether the text went in: an app
// may answer the write and keep the field as it was (Firefox), or take only
// part of it (a field for digits).
TEST(AppInput, SetTextReadsTheFieldBack) {
  struct Case {
    const char* name;
    std::function<std::optional<std::string>(const std::string&)> app;  // what the field then holds
    const char* code;
    bool verified;
    const char* message;
  };
  const char* verified = "Done in that app only: it reads back as sent.";
  const char* sent = "Sent to that app only. Observe the app again to verify the result.";
  const std::vector<Case> cases = {
      {"takes it", [](const std::string& text) { return text; }, "none", true, verified},
      {"answers and keeps the old text", [](const std::string&) { return "abc"; }, "not_editable", false,
       "That app answered the write but the field still reads as before, so the text did not go in. "
       "Click the field, then use type."},
      {"keeps the digits", [](const std::string&) { return "12"; }, "none", false,
       "Sent to that app only, and the field now reads differently from the text sent. Observe the app again to "
       "see what it holds."},
      {"cannot be read back", [](const std::string&) { return std::nullopt; }, "none", false, sent},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.field->onWrite = [&](const std::string& attribute, const Value& value) {
      if (attribute != "AXValue") return;
      auto now = c.app(std::get<std::string>(value));
      if (now) {
        f.field->set("AXValue", Value(*now));
      } else {
        f.field->failing("AXValue", AxError::cannotComplete);
      }
    };
    Json answer = f.run({{"operation", "set_text"}, {"element", f.indexOf(f.field)}, {"text", "a1b2"}});
    EXPECT_EQ(codeOf(answer), c.code) << c.name << answer;
    if (codeOf(answer) == "none") {
      EXPECT_EQ(answer["method"], "accessibility") << c.name;
      EXPECT_EQ(answer["delivery_verified"], c.verified) << c.name;
      EXPECT_EQ(answer["message"], c.message) << c.name;
    } else {
      EXPECT_EQ(answer["error"], c.message) << c.name;
    }
  }
}

TEST(AppInput, ScrollMovesTheScrollBarByAQuarterPerAreaHeight) {
  Fixture f;
  f.window->hitTest = [&](Point) { return f.area; };
  Json answer = f.run({{"operation", "scroll"}, {"point", {400, 600}}, {"dx", 0}, {"dy", 100}});
  EXPECT_EQ(answer["method"], "accessibility");
  EXPECT_EQ(answer["pointer"], (Json{{"x", 300.0}, {"y", 350.0}}));
  EXPECT_DOUBLE_EQ(std::get<double>(*f.bar->written("AXValue")), 0.4375);
  f.run({{"operation", "scroll"}, {"point", {400, 600}}, {"dx", 0}, {"dy", -2000}});
  EXPECT_DOUBLE_EQ(std::get<double>(*f.bar->written("AXValue")), 1.0);

  const char* deltas = "Scroll deltas must be between -2000 and 2000 pixels.";
  for (Json r : {Json{{"dx", 2001}, {"dy", 0}}, Json{{"dx", 0}, {"dy", 1.5}}, Json{{"dx", 0}}}) {
    r["operation"] = "scroll";
    r["point"] = {400, 600};
    EXPECT_EQ(f.run(r)["error"], deltas) << r;
  }
  EXPECT_EQ(codeOf(f.run({{"operation", "scroll"}, {"point", {400, 600}}, {"dx", 0}, {"dy", 2.0}})), "none");
  // The point is read before the deltas.
  EXPECT_EQ(f.run({{"operation", "scroll"}, {"point", {1600, 0}}, {"dx", 5000}, {"dy", 0}})["error"],
            "Use coordinates inside the observed window image.");
  // A horizontal delta needs the wheel: refused, nothing sent.
  Json wheel = f.run({{"operation", "scroll"}, {"point", {400, 600}}, {"dx", -2000}, {"dy", 0}});
  EXPECT_EQ(wheel["error_type"], "native_control_failed");
}

}  // namespace
}  // namespace velmiro::computer
