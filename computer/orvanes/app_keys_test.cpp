// Typing, key combinations, and the clicks and wheel turns that go as events,
// over fake platforms that record what was posted.
#include <gtest/gtest.h>

#include <map>

#include "computer/orvanes/testing/fake_input_memory.h"
#include "computer/orvanes/testing/input_fixture.h"
#include "computer/orvanes/testing/refusals.h"
#include "platform/input/testing/fake_activation.h"

namespace velmiro::computer {
namespace {

using namespace testing::vocabulary;
using testing::codeOf;
using testing::InputFixture;

const Toolkit kGtk4{"GTK", "4.8.3"};
const Toolkit kGtk3{"gtk", "3.24.38"};
const Toolkit kQt{"Qt", "5.15.8"};
using testing::kKeysRefused;
using testing::kNeedsActivation;
using testing::kPointerRefused;
using testing::kReceiverUnknown;

// The log as one line, pauses included.
std::string trace(const std::vector<std::string>& log) {
  std::string out;
  for (const auto& line : log) out += (out.empty() ? "" : " | ") + line;
  return out;
}

// The number of characters typed between pauses: the chunks.
std::vector<int> chunks(const std::vector<std::string>& log) {
  std::vector<int> out;
  int n = 0;
  for (const auto& line : log) {
    if (line.rfind("type ", 0) == 0) {
      ++n;
    } else if (n > 0) {
      out.push_back(n);
      n = 0;
    }
  }
  return out;
}

struct Search {
  std::string key;
  std::uint16_t code = 0;
  std::set<std::string> modifiers;
  double budget = 0;
  int calls = 0;
};
std::function<void(input::InputRun&)> answering(Search& search, std::optional<std::vector<MenuShortcut>> found);
MenuShortcut item(std::vector<std::string> path, bool enabled, bool system = false);

struct KeysFixture : InputFixture {
  Ref field = add(make("AXTextField"));
  Ref button = add(make("AXButton"));

  KeysFixture() {
    field->frame({120, 120, 200, 24})->set("AXValue", "abc");
    button->frame({120, 80, 80, 24});
  }

  void focus(const Ref& e) { app->set("AXFocusedUIElement", ref(e)); }

