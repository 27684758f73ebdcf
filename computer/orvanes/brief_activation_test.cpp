// Focusing the observed window, the person-busy guard and the brief activation,
// over fake platforms and a fake desktop whose clock moves only when slept on.
#include "computer/orvanes/brief_activation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "computer/orvanes/input_run.h"
#include "computer/orvanes/testing/fake_input_memory.h"
#include "computer/orvanes/testing/fake_platform.h"
#include "platform/input/testing/fake_activation.h"
#include "platform/input/testing/fake_input.h"

namespace velmiro::computer::input {
namespace {

using namespace std::chrono_literals;
using namespace testing::vocabulary;
using platform::input::FakeActivation;
using platform::input::Front;

constexpr pid_t kPid = 40;
constexpr std::uint32_t kWindow = 90;
constexpr pid_t kPersonPid = 50;
constexpr std::uint32_t kPersonWindow = 70;
const Rect kFrame{100, 50, 800, 500};
const Front kPerson{kPersonWindow, kPersonPid};
const Front kTarget{kWindow, kPid};

struct Fixture : computer::testing::FakePlatform {
  FakeActivation desktop;

  FakeElement::Ref app = FakeElement::make("AXApplication", kPid);
  FakeElement::Ref window = FakeElement::make("AXWindow", kPid);
  FakeElement::Ref item = FakeElement::make("AXMenuItem", kPid);
  platform::workspace::RunningApp target;
  std::map<const ax::Element*, std::uint32_t> numbers;

  // How the desktop answers a focus request: whether the window manager makes
  // the window active.
  bool targetComes = true;
  bool personComes = true;

  Fixture() {
    platform.input = &input;
    platform.activation = &desktop;
    target = computer::testing::runningApp(kPid, "Editor");
    item->actions({"AXPress"});
    window->frame(kFrame);
    app->set("AXFrontmost", false);
    desktop.current = kPerson;
    desktop.onScreenWindows = {kWindow};
    desktop.onFocus = [this](std::uint32_t w) {
      if (w == kWindow && targetComes) bringToFront(kTarget);
      if (w == kPersonWindow && personComes) bringToFront(kPerson);
    };
    accessibility.getter = ax::WindowNumberGetter([this](ax::Element& w, std::uint32_t* n) {
      auto it = numbers.find(&w);
      if (it == numbers.end()) return AxError::noValue;
      *n = it->second;
      return AxError::success;
    });
    numbers[window.get()] = kWindow;
  }

  void bringToFront(Front front) {
    desktop.current = front;
    app->set("AXFrontmost", front.pid == kPid);
  }

  InputRun run() {
    InputRun r(&platform, Json::object());
    r.pid_ = kPid;
    r.windowId_ = kWindow;
    r.target_.app = target;
    r.target_.appElement = app;
    r.target_.window = window;
    r.target_.frame = kFrame;
    r.target_.windowId = kWindow;
    return r;
  }

  // The report, or the refusal as {"error_type", "error"}.
  Json activate() {
    return computer::testing::resultOrRefusal([this] {
      auto report = activateBriefly(platform, target, *app, kWindow, "Select All",
                                    [this] { return item->performAction("AXPress"); });
      return Json{{"ms", report.ms}, {"restored", report.restored}};
    });
  }

  int pollSleeps() const { return static_cast<int>(std::count(desktop.slept.begin(), desktop.slept.end(), 1ms)); }
};

TEST(BriefActivation, RefusesBeforeTouchingAnythingInOrder) {
  const std::string window =
      "Select All needs Editor active for a split second, but its window isn't on the person's current desktop, so "
      "nothing was sent. Ask the person to do it, or try again when they're back on that desktop.";
  const std::string unavailable =
      "Select All could not be run: this desktop can't make Editor active without bringing it forward. Nothing was sent.";
  const std::string inactive = "Select All could not be run: Editor could not be made active. Nothing was sent.";
  struct Case {
    const char* what;
    std::function<void(Fixture&)> setUp;
    const char* code;
    std::string message;
  };
  const Case cases[] = {
      {"no window control (GNOME without its companion), before the desktop is asked",
       [](Fixture& f) {
         f.session.windows = false;
         f.platform.activation = nullptr;
       },
       "accessibility_denied", "Allow Keyboard and mouse in Velmiro's computer setup."},
      {"no desktop service", [](Fixture& f) { f.platform.activation = nullptr; }, "activation_failed", unavailable},
      {"no window manager, before the window is looked at",
       [](Fixture& f) {
         f.desktop.isAvailable = false;
         f.desktop.onScreenWindows.clear();
       },
       "activation_failed", unavailable},
      {"the window is not on screen, before the front is read",
       [](Fixture& f) {
         f.desktop.onScreenWindows.clear();
         f.desktop.current.reset();
       },
       "activation_failed", window},
      {"no active window", [](Fixture& f) { f.desktop.current.reset(); }, "activation_failed", inactive},
      {"the target already is in front, even when the person is busy",
       [](Fixture& f) {
         f.desktop.current = kTarget;
         f.desktop.hands.buttonHeld = true;
       },
       "activation_failed", inactive},
      {"the person holds a button", [](Fixture& f) { f.desktop.hands.buttonHeld = true; }, "person_active",
       "Select All needs Editor active for a split second, and the person is holding a mouse button right now, so "
       "nothing was sent. Try again in a few seconds."},
      {"an app without a name",
       [](Fixture& f) {
         f.target.localizedName.reset();
         f.desktop.hands.idleSeconds = 0.2;
       },
       "person_active",
       "Select All needs the app active for a split second, and the person is typing right now, so nothing was "
       "sent. Try again in a few seconds."},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.setUp(f);
    Json answer = f.activate();
    EXPECT_EQ(answer.value("error_type", ""), c.code) << c.what;
    EXPECT_EQ(answer.value("error", ""), c.message) << c.what;
    EXPECT_TRUE(f.desktop.focused.empty()) << c.what;
    EXPECT_TRUE(f.item->performed().empty()) << c.what;
    EXPECT_EQ(f.app->messagingTimeout(), 0) << c.what;
  }
}

TEST(BriefActivation, PressesWhileInFrontAndGivesThePersonsAppBack) {
  const std::string note = " The person's app could not be put back in front, so Editor is the active app now: tell them.";
  struct Case {
    const char* what;
    bool targetComes;
    bool personComes;
    bool targetLate;  // comes to the front while the program waits for it
    bool pressWorks;
    Json expected;    // the report, or the refusal
    std::vector<std::uint32_t> focused;
    bool pressed;
  };
  const std::vector<std::uint32_t> once{kWindow, kPersonWindow};
  const std::vector<std::uint32_t> twice{kWindow, kPersonWindow, kPersonWindow};
  const Case cases[] = {
      {"all goes well", true, true, false, true, {{"ms", 0}, {"restored", true}}, once, true},
      {"the person's app stays away: no error, two restore attempts of 200 polls", true, false, false, true,
       {{"ms", 400}, {"restored", false}}, twice, true},
      {"never active: not pressed, the person still in front", false, true, false, true,
       {{"error_type", "activation_failed"}, {"error", "Editor did not become active, so Select All was not run."}},
       once, false},
      {"active only after the polls: the person's app asked back once more", false, true, true, true,
       {{"error_type", "activation_failed"}, {"error", "Editor did not become active, so Select All was not run."}},
       twice, false},
      {"active late and the person's app stays away", false, false, true, true,
       {{"error_type", "activation_failed"},
        {"error", "Editor did not become active, so Select All was not run." + note}},
       twice, false},
      {"the press fails", true, true, false, false,
       {{"error_type", "menu_unavailable"}, {"error", "Select All could not be pressed in Editor."}}, once, false},
      {"the press fails and the person's app stays away", true, false, false, false,
       {{"error_type", "menu_unavailable"}, {"error", "Select All could not be pressed in Editor." + note}}, twice,
       false},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.targetComes = c.targetComes;
    f.personComes = c.personComes;
    if (!c.pressWorks) f.item->actions({});
    if (c.targetLate) {
      f.desktop.onSleep = [&f](std::chrono::microseconds d) {
        if (d == 150ms) f.bringToFront(kTarget);
      };
    }
    Json answer = f.activate();
    EXPECT_EQ(answer, c.expected) << c.what;
    EXPECT_EQ(f.desktop.focused, c.focused) << c.what;
    EXPECT_EQ(!f.item->performed().empty(), c.pressed) << c.what;
    EXPECT_EQ(f.app->messagingTimeout(), 0.25f) << c.what;
    bool waited = std::count(f.desktop.slept.begin(), f.desktop.slept.end(), 150ms) == 1;
    EXPECT_EQ(waited, !c.targetComes) << c.what;
    if (!c.targetComes) {
      EXPECT_GE(f.pollSleeps(), 200) << c.what;
    }
  }
}

// Keys go to the window that holds the focus: the observed window itself must
// be in front, and the app may already own the active window through another
// of its windows.
TEST(BriefActivation, ForKeysTheObservedWindowItselfComesToTheFront) {
  constexpr std::uint32_t kOtherWindow = 91;
  auto activate = [](Fixture& f) {
    try {
      auto report = activateBriefly(f.platform, f.target, *f.app, kWindow, "CTRL+S",
                                    [&f] { return f.item->performAction("AXPress"); }, BriefOptions{.forKeys = true});
      return Json{{"ms", report.ms}, {"restored", report.restored}};
    } catch (const ControlError& e) {
      return Json{{"error_type", e.code()}, {"error", e.message()}};
    }
  };
  // Another window of the app is the person's: it gets the focus back.
  Fixture same;
  Front sibling{kOtherWindow, kPid};
  same.bringToFront(sibling);
  same.desktop.onFocus = [&](std::uint32_t w) { same.bringToFront(w == kWindow ? kTarget : sibling); };
  EXPECT_EQ(activate(same), (Json{{"ms", 0}, {"restored", true}}));
  EXPECT_EQ(same.desktop.focused, (std::vector<std::uint32_t>{kWindow, kOtherWindow}));
  EXPECT_EQ(same.item->performed().size(), 1u);

  // The app in front counts for nothing while the window is not: the keys are
  // not typed.
  Fixture elsewhere;
  elsewhere.desktop.onFocus = [&](std::uint32_t w) {
    elsewhere.bringToFront(w == kWindow ? Front{kOtherWindow, kPid} : kPerson);
  };
  EXPECT_EQ(activate(elsewhere).value("error_type", ""), "activation_failed");
  EXPECT_TRUE(elsewhere.item->performed().empty());
  EXPECT_EQ(elsewhere.desktop.current, kPerson);

  // The observed window in front already: nothing to activate.
  Fixture there;
  there.bringToFront(kTarget);
  EXPECT_EQ(activate(there).value("error", ""),
            "CTRL+S could not be run: Editor could not be made active. Nothing was sent.");
  EXPECT_TRUE(there.desktop.focused.empty());
}

TEST(BriefActivation, TimesFromTheRequestToTheRestoreInWholeMilliseconds) {
  Fixture f;
  // Each clock read moves the clock: the start is read once before the focus
  // request and once after the restore.
  f.desktop.tick = 199'900'000ns;
  EXPECT_EQ(f.activate(), (Json{{"ms", 199}, {"restored", true}}));
  Fixture slow;
  slow.desktop.tick = 1ms;
  slow.personComes = false;
  // 400 polls of 1 ms while the person's app does not come back.
  EXPECT_EQ(slow.activate(), (Json{{"ms", 401}, {"restored", false}}));
}

TEST(BriefActivation, PersonBusyNamesTheFirstActivityInOrder) {
  struct Case {
    const char* what;
    platform::input::PersonInput hands;
    bool secure;
    std::optional<std::string> expected;
    bool probed;  // the keyboard probe grabs the keyboard: made only when needed
  };
  const Case cases[] = {
      {"a button wins over everything", {true, true, 0.1}, true, "holding a mouse button", false},
      {"a key half a second ago", {false, false, 0.5}, true, "typing", false},
      {"a modifier held long after the last key", {false, true, 30.0}, true, "typing", false},
      {"one second idle is not recent", {false, false, 1.0}, false, std::nullopt, true},
      {"secure input alone", {false, false, 5.0}, true, "entering a password", true},
      {"no idle time known", {false, false, std::nullopt}, false, std::nullopt, true},
  };
  for (const auto& c : cases) {
    FakeActivation desktop;
    platform::input::FakeInput keyboard;
    desktop.hands = c.hands;
    keyboard.secure = c.secure;
    EXPECT_EQ(personBusy(desktop, &keyboard), c.expected) << c.what;
    EXPECT_EQ(keyboard.secureQueries > 0, c.probed) << c.what;
  }
  FakeActivation idle;
  idle.hands.idleSeconds = 10;
  EXPECT_EQ(personBusy(idle, nullptr), std::nullopt);

  // A password field focused in the person's app counts as secure input.
  FakeAccessibility accessibility;
  auto personApp = FakeElement::make("AXApplication", kPersonPid);
  auto field = FakeElement::make("AXSecureTextField", kPersonPid);
  accessibility.apps[kPersonPid] = personApp;
  idle.current = kPerson;
  EXPECT_EQ(personBusy(idle, nullptr, &accessibility), std::nullopt);
  personApp->set("AXFocusedUIElement", Value(ElementRef(field)));
  EXPECT_EQ(personBusy(idle, nullptr, &accessibility), "entering a password");
  personApp->set("AXFocusedUIElement", Value(ElementRef(FakeElement::make("AXTextField", kPersonPid))));
  EXPECT_EQ(personBusy(idle, nullptr, &accessibility), std::nullopt);

  // The idle time counts the keys this program typed too: the last input no
  // later than they were taken (20 ms of slack) was theirs, not the person's.
  struct Typed {
    const char* what;
    std::optional<std::chrono::nanoseconds> typedAt;
    std::optional<std::string> expected;
  };
  // Now is 10 s on the desktop's clock; the last input 0.3 s ago, at 9.7 s.
  const Typed typed[] = {
      {"nothing typed", std::nullopt, "typing"},
      {"typed at that input", 9'700ms, std::nullopt},
      {"typed 10 ms before it", 9'690ms, std::nullopt},
      {"typed 30 ms before it: the person's key came after", 9'670ms, "typing"},
  };
  for (const auto& t : typed) {
    FakeActivation desktop;
    desktop.clock = 10s;
    desktop.hands.idleSeconds = 0.3;
    FakeInputMemory memory;
    memory.typed = t.typedAt;
    EXPECT_EQ(personBusy(desktop, nullptr, nullptr, &memory), t.expected) << t.what;
  }
}

TEST(BriefActivation, ObservedWindowHasFocusByNumberSheetOrFrame) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> focusedNumber;  // none: no number to read
    std::optional<std::uint32_t> observedNumber;
    Rect focusedFrame;
    bool mainWriteFocuses;  // the app makes the observed window its focused one
    bool expected;
    bool mainWritten;
  };
  const Rect off{102, 50, 800, 500};
  const Rect near{101.9, 48.1, 801, 499};
  const Case cases[] = {
      {"the observed window by number", kWindow, kWindow, off, false, true, false},
      {"a window of the echo's number", kWindow, 91, off, false, true, false},
      {"a sheet of the observed window", 95, kWindow, off, false, true, false},
      {"another window, frame alike: numbers decide", 80, kWindow, kFrame, false, false, true},
      {"another window, made focused by the main write", 80, kWindow, off, true, true, true},
      {"no focused number: frame within 2 points", std::nullopt, kWindow, near, false, true, false},
      {"no observed number: frame 2 points off", 80, std::nullopt, off, false, false, true},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto focused = FakeElement::make("AXWindow", kPid)->frame(c.focusedFrame);
    auto sheet = FakeElement::make("AXSheet", kPid);
    f.window->add(sheet);
    f.numbers[sheet.get()] = 95;
    f.numbers.erase(f.window.get());
    if (c.observedNumber) f.numbers[f.window.get()] = *c.observedNumber;
    if (c.focusedNumber) f.numbers[focused.get()] = *c.focusedNumber;
    f.app->set("AXFocusedWindow", Value(ElementRef(focused)));
    f.window->settable = {"AXMain"};
    if (c.mainWriteFocuses) {
      f.window->onWrite = [&f](const std::string&, const Value&) {
        f.app->set("AXFocusedWindow", Value(ElementRef(f.window)));
      };
    }
    auto run = f.run();
    EXPECT_EQ(run.focusWindow(), c.expected) << c.what;
    EXPECT_EQ(f.window->written("AXMain").has_value(), c.mainWritten) << c.what;
  }
  Fixture none;
  none.window->settable = {"AXMain"};
  auto run = none.run();
  EXPECT_FALSE(run.focusWindow());
  auto written = none.window->written("AXMain");
  ASSERT_TRUE(written);
  EXPECT_EQ(std::get<bool>(*written), true);
}

TEST(BriefActivation, RunBrieflyFillsTheReportAndWatchesASaveItsDocument) {
  std::string path = "/tmp/orvanes-document-XXXXXX";
  int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  close(fd);
  auto touch = [&] {
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
  };
  struct Case {
    const char* what;
    std::optional<std::string> character;
    std::optional<std::int64_t> modifiers;
    std::optional<std::string> document;
    bool written;  // the press writes the file
    std::optional<bool> saved;
    int watchPauses;
  };
  std::string file = "file://" + path;
  const Case cases[] = {
      {"a save that writes the file", "s", 0, file, true, true, 0},
      {"a save that does not: 30 checks", "S", 0, file, false, false, 30},
      {"shift-save is not watched", "S", 1, file, true, std::nullopt, 0},
      {"no shortcut", std::nullopt, std::nullopt, file, true, std::nullopt, 0},
      {"no document", "S", 0, std::nullopt, true, std::nullopt, 0},
      {"a document that is not a file", "S", 0, "https://example.com/doc", true, std::nullopt, 0},
      {"a file that is not there", "S", 0, "file:///nonexistent/orvanes-document", true, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    Fixture f;
    if (c.character) f.item->set("AXMenuItemCmdChar", Value(*c.character));
    if (c.modifiers) f.item->set("AXMenuItemCmdModifiers", Value(*c.modifiers));
    if (c.document) f.window->set("AXDocument", Value(*c.document));
    f.desktop.onFocus = [&](std::uint32_t w) {
      if (w == kWindow) f.bringToFront(kTarget);
      if (w == kPersonWindow) {
        if (c.written) touch();
        f.bringToFront(kPerson);
      }
    };
    auto run = f.run();
    run.runBriefly(f.item, "Save");
    EXPECT_EQ(run.activation_, (Json{{"ms", 0}, {"restored", true}})) << c.what;
    EXPECT_EQ(run.documentSaved_, c.saved) << c.what;
    EXPECT_EQ(f.item->messagingTimeout(), 0.25f) << c.what;
    EXPECT_EQ(std::count(f.desktop.slept.begin(), f.desktop.slept.end(), 50ms), c.watchPauses) << c.what;
  }
  std::filesystem::remove(path);

  // A refusal leaves both slots unset.
  Fixture busy;
  busy.desktop.hands.buttonHeld = true;
  busy.item->set("AXMenuItemCmdChar", "S")->set("AXMenuItemCmdModifiers", Value(std::int64_t{0}));
  auto run = busy.run();
  EXPECT_THROW(run.runBriefly(busy.item, "Save"), ControlError);
  EXPECT_FALSE(run.activation_);
  EXPECT_FALSE(run.documentSaved_);
}

}  // namespace
}  // namespace velmiro::computer::input