  Json type(const std::string& text) { return run({{"operation", "type"}, {"text", text}}); }
  Json press(Json keys) { return run({{"operation", "press_key"}, {"keys", std::move(keys)}}); }
};

TEST(TypeText, GoesIntoTheFocusedElementsSelectionWhereItCan) {
  KeysFixture f;
  f.focus(f.field);
  f.field->settable = {"AXSelectedText"};
  Json typed = f.type("two\nlines");
  EXPECT_EQ(typed["method"], "accessibility");
  EXPECT_FALSE(typed.contains("pointer"));
  EXPECT_EQ(std::get<std::string>(*f.field->written("AXSelectedText")), "two\nlines");
  EXPECT_TRUE(f.poster.log.empty());

  // Refused there: the same text goes as key events.
  f.field->settable = {};
  EXPECT_EQ(f.type("ok")["method"], "event");
  EXPECT_EQ(f.poster.posted(), (std::vector<std::string>{"type o", "type k"}));
}

// An insert that the app answers for and does not make (Firefox) leaves the
// element's length as it was: the text then goes as keys, which the answer
// does not call verified. An insert that shows is, and the answer names the
// element that took it: from reads made before the write, since right after
// it the app is busy with its new text and every read waits for that. After
// the write the field is asked only its length (the read back), and what it
// holds is not read for the answer at all.
TEST(TypeText, AnInsertThatLeavesTheLengthAsItWasGoesAsKeys) {
  KeysFixture f;
  f.focus(f.field);
  f.field->set("AXSelectedTextRange", Value(GeometryValue(TextRange{3, 0})))
      ->set("AXNumberOfCharacters", Value(std::int64_t{3}))
      ->set("AXTitle", "Replace");
  f.field->settable = {"AXSelectedText"};
  Json ignored = f.type("ok");
  EXPECT_EQ(ignored["method"], "event");
  EXPECT_EQ(ignored["delivery_verified"], false);
  EXPECT_EQ(ignored["message"],
            "Sent to that app only as input events, which it may ignore: that it took them is not verified. "
            "Observe the app again to see the result.");
  EXPECT_EQ(f.poster.posted(), (std::vector<std::string>{"type o", "type k"}));

  f.poster.log.clear();
  const std::vector<std::string> others = {"AXRole",    "AXTitle",  "AXDescription",      "AXHelp",
                                           "AXEnabled", "AXParent", "AXSelectedTextRange"};
  std::map<std::string, int> atWrite;
  int valueReads = f.field->reads("AXValue");
  f.field->onWrite = [&](const std::string& attribute, const Value&) {
    if (attribute != "AXSelectedText") return;
    for (const auto& name : others) atWrite[name] = f.field->reads(name);
    f.field->set("AXNumberOfCharacters", Value(std::int64_t{5}));
  };
  Json taken = f.type("ok");
  EXPECT_EQ(taken["method"], "accessibility");
  EXPECT_EQ(taken["delivery_verified"], true);
  EXPECT_EQ(taken["received_by"], (Json{{"role", "TextField"}, {"label", "Replace"}}));
  EXPECT_TRUE(f.poster.log.empty()) << trace(f.poster.log);
  ASSERT_EQ(atWrite.size(), others.size());
  for (const auto& name : others) EXPECT_EQ(f.field->reads(name), atWrite[name]) << name << " read after the insert";
  EXPECT_EQ(f.field->reads("AXValue"), valueReads);
}

TEST(TypeText, KeyEventsGoInChunksWithReturnAndTabAsKeys) {
  struct Case {
    std::string text;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"a\r\nb", "type a | pace 0.01 | RETURN down | pace 0.02 | RETURN up | pace 0.02 | type b | pace 0.01"},
      {"a\tb", "type a | pace 0.01 | TAB down | pace 0.02 | TAB up | pace 0.02 | type b | pace 0.01"},
      {"\r\r", "RETURN down | pace 0.02 | RETURN up | pace 0.02 | RETURN down | pace 0.02 | RETURN up | pace 0.02"},
      {"\xC3\xA9\xE2\x82\xAC", "type \xC3\xA9 | type \xE2\x82\xAC | pace 0.01"},
  };
  for (const auto& c : cases) {
    KeysFixture f;
    Json typed = f.type(c.text);
    EXPECT_EQ(typed["method"], "event") << c.text;
    EXPECT_EQ(trace(f.poster.log), c.log) << c.text;
  }
  KeysFixture f;
  f.type(std::string(45, 'x'));
  EXPECT_EQ(chunks(f.poster.log), (std::vector<int>{20, 20, 5}));
  // A character as the person sees it is never split between chunks (each
  // "type" line is one code point): an emoji (two units), a letter with its
  // combining accent (two), a flag (two code points, four units) and a person
  // at a computer (three code points joined, five units) after 19, 19, 17 and
  // 18 letters each start the next chunk.
  struct Split {
    std::string text;
    std::vector<int> chunks;
  };
  const Split splits[] = {
      {std::string(19, 'x') + "\xF0\x9F\x98\x80" + "y", {19, 2}},
      {std::string(19, 'x') + "e\xCC\x81", {19, 2}},
      {std::string(17, 'x') + "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", {17, 2}},
      {std::string(18, 'x') + "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", {18, 3}},
      {std::string(18, 'x') + "e\xCC\x81", {20}},
  };
  for (const auto& split : splits) {
    f.poster.log.clear();
    f.type(split.text);
    EXPECT_EQ(chunks(f.poster.log), split.chunks) << split.text;
  }
  // The longest text there is goes out whole.
  f.poster.log.clear();
  EXPECT_EQ(codeOf(f.type(std::string(4096, 'x'))), "none");
  EXPECT_EQ(f.poster.posted().size(), 4096u);
}

TEST(TypeText, RefusesBeforeAnyKeyIsSent) {
  struct Case {
    const char* name;
    std::function<void(KeysFixture&)> setUp;
    std::string text;
    const char* code;
    const char* message;
  };
  const char* password = "That is a password field. The person must fill it.";
  const char* noKey =
      "That app takes text only as key presses here, and some characters have no key on this keyboard. "
      "Use set_text. Nothing was sent.";
  const char* limits = "Supply at most 4096 UTF-16 units of text.";
  const std::vector<Case> cases = {
      {"empty", [](KeysFixture&) {}, "", "invalid_arguments", limits},
      {"4097 units", [](KeysFixture&) {}, std::string(4095, 'x') + "\xF0\x9F\x98\x80", "invalid_arguments", limits},
      {"a focused password field",
       [](KeysFixture& f) {
         auto secret = f.add(InputFixture::make("AXSecureTextField"));
         secret->settable = {"AXSelectedText"};
         f.focus(secret);
       },
       "x", "secure_input", password},
      {"no focused element, a password field in the window: the keys could land there",
       [](KeysFixture& f) { f.add(InputFixture::make("AXSecureTextField"))->frame({120, 200, 200, 24}); }, "x",
       "target_not_focused", kReceiverUnknown},
      {"GTK 4", [](KeysFixture& f) { f.app->toolkitOfApp = kGtk4; }, "x", "native_control_failed", kKeysRefused},
      {"no event poster", [](KeysFixture& f) { f.platform.poster = nullptr; }, "x", "native_control_failed",
       kKeysRefused},
      {"the server refuses the event", [](KeysFixture& f) { f.poster.refuse = true; }, "x",
       "native_control_failed", kKeysRefused},
      {"a character without a key, after some that have one",
       [](KeysFixture& f) { f.poster.untypable = {U'\u00E9'}; }, "abc\xC3\xA9", "invalid_arguments", noKey},
      {"no RETURN key", [](KeysFixture& f) { f.poster.missingKeys = {"RETURN"}; }, "a\nb", "invalid_arguments",
       noKey},
  };
  for (const auto& c : cases) {
    KeysFixture f;
    c.setUp(f);
    Json answer = f.type(c.text);
    EXPECT_EQ(answer["error_type"], c.code) << c.name;
    EXPECT_EQ(answer["error"], c.message) << c.name;
    EXPECT_TRUE(f.poster.posted().empty()) << c.name;
    EXPECT_FALSE(f.field->written("AXSelectedText")) << c.name;
  }
  // GTK 3 takes keys; a password field elsewhere in the window does not count
  // when the focused element is known.
  KeysFixture f;
  f.app->toolkitOfApp = kGtk3;
  f.add(InputFixture::make("AXSecureTextField"))->frame({120, 200, 200, 24});
  f.focus(f.field);
  EXPECT_EQ(f.type("x")["method"], "event");
}

TEST(TypeText, AnAppOffTheAccessibilityBusGetsTheKeysAtTheObservedWindow) {
  KeysFixture f;
  f.app->set("AXFocusedWindow", Value());
  EXPECT_EQ(codeOf(f.type("x")), "target_not_focused");
  f.app->toolkitOfApp = std::nullopt;
  EXPECT_EQ(f.type("x")["method"], "event");
  EXPECT_EQ(f.poster.posted(), std::vector<std::string>{"type x"});
}

// Where the app does not tell its focused element (GTK 3, GTK 4 and Qt
// windows in the background), the element the agent last clicked or focused
// in the window receives the text; a password field elsewhere in the window
// does not refuse it.
TEST(TypeText, TheElementLastClickedOrFocusedReceivesTheText) {
  struct Case {
    const char* what;
    std::function<void(KeysFixture&, InputFixture::Ref)> before;  // what the agent did before typing
    const char* code;
    bool written;  // the field got the text through its selection
  };
  auto clickField = [](KeysFixture& f, InputFixture::Ref) {
    f.field->settable = {"AXFocused", "AXSelectedText"};
    EXPECT_EQ(f.run({{"operation", "click"}, {"element", f.indexOf(f.field)}})["method"], "accessibility_focus");
  };
  const Case cases[] = {
      {"clicked", clickField, "none", true},
      {"its text set",
       [](KeysFixture& f, InputFixture::Ref) {
         f.field->settable = {"AXFocused", "AXValue", "AXSelectedText"};
         EXPECT_EQ(codeOf(f.run({{"operation", "set_text"}, {"element", f.indexOf(f.field)}, {"text", "a"}})), "none");
       },
       "none", true},
      {"clicked, then it moved away",
       [&](KeysFixture& f, InputFixture::Ref secret) {
         clickField(f, secret);
         f.field->frame({300, 300, 200, 24});
       },
       "target_not_focused", false},
      {"the password field clicked (by events)",
       [](KeysFixture& f, InputFixture::Ref secret) {
         secret->settable = {"AXSelectedText"};
         EXPECT_EQ(f.run({{"operation", "click"}, {"element", f.indexOf(secret)}})["method"], "event");
       },
       "secure_input", false},
      {"nothing clicked", [](KeysFixture&, InputFixture::Ref) {}, "target_not_focused", false},
  };
  for (const auto& c : cases) {
    KeysFixture f;
    FakeInputMemory memory;
    f.platform.memory = &memory;
    auto secret = f.add(InputFixture::make("AXSecureTextField"))->frame({120, 200, 200, 24});
    c.before(f, secret);
    f.field->settable.push_back("AXSelectedText");
    f.poster.log.clear();
    Json typed = f.type("hello");
    EXPECT_EQ(codeOf(typed), c.code) << c.what << typed;
    EXPECT_EQ(f.field->written("AXSelectedText") == std::optional<Value>(Value(std::string("hello"))), c.written)
        << c.what;
    EXPECT_FALSE(secret->written("AXSelectedText")) << c.what;
    EXPECT_TRUE(f.poster.posted().empty()) << c.what;
  }
  // Remembered for that window of that process alone.
  KeysFixture f;
  FakeInputMemory memory;
  f.platform.memory = &memory;
  f.field->settable = {"AXFocused"};
  f.run({{"operation", "click"}, {"element", f.indexOf(f.field)}});
  ASSERT_EQ(memory.targets.size(), 1u);
  EXPECT_EQ(memory.targets.begin()->first, (std::pair<pid_t, std::uint32_t>{InputFixture::kPid, InputFixture::kWindow}));
  EXPECT_EQ(memory.targets.begin()->second,
            (RememberedTarget{f.indexOf(f.field), "AXTextField", platform::Rect{120, 120, 200, 24}}));
}

// What one request has read of the app serves it until something acts on the
// app: the focused element that the secure-input check read is the one the
// text goes to, and the identity and password checks share one walk of the
// window.
TEST(TypeText, ReadsTheAppOnceForItsChecks) {
  struct Case {
    const char* what;
    bool frontmost;
    bool windowFocused;  // the observed window is the app's focused one already
    int focusReads;
    int moreRoleReads;  // of the field, than in the background
  };
  const Case cases[] = {
      {"in the background", false, true, 1, 0},
      {"frontmost, its window focused", true, true, 1, 0},
      {"frontmost, another window of it focused", true, false, 2, 1},
  };
  int background = 0;
  for (const auto& c : cases) {
    KeysFixture f;
    if (c.frontmost) f.workspace.frontmost = InputFixture::kPid;
    auto other = InputFixture::make("AXWindow");
    if (!c.windowFocused) {
      f.app->set("AXWindows", Value(std::vector<platform::accessibility::ElementRef>{f.window, other}));
      f.app->set("AXFocusedWindow", InputFixture::ref(other));
      f.window->settable = {"AXMain"};
      f.window->onWrite = [&](const std::string&, const Value&) {
        f.app->set("AXFocusedWindow", InputFixture::ref(f.window));
      };
    }
    f.focus(f.field);
    f.field->settable = {"AXSelectedText"};
    Json typed = f.type("hello");
    EXPECT_EQ(typed["method"], "accessibility") << c.what << typed;
    EXPECT_EQ(f.app->reads("AXFocusedUIElement"), c.focusReads) << c.what;
    if (!c.frontmost) background = f.field->reads("AXRole");
    EXPECT_EQ(f.field->reads("AXRole") - background, c.moreRoleReads) << c.what;
  }

  // The field clicked before takes no text through its selection: the keys go
  // as events, after one walk for the field's identity and the password check.
  KeysFixture f;
  FakeInputMemory memory;
  f.platform.memory = &memory;
  f.app->toolkitOfApp = kGtk3;
  // Only walks look into this group.
  auto group = f.add(InputFixture::make("AXGroup"));
  f.field->settable = {"AXFocused"};
  f.run({{"operation", "click"}, {"element", f.indexOf(f.field)}});
  int walked = group->reads("AXChildren");
  f.poster.log.clear();
  Json typed = f.type("hi");
  EXPECT_EQ(typed["method"], "event") << typed;
  EXPECT_EQ(f.poster.posted(), (std::vector<std::string>{"type h", "type i"}));
  EXPECT_EQ(group->reads("AXChildren") - walked, 1 + 1) << "the echo's walk, then one walk of the request";
  // A password field beside it is still found by that walk.
  f.add(InputFixture::make("AXSecureTextField"))->frame({120, 200, 200, 24});
  EXPECT_EQ(codeOf(f.type("hi")), "target_not_focused");
}

// Keys that the app would drop when sent to its window are typed to it while
// its window holds the focus: for a split second, when the request allows a
// brief activation, and refused before anything is sent otherwise.
struct ActivationFixture : KeysFixture {
  static constexpr std::uint32_t kPersonWindow = 7;
  platform::input::FakeActivation desktop;
  const platform::input::Front person{kPersonWindow, 50};

  ActivationFixture() {
    platform.activation = &desktop;
    desktop.current = person;
    desktop.onScreenWindows = {kWindow};
    // The window manager's focus, as the desktop and the poster see it.
    desktop.onFocus = [this](std::uint32_t w) {
      desktop.current = w == kWindow ? platform::input::Front{w, kPid} : person;
      poster.active = w;
    };
    poster.active = kPersonWindow;
  }
};

TEST(KeysWhileActive, AppsThatDropKeysSentToThemGetThemTypedForASplitSecond) {
  struct Case {
    const char* what;
    std::function<void(ActivationFixture&)> setUp;
    Json request;
    std::optional<std::vector<MenuShortcut>> shortcuts;
    std::vector<std::string> typed;  // what goes out while the window holds the focus
  };
  const Case cases[] = {
      {"GTK 4, a combination", [](ActivationFixture& f) { f.app->toolkitOfApp = kGtk4; },
       {{"operation", "press_key"}, {"keys", {"CMD", "B"}}}, std::nullopt,
       {"CMD down CMD", "B down CMD", "B up CMD", "CMD up"}},
      {"GTK 4, text", [](ActivationFixture& f) { f.app->toolkitOfApp = kGtk4; },
       {{"operation", "type"}, {"text", "hi\n"}}, std::nullopt, {"type h", "type i", "RETURN down", "RETURN up"}},
      {"Qt, a shortcut of its menus", [](ActivationFixture& f) { f.app->toolkitOfApp = kQt; },
       {{"operation", "press_key"}, {"keys", {"CTRL", "S"}}}, std::vector<MenuShortcut>{item({"File", "Save"}, true)},
       {"CTRL down CTRL", "S down CTRL", "S up CTRL", "CTRL up"}},
      {"off the bus, a client that refuses sent events",
       [](ActivationFixture& f) {
         f.app->toolkitOfApp = std::nullopt;
         f.poster.refusingSentEvents = {InputFixture::kWindow};
       },
       {{"operation", "type"}, {"text", "x"}}, std::nullopt, {"type x"}},
  };
  for (const auto& c : cases) {
    {
      ActivationFixture f;
      c.setUp(f);
      Search search;
      Json refused = f.runWith(c.request, answering(search, c.shortcuts));
      EXPECT_EQ(refused["error_type"], "native_control_failed") << c.what;
      EXPECT_EQ(refused["error"], kNeedsActivation) << c.what;
      EXPECT_TRUE(f.poster.posted().empty()) << c.what;
      EXPECT_TRUE(f.desktop.focused.empty()) << c.what;
    }
    ActivationFixture f;
    c.setUp(f);
    Search search;
    Json request = c.request;
    request["allow_activation"] = true;
    Json answer = f.runWith(request, answering(search, c.shortcuts));
    EXPECT_EQ(answer["method"], "brief_activation") << c.what << answer;
    EXPECT_EQ(answer["activation"], (Json{{"ms", 0}, {"restored", true}})) << c.what;
    EXPECT_EQ(f.desktop.focused, (std::vector<std::uint32_t>{InputFixture::kWindow, ActivationFixture::kPersonWindow}))
        << c.what;
    std::vector<std::string> expected{"deliver typed"};
    expected.insert(expected.end(), c.typed.begin(), c.typed.end());
    expected.push_back("wait for keys 90");
    expected.push_back("deliver to window");
    EXPECT_EQ(f.poster.posted(), expected) << c.what;
    EXPECT_EQ(f.desktop.current, f.person) << c.what;
  }
  // What such apps take from outside still goes as before: a combination that
  // is no shortcut of Qt's menus, keys to GTK 3.
  for (const auto& toolkit : {kQt, kGtk3}) {
    ActivationFixture f;
    f.app->toolkitOfApp = toolkit;
    Search search;
    Json answer = f.runWith({{"operation", "press_key"}, {"keys", {"CTRL", "LEFT"}}}, answering(search, std::nullopt));
    EXPECT_EQ(answer["method"], "event") << toolkit.name;
    EXPECT_EQ(f.poster.posted().front(), "CTRL down CTRL") << toolkit.name;
    EXPECT_TRUE(f.desktop.focused.empty()) << toolkit.name;
  }
  // A client that refuses sent events gets no pointer events either.
  ActivationFixture f;
  f.app->toolkitOfApp = std::nullopt;
  f.poster.refusingSentEvents = {InputFixture::kWindow};
  Json click = f.run({{"operation", "click"}, {"point", {10, 20}}});
  EXPECT_EQ(click["error"], kPointerRefused);
  EXPECT_TRUE(f.poster.posted().empty());
}

// A field that answers the accessibility write and keeps its text, in an app
// that drops keys sent to it (Firefox): the text goes in as keys typed while
// its window is active, only where the request allows that and every
// character has a key, after the field reads focused, and what the field
// then reads is the answer.
TEST(SetText, AFieldThatKeepsItsTextGetsItTypedWhileItsWindowIsActive) {
  struct Case {
    const char* what;
    std::string before;  // what the field holds
    bool allow;
    bool focusable;      // the field takes the focus
    bool keysArrive;     // typed characters reach the field
    std::set<char32_t> untypable;
    const char* code;
    std::vector<std::string> posted;  // after "deliver typed", before "wait for keys"
  };
  const Case cases[] = {
      {"without allow_activation", "", false, true, true, {}, "not_editable", {}},
      {"a character without a key", "", true, true, true, {U'i'}, "invalid_arguments", {}},
      {"an empty field", "", true, true, true, {}, "none", {"type h", "type i"}},
      {"a field with text, selected first", "abc", true, true, true, {}, "none",
       {"CTRL down", "A down CTRL", "A up CTRL", "CTRL up", "type h", "type i"}},
      {"keys that change nothing", "", true, true, false, {}, "not_editable", {"type h", "type i"}},
      {"a field that never takes the focus", "", true, false, true, {}, "target_not_focused", {}},
  };
  for (const auto& c : cases) {
    ActivationFixture f;
    f.app->toolkitOfApp = std::nullopt;
    f.poster.refusingSentEvents = {InputFixture::kWindow};
    f.poster.untypable = c.untypable;
    f.field->set("AXValue", Value(c.before));
    f.field->settable = {"AXValue"};
    if (c.focusable) f.field->settable.push_back("AXFocused");
    // The write is answered and changes nothing.
    f.field->onWrite = [&](const std::string& attribute, const Value&) {
      if (attribute == "AXValue") f.field->set("AXValue", Value(c.before));
    };
    f.poster.onPost = [&](const std::string& line) {
      if (!c.keysArrive || f.poster.active != std::optional<std::uint32_t>(InputFixture::kWindow)) return;
      auto current = f.field->copyAttributeValue("AXValue").value;
      std::string now = current ? std::get<std::string>(*current) : "";
      if (line == "A down CTRL") now.clear();
      if (line.starts_with("type ")) now += line.substr(5);
      f.field->set("AXValue", Value(now));
    };
    Json request{{"operation", "set_text"}, {"element", f.indexOf(f.field)}, {"text", "hi"}};
    if (c.allow) request["allow_activation"] = true;
    Json answer = f.run(request);
    EXPECT_EQ(codeOf(answer), c.code) << c.what << answer;
    std::vector<std::string> typed;
    for (const auto& line : f.poster.posted()) {
      if (line != "deliver typed" && line != "deliver to window" && !line.starts_with("wait for keys")) {
        typed.push_back(line);
      }
    }
    EXPECT_EQ(typed, c.posted) << c.what;
    // The person's window is theirs again, whatever the outcome.
    EXPECT_EQ(f.desktop.current, f.person) << c.what;
    if (!c.allow || !c.untypable.empty()) {
      EXPECT_TRUE(f.desktop.focused.empty()) << c.what;
    }
    if (codeOf(answer) == "none") {
      EXPECT_EQ(answer["method"], "brief_activation") << c.what;
      EXPECT_EQ(answer["delivery_verified"], true) << c.what;
      EXPECT_EQ(std::get<std::string>(*f.field->copyAttributeValue("AXValue").value), "hi") << c.what;
    }
  }
  ActivationFixture f;
  f.app->toolkitOfApp = std::nullopt;
  f.poster.refusingSentEvents = {InputFixture::kWindow};
  f.field->settable = {"AXValue"};
  f.field->onWrite = [&](const std::string& attribute, const Value&) {
    if (attribute == "AXValue") f.field->set("AXValue", "abc");
  };
  EXPECT_EQ(f.run({{"operation", "set_text"}, {"element", f.indexOf(f.field)}, {"text", "hi"}})["error"],
            "That app answered the write but the field still reads as before: it takes text only as keys typed "
            "while it is the active app. Send the request again with \"allow_activation\": true to make it "
            "active for a split second.");
}

// A check box pressed through its action is read back afresh until its state
// differs: a press that turns it on a moment after the app answered is
// verified, one after which it still reads off did not happen (Firefox
// answers an action it has not named yet), and one that stays on is a toggle
// button of a group, which a press keeps on: not verified.
TEST(ClickByIndex, ACheckBoxPressIsReadBack) {
  struct Case {
    const char* what;
    std::int64_t before;
    std::optional<std::int64_t> later;  // the state a moment after the press
    const char* code;
    bool verified;
  };
  const Case cases[] = {
      {"turned on a moment later", 0, 1, "none", true},
      {"turned off", 1, 0, "none", true},
      {"still off", 0, std::nullopt, "native_control_failed", false},
      {"still on", 1, std::nullopt, "none", false},
  };
  for (const auto& c : cases) {
    ActivationFixture f;
    auto box = f.add(InputFixture::make("AXCheckBox"));
    box->frame({120, 160, 16, 16})->actions({"AXPress"});
    box->set("AXValue", Value(c.before))->set("AXCheckedNow", Value(c.before));
    f.desktop.onSleep = [&](std::chrono::microseconds) {
      if (c.later && !box->performed().empty()) box->set("AXCheckedNow", Value(*c.later));
    };
    Json answer = f.run({{"operation", "click"}, {"element", f.indexOf(box)}});
    EXPECT_EQ(codeOf(answer), c.code) << c.what << answer;
    EXPECT_EQ(box->performed(), std::vector<std::string>{"AXPress"}) << c.what;
    if (codeOf(answer) == "none") {
      EXPECT_EQ(answer["delivery_verified"], c.verified) << c.what;
    } else {
      EXPECT_EQ(answer["error"],
                "That app answered the press, but the check box still reads as before, so it did not change. "
                "Observe the app again.")
          << c.what;
    }
  }
}

TEST(KeysWhileActive, TheObservedWindowHoldingTheFocusGetsThemTypedAtOnce) {
  ActivationFixture f;
  f.app->toolkitOfApp = kGtk4;
  f.poster.active = InputFixture::kWindow;
  Json answer = f.press({"CMD", "B"});
  EXPECT_EQ(answer["method"], "event") << answer;
  EXPECT_FALSE(answer.contains("activation"));
  EXPECT_TRUE(f.desktop.focused.empty());
  EXPECT_EQ(f.poster.posted().front(), "deliver typed");
  // Not into the person's own typing.
  ActivationFixture busy;
  busy.app->toolkitOfApp = kGtk4;
  busy.poster.active = InputFixture::kWindow;
  busy.desktop.hands.modifierHeld = true;
  Json refused = busy.press({"CMD", "B"});
  EXPECT_EQ(refused["error_type"], "person_active");
  EXPECT_EQ(refused["error"],
            "CMD+B needs the keyboard for a split second, and the person is typing right now, so nothing was sent. "
            "Try again in a few seconds.");
  EXPECT_TRUE(busy.poster.posted().empty());
}

// A GTK 4 window in the background tells no focused element, and shows a
// password field: which field would take the keys is known only once the
// window holds the focus, so they are checked then, and go only where no
// password is.
TEST(KeysWhileActive, BesideAPasswordFieldTheFocusIsCheckedOnceTheWindowHoldsIt) {
  struct Case {
    const char* what;
    bool focusPassword;  // else the ordinary field, once the window is active
    bool tellsFocus;
    std::string error_type;  // empty: typed
  };
  const Case cases[] = {
      {"the ordinary field takes the focus", false, true, ""},
      {"the password field has it", true, true, "secure_input"},
      {"still no focus told", false, false, "target_not_focused"},
  };
  for (const auto& c : cases) {
    for (const Json& request : {Json{{"operation", "type"}, {"text", "x"}, {"allow_activation", true}},
                                Json{{"operation", "press_key"}, {"keys", {"CMD", "B"}}, {"allow_activation", true}}}) {
      ActivationFixture f;
      f.app->toolkitOfApp = kGtk4;
      auto secret = f.add(InputFixture::make("AXSecureTextField"));
      secret->frame({120, 200, 200, 24});
      auto person = f.desktop.onFocus;
      f.desktop.onFocus = [&, person](std::uint32_t w) {
        person(w);
        if (!c.tellsFocus) return;
        if (w == InputFixture::kWindow) {
          f.focus(c.focusPassword ? secret : f.field);
        } else {
          f.app->set("AXFocusedUIElement", ax::Value(ax::ElementRef{}));
        }
      };
      Search search;
      Json answer = f.runWith(request, answering(search, std::nullopt));
      std::string what = std::string(c.what) + ", " + request["operation"].get<std::string>();
      // The focus came back either way.
      EXPECT_EQ(f.desktop.current, f.person) << what;
      EXPECT_EQ(f.desktop.focused.back(), ActivationFixture::kPersonWindow) << what;
      if (c.error_type.empty()) {
        EXPECT_EQ(answer["method"], "brief_activation") << what << answer;
        EXPECT_EQ(f.poster.posted().at(1), request["operation"] == "type" ? "type x" : "CMD down CMD") << what;
        continue;
      }
      EXPECT_EQ(answer["error_type"], c.error_type) << what << answer;
      EXPECT_EQ(answer["error"], c.focusPassword ? "That is a password field. The person must fill it." : kReceiverUnknown)
          << what;
      EXPECT_TRUE(f.poster.posted().empty()) << what << ": " << trace(f.poster.log);
      if (!c.tellsFocus) {
        EXPECT_EQ(f.desktop.slept.size(), 20u) << what << ": looked for 0.1 s";
      }
    }
  }
  // Without "allow_activation" the keys could not arrive anyway: refused as
  // needing it, which would tell the focus, and never as a password.
  ActivationFixture f;
  f.app->toolkitOfApp = kGtk4;
  f.add(InputFixture::make("AXSecureTextField"))->frame({120, 200, 200, 24});
  Json refused = f.type("x");
  EXPECT_EQ(refused["error_type"], "native_control_failed");
  EXPECT_EQ(refused["error"], kNeedsActivation);
  EXPECT_TRUE(f.desktop.focused.empty());
  EXPECT_TRUE(f.poster.posted().empty());
}

TEST(PressKey, AcceptsOnlyModifiersFollowedByOneKeyOfTheTable) {
  const std::vector<std::string> table = {
      "A",      "S",     "D",        "F",    "H",     "G",        "Z",    "X",     "C",    "V",   "B",
      "Q",      "W",     "E",        "R",    "Y",     "T",        "1",    "2",     "3",    "4",   "6",
      "5",      "9",     "7",        "8",    "0",     "O",        "U",    "I",     "P",    "RETURN", "L",
      "J",      "K",     "N",        "M",    "TAB",   "SPACE",    "BACKSPACE", "ESCAPE", "HOME", "PAGEUP",
      "DELETE", "END",   "PAGEDOWN", "LEFT", "RIGHT", "DOWN",     "UP",   "F1",    "F2",   "F3",  "F4",
      "F5",     "F6",    "F7",       "F8",   "F9",    "F10",      "F11",  "F12"};
  ASSERT_EQ(table.size(), 62u);
  KeysFixture f;
  for (const auto& key : table) {
    f.poster.log.clear();
    Json answer = f.press({key});
    EXPECT_EQ(answer["method"], "event") << key;
    EXPECT_EQ(f.poster.posted(), (std::vector<std::string>{key + " down", key + " up"})) << key;
  }
  f.poster.log.clear();
  for (Json keys : {Json::array(), Json{"CMD"}, Json{"A", "B"}, Json{"CMD", "CMD", "A"}, Json{"cmd", "a"},
                    Json{"CMD", "a"}, Json{"CMD", "SHIFT", "ALT", "CTRL", "CMD", "A"},
                    Json{"CMD", "SHIFT", "ALT", "CTRL", "A", "B"}, Json{"F13"}, Json{"ENTER"}, Json{"CMD", 1},
                    Json("A"), Json(nullptr)}) {
    Json answer = f.press(keys);
    EXPECT_EQ(answer["error"], "Use modifiers CMD/CTRL/ALT/SHIFT followed by one supported key.") << keys;
  }
  EXPECT_TRUE(f.poster.log.empty());
  // All four modifiers and a key: five names, the most there may be.
  EXPECT_EQ(codeOf(f.press({"CMD", "SHIFT", "ALT", "CTRL", "A"})), "none");
}

TEST(PressKey, ModifiersGoDownInOrderAndUpInReverse) {
  KeysFixture f;
  f.press({"SHIFT", "CMD", "Z"});
  EXPECT_EQ(trace(f.poster.log),
            "SHIFT down SHIFT | pace 0.02 | CMD down SHIFT+CMD | pace 0.02 | Z down SHIFT+CMD | pace 0.02 | "
            "Z up SHIFT+CMD | pace 0.02 | CMD up SHIFT | pace 0.02 | SHIFT up | pace 0.02");
}

TEST(PressKey, ReturnAloneConfirmsTheFocusedElement) {
  KeysFixture f;
  f.focus(f.field);
  f.field->actions({"AXConfirm"});
  EXPECT_EQ(f.press({"RETURN"})["method"], "accessibility");
  EXPECT_EQ(f.field->performed(), std::vector<std::string>{"AXConfirm"});
  EXPECT_TRUE(f.poster.log.empty());
  // Not with a modifier, and not where the element offers no confirmation.
  EXPECT_EQ(f.press({"SHIFT", "RETURN"})["method"], "event");
  f.field->actions({});
  EXPECT_EQ(f.press({"RETURN"})["method"], "event");
  EXPECT_EQ(f.field->performed().size(), 1u);
}


std::function<void(input::InputRun&)> answering(Search& search, std::optional<std::vector<MenuShortcut>> found) {
  return [&search, found](input::InputRun& run) {
    run.findShortcuts = [&search, found](ax::Element&, const std::string& key, std::uint16_t code,
                                         const std::set<std::string>& modifiers, double budget) {
      search = Search{key, code, modifiers, budget, search.calls + 1};
      return found;
    };
  };
}

MenuShortcut item(std::vector<std::string> path, bool enabled, bool system) {
  MenuShortcut s;
  s.path = std::move(path);
  s.enabled = enabled;
  s.system = system;
  return s;
}

TEST(PressKey, MenuShortcutsDecideBeforeAnythingIsSent) {
  const char* cmdS = "CMD+S is Editor's File \u203A Save, which is turned off while Editor is in the background. "
                     "Ask the person to bring Editor to the front first, or to do this themselves. Nothing was sent.";
  std::string longTitle(70, 'y');
  struct Case {
    const char* name;
    Json keys;
    std::optional<std::vector<MenuShortcut>> found;
    const char* code;
    std::string error;
    Json shortcut;
  };
  const std::vector<Case> cases = {
      {"no menu bar", {"CMD", "S"}, std::nullopt, "none", "", nullptr},
      {"no item", {"CMD", "S"}, std::vector<MenuShortcut>{}, "none", "", nullptr},
      {"an enabled item after a disabled one",
       {"CMD", "S"},
       std::vector<MenuShortcut>{item({"File", "Save"}, false), item({"Edit", longTitle}, true)},
       "none",
       "",
       {"Edit", std::string(60, 'y')}},
      {"a system item beside an enabled one",
       {"CMD", "Q"},
       std::vector<MenuShortcut>{item({"File", "Quit"}, true), item({"Session", "Quit"}, true, true)},
       "system_command",
       "CMD+Q is a command of the desktop, not this app's. Nothing was sent.",
       nullptr},
      {"every item turned off",
       {"CMD", "S"},
       std::vector<MenuShortcut>{item({"File", "Save"}, false), item({"File", "Save As"}, false)},
       "shortcut_unavailable",
       cmdS,
       nullptr},
  };
  for (const auto& c : cases) {
    KeysFixture f;
    Search search;
    Json answer = f.runWith({{"operation", "press_key"}, {"keys", c.keys}}, answering(search, c.found));
    EXPECT_EQ(codeOf(answer), c.code) << c.name;
    EXPECT_EQ(search.calls, 1) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(f.poster.posted().size(), 4u) << c.name;
      EXPECT_EQ(answer.value("shortcut", Json()), c.shortcut) << c.name;
    } else {
      EXPECT_EQ(answer["error"], c.error) << c.name;
      EXPECT_TRUE(f.poster.log.empty()) << c.name;
    }
  }

  // What the search is asked: the key, its code and the modifiers as a set.
  KeysFixture f;
  Search search;
  f.runWith({{"operation", "press_key"}, {"keys", {"SHIFT", "CTRL", "RETURN"}}}, answering(search, std::nullopt));
  EXPECT_EQ(search.key, "RETURN");
  EXPECT_EQ(search.code, 36);
  EXPECT_EQ(search.modifiers, (std::set<std::string>{"CTRL", "SHIFT"}));
  EXPECT_DOUBLE_EQ(search.budget, 0.5);
  for (auto [key, code] : {std::pair{"F5", 96}, std::pair{"DELETE", 117}, std::pair{"Z", 6}, std::pair{"0", 29}}) {
    f.runWith({{"operation", "press_key"}, {"keys", {"CMD", key}}}, answering(search, std::nullopt));
    EXPECT_EQ(search.code, code) << key;
  }
  // A single key searches no menu.
  search.calls = 0;
  f.runWith({{"operation", "press_key"}, {"keys", {"A"}}}, answering(search, std::nullopt));
  EXPECT_EQ(search.calls, 0);
}

// The app's menus are one window's: their shortcuts are not those of another
// window of the app (a dialog), where the keys go as keys.
TEST(PressKey, ShortcutsOfAnotherWindowsMenusAreNotTheObservedWindows) {
  enum class Bar { inAnotherWindow, inTheObservedWindow, inNoWindow };
  struct Case {
    const char* name;
    Bar bar;
    bool enabled;
    Json shortcut;
  };
  const std::vector<Case> cases = {
      {"another window's enabled item", Bar::inAnotherWindow, true, nullptr},
      {"another window's turned-off item", Bar::inAnotherWindow, false, nullptr},
      {"the observed window's item", Bar::inTheObservedWindow, true, {"Edit", "Select All"}},
      {"an item of no window that can be told", Bar::inNoWindow, true, {"Edit", "Select All"}},
  };
  for (const auto& c : cases) {
    KeysFixture f;
    auto other = InputFixture::make("AXWindow");
    auto bar = InputFixture::make("AXMenuBar");
    if (c.bar != Bar::inNoWindow) {
      auto holder = c.bar == Bar::inAnotherWindow ? other : f.window;
      if (c.bar == Bar::inAnotherWindow) other->add(bar);
      bar->set("AXParent", InputFixture::ref(holder));
    }
    f.app->set("AXMenuBar", InputFixture::ref(bar));
    auto selectAll = InputFixture::make("AXMenuItem")->actions({"AXPress"});
    MenuShortcut found = item({"Edit", "Select All"}, c.enabled);
    found.element = selectAll;
    Search search;
    Json answer = f.runWith({{"operation", "press_key"}, {"keys", {"CTRL", "A"}}, {"allow_activation", true}},
                            answering(search, std::vector<MenuShortcut>{found}));
    EXPECT_EQ(answer.value("shortcut", Json()), c.shortcut) << c.name << ": " << answer;
    EXPECT_EQ(answer["method"], "event") << c.name << ": " << answer;
    EXPECT_EQ(f.poster.posted().size(), 4u) << c.name;
    EXPECT_TRUE(selectAll->performed().empty()) << c.name;
  }
}

TEST(PressKey, TurnedOffItemsGoThroughBriefActivationWhenAllowed) {
  KeysFixture f;
  // A desktop where the app comes to the front when focused, and the person's
  // window when given the focus back.
  platform::input::FakeActivation desktop;
  const platform::input::Front person{7, 50};
  desktop.current = person;
  desktop.onScreenWindows = {InputFixture::kWindow};
  desktop.onFocus = [&](std::uint32_t w) {
    bool target = w == InputFixture::kWindow;
    desktop.current = target ? platform::input::Front{w, InputFixture::kPid} : person;
    f.app->set("AXFrontmost", target);
  };
  f.platform.activation = &desktop;
  auto save = InputFixture::make("AXMenuItem")->actions({"AXPress"});
  MenuShortcut turnedOff = item({"File", "Save"}, false);
  turnedOff.element = save;
  Search search;
  Json fields{{"operation", "press_key"}, {"keys", {"CMD", "S"}}, {"allow_activation", true}};
  Json answer = f.runWith(fields, answering(search, std::vector<MenuShortcut>{turnedOff}));
  EXPECT_EQ(answer["method"], "brief_activation") << answer;
  EXPECT_EQ(answer["shortcut"], (Json{"File", "Save"}));
  EXPECT_EQ(answer["activation"]["restored"], true);
  EXPECT_EQ(save->performed(), std::vector<std::string>{"AXPress"});
  EXPECT_TRUE(f.poster.log.empty());

  // The activation's own refusal ends the request as it is, nothing sent.
  desktop.hands.buttonHeld = true;
  Json busy = f.runWith(fields, answering(search, std::vector<MenuShortcut>{turnedOff}));
  EXPECT_EQ(busy["error_type"], "person_active");
  EXPECT_EQ(busy["error"].get<std::string>().rfind("CMD+S (File \u203A Save) needs Editor active", 0), 0u) << busy;
  EXPECT_TRUE(f.poster.log.empty());
}

TEST(PressKey, NavigationKeysTellWhetherTheFocusedTextChanged) {
  KeysFixture f;
  f.focus(f.field);
  f.field->set("AXSelectedTextRange", Value(GeometryValue(TextRange{3, 0})))->set("AXNumberOfCharacters", 3);
  f.poster.onPost = [&](const std::string& line) {
    if (line == "LEFT up") f.field->set("AXSelectedTextRange", Value(GeometryValue(TextRange{2, 0})));
  };
  EXPECT_EQ(f.press({"LEFT"})["focused_text"], "changed");

  // At the start already: ten equal reads, 0.03 s apart.
  f.poster.log.clear();
  f.poster.onPost = nullptr;
  EXPECT_EQ(f.press({"HOME"})["focused_text"], "unchanged");
  EXPECT_EQ(std::count(f.poster.log.begin(), f.poster.log.end(), "pace 0.03"), 10);

  // Other keys, a focused element that is not text, and a navigation key that
  // is a menu shortcut report nothing of the text.
  EXPECT_FALSE(f.press({"A"}).contains("focused_text"));
  Search search;
  Json shortcut = f.runWith({{"operation", "press_key"}, {"keys", {"CMD", "UP"}}},
                            answering(search, std::vector<MenuShortcut>{item({"Go", "Top"}, true)}));
  EXPECT_FALSE(shortcut.contains("focused_text"));
  f.focus(f.button);
  EXPECT_FALSE(f.press({"LEFT"}).contains("focused_text"));
}

TEST(PressKey, RefusedWhereTheKeysCannotArrive) {
  struct Case {
    const char* name;
    std::function<void(KeysFixture&)> setUp;
  };
  const std::vector<Case> cases = {
      {"GTK 4", [](KeysFixture& f) { f.app->toolkitOfApp = kGtk4; }},
      {"a key missing from the keyboard", [](KeysFixture& f) { f.poster.missingKeys = {"F12"}; }},
      {"a modifier missing from the keyboard", [](KeysFixture& f) { f.poster.missingKeys = {"ALT"}; }},
      {"the server refuses the event", [](KeysFixture& f) { f.poster.refuse = true; }},
      {"no event poster", [](KeysFixture& f) { f.platform.poster = nullptr; }},
  };
  for (const auto& c : cases) {
    KeysFixture f;
    c.setUp(f);
    Json answer = f.press({"ALT", "F12"});
    EXPECT_EQ(answer["error_type"], "native_control_failed") << c.name;
    EXPECT_EQ(answer["error"], kKeysRefused) << c.name;
    EXPECT_TRUE(f.poster.posted().empty()) << c.name;
  }
  KeysFixture f;
  for (const auto& toolkit : {kGtk3, kQt}) {
    f.app->toolkitOfApp = toolkit;
    EXPECT_EQ(f.press({"ALT", "F12"})["method"], "event") << toolkit.name;
  }
}

// The rule of typing holds for keys: a GTK 3 app in the background takes key
// events, so a key or a paste would land in its password field.
TEST(PressKey, NoKeyGoesWhereAPasswordMayTakeIt) {
  struct Case {
    const char* name;
    std::function<void(KeysFixture&, const KeysFixture::Ref&)> setUp;
    Json keys;
    bool focusKnown = true;
  };
  auto focusIt = [](KeysFixture& f, const KeysFixture::Ref& secret) { f.focus(secret); };
  auto focusNothing = [](KeysFixture&, const KeysFixture::Ref&) {};
  const std::vector<Case> cases = {
      {"a letter into the focused password field", focusIt, {"X"}},
      {"a shifted letter", focusIt, {"SHIFT", "Y"}},
      {"a paste, bound to an enabled menu item", focusIt, {"CTRL", "V"}},
      {"RETURN, which the field would confirm",
       [](KeysFixture& f, const KeysFixture::Ref& secret) {
         secret->actions({"AXConfirm"});
         f.focus(secret);
       },
       {"RETURN"}},
      {"no focused element told, a password field in the window", focusNothing, {"X"}, false},
      {"the same with a combination", focusNothing, {"SHIFT", "Y"}, false},
  };
  for (const auto& c : cases) {
    KeysFixture f;
    f.app->toolkitOfApp = kGtk3;
    auto secret = f.add(InputFixture::make("AXSecureTextField"));
    secret->frame({120, 200, 200, 24});
    c.setUp(f, secret);
    Search search;
    Json answer = f.runWith({{"operation", "press_key"}, {"keys", c.keys}},
                            answering(search, std::vector<MenuShortcut>{item({"Edit", "Paste"}, true)}));
    if (c.focusKnown) {
      EXPECT_EQ(answer["error_type"], "secure_input") << c.name;
      EXPECT_EQ(answer["error"], "That is a password field. The person must fill it.") << c.name;
    } else {
      // Where the receiver is not known the refusal says so, not that it is one.
      EXPECT_EQ(answer["error_type"], "target_not_focused") << c.name;
      EXPECT_EQ(answer["error"], kReceiverUnknown) << c.name;
    }
    EXPECT_TRUE(f.poster.log.empty()) << c.name << ": " << trace(f.poster.log);
    EXPECT_TRUE(secret->performed().empty()) << c.name;
  }
  // A password field elsewhere in the window does not count when the focused
  // element is known and is not one.
  KeysFixture f;
  f.app->toolkitOfApp = kGtk3;
  f.add(InputFixture::make("AXSecureTextField"))->frame({120, 200, 200, 24});
  f.focus(f.field);
  EXPECT_EQ(f.press({"SHIFT", "Y"})["method"], "event");
  EXPECT_EQ(f.poster.posted().size(), 4u);
}

TEST(ClickEvents, PairsOfButtonEventsWhereNoAccessibilityWayWorks) {
  KeysFixture f;
  int button = f.indexOf(f.button);  // offers no action
  Json twice = f.run({{"operation", "click"}, {"element", button}, {"click_count", 2}});
  EXPECT_EQ(twice["method"], "event");
  EXPECT_EQ(twice["pointer"], (Json{{"x", 160.0}, {"y", 92.0}}));
  EXPECT_EQ(trace(f.poster.log),
            "button 1 down 160,92 | pace 0.04 | button 1 up 160,92 | pace 0.04 | "
            "button 1 down 160,92 | pace 0.04 | button 1 up 160,92 | pace 0.04");
  f.poster.log.clear();
  EXPECT_EQ(f.run({{"operation", "click"}, {"element", button}, {"button", "right"}})["method"], "event");
  EXPECT_EQ(f.poster.posted(), (std::vector<std::string>{"button 3 down 160,92", "button 3 up 160,92"}));
  // By point, where nothing answers the hit test.
  f.poster.log.clear();
  EXPECT_EQ(f.run({{"operation", "click"}, {"point", {10, 20}}})["method"], "event");
  EXPECT_EQ(f.poster.posted(), (std::vector<std::string>{"button 1 down 105,60", "button 1 up 105,60"}));

  for (const auto& toolkit : {kGtk3, kGtk4}) {
    KeysFixture g;
    g.app->toolkitOfApp = toolkit;
    Json refused = g.run({{"operation", "click"}, {"element", button}, {"click_count", 2}});
    EXPECT_EQ(refused["error_type"], "native_control_failed") << toolkit.name;
    EXPECT_EQ(refused["error"],
              "That app ignores clicks sent from outside while in the background, and a double click is sent only "
              "as clicks, so nothing was sent. Use a single click by element index, set_text, type or menu.")
        << toolkit.name;
    EXPECT_TRUE(g.poster.log.empty()) << toolkit.name;
  }
  KeysFixture g;
  g.poster.refuse = true;
  EXPECT_EQ(g.run({{"operation", "click"}, {"point", {10, 20}}})["error"], kPointerRefused);
}

TEST(ClickEvents, FocusGoesBackWhenTheAppTookItWithTheClick) {
  KeysFixture f;
  f.app->toolkitOfApp = kQt;
  f.poster.active = 7;
  f.poster.stack = {3, InputFixture::kWindow, 7};
  f.poster.activatedByPress = InputFixture::kWindow;
  EXPECT_EQ(f.run({{"operation", "click"}, {"point", {10, 20}}})["method"], "event");
  EXPECT_EQ(f.poster.active, std::optional<std::uint32_t>(7));
  EXPECT_EQ(f.poster.stack, (std::vector<std::uint32_t>{3, InputFixture::kWindow, 7}));
  auto posted = f.poster.posted();
  EXPECT_EQ(std::vector<std::string>(posted.end() - 2, posted.end()),
            (std::vector<std::string>{"focus 7", "below 90 7"}));
  // No focus is taken from a window that is not the app's.
  f.poster.log.clear();
  f.poster.activatedByPress = 12;
  f.run({{"operation", "click"}, {"point", {10, 20}}});
  EXPECT_EQ(f.poster.active, std::optional<std::uint32_t>(12));
  EXPECT_EQ(std::count(f.poster.log.begin(), f.poster.log.end(), "focus 7"), 0);
}

TEST(ClickEvents, TheObservedWindowIsMadeTheAppsFocusedOneFirst) {
  KeysFixture f;
  auto other = InputFixture::make("AXWindow")->frame({0, 0, 300, 200});
  f.app->set("AXFocusedWindow", InputFixture::ref(other));
  f.window->settable = {"AXMain"};
  // The app does not follow: the click goes on all the same.
  EXPECT_EQ(f.run({{"operation", "click"}, {"point", {10, 20}}})["method"], "event");
  EXPECT_EQ(f.window->written("AXMain"), std::optional<Value>(Value(true)));
  EXPECT_EQ(f.poster.posted().size(), 2u);
}

TEST(ClickEvents, AnElementWhoseFrameCannotBeReadAgainGetsNoClick) {
  KeysFixture f;
  int button = f.indexOf(f.button);
  // How often a click by index reads the position, the last read being the aim.
  int before = f.button->reads("AXPosition");
  f.run({{"operation", "click"}, {"element", button}});
  int reads = f.button->reads("AXPosition") - before;
  ASSERT_GE(reads, 2);
  f.poster.log.clear();
  f.button->failingAfter("AXPosition", reads - 1, AxError::invalidElement);
  Json answer = f.run({{"operation", "click"}, {"element", button}});
  EXPECT_EQ(answer["error_type"], "stale_observation");
  EXPECT_EQ(answer["error"], "That element changed. Observe the app again and use the new index.");
  EXPECT_TRUE(f.poster.log.empty());
}

TEST(ScrollEvents, WheelNotchesOfFortyPixels) {
  struct Case {
    int dx;
    int dy;
    std::vector<std::string> posted;
  };
  auto pairs = [](int button, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
      out.push_back("button " + std::to_string(button) + " down 300,350");
      out.push_back("button " + std::to_string(button) + " up 300,350");
    }
    return out;
  };
  auto both = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Case> cases = {
      {0, 40, pairs(4, 1)},   {0, -40, pairs(5, 1)},   {0, 1, pairs(4, 1)},     {0, 100, pairs(4, 3)},
      {0, 79, pairs(4, 2)},   {2000, 0, pairs(6, 50)}, {-80, 0, pairs(7, 2)},   {5, -120, both(pairs(5, 3), pairs(6, 1))},
      {0, 0, {}},
  };
  for (const auto& c : cases) {
    KeysFixture f;
    Json answer = f.run({{"operation", "scroll"}, {"point", {400, 600}}, {"dx", c.dx}, {"dy", c.dy}});
    EXPECT_EQ(answer["method"], "event") << c.dx << " " << c.dy;
    EXPECT_EQ(answer["pointer"], (Json{{"x", 300.0}, {"y", 350.0}}));
    EXPECT_EQ(f.poster.posted(), c.posted) << c.dx << " " << c.dy;
  }
  for (const auto& toolkit : {kGtk3, kGtk4}) {
    KeysFixture f;
    f.app->toolkitOfApp = toolkit;
    Json refused = f.run({{"operation", "scroll"}, {"point", {400, 600}}, {"dx", 0}, {"dy", 40}});
    EXPECT_EQ(refused["error"], kPointerRefused) << toolkit.name;
    EXPECT_TRUE(f.poster.log.empty());
  }
}

}  // namespace
}  // namespace velmiro::computer
