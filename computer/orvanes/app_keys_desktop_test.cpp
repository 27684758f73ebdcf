// Typing, keys, and clicks and wheel turns as events, run by the real
// executable against real apps in the background on the desktop of
// scripts/with-desktop.sh. Each checks that the person's pointer, active
// window and stacking order are as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "computer/orvanes/testing/input_desktop.h"
#include "computer/orvanes/testing/refusals.h"
#include "tests/support/files.h"

namespace velmiro::computer {
namespace {

using namespace testing::input_desktop;

using testing::kNeedsActivation;
using testing::kPointerRefused;

using velmiro::testing::readFile;

std::string received(const std::string& output) { return testing::receivedLines(output); }

// A window of the person's own that holds the focus, so that the app under
// test is in the background.
struct PersonWindow {
  DesktopApp app{{"xterm", "-title", "person", "-e", "sh", "-c", "sleep 600"}};

  // Waits until the person's window is the active one instead of `other`.
  bool inFront(std::uint32_t other) {
    return waitFor([&] {
      auto active = PersonState::now().activeWindow();
      return active && *active != other;
    });
  }
};

// Apps under test in the background, behind a window of the person's own.
class AppKeysDesktop : public testing::DesktopTest {
 protected:
  // Observes the app's window, then brings the person's window in front of it
  // and notes the person's desktop as it is then.
  void observeBehindThePerson(pid_t pid, bool accessible = true, std::size_t fewest = 3) {
    o = testing::observe(pid, accessible, fewest);
    ASSERT_FALSE(o.expected.is_null());
    person.emplace();
    ASSERT_TRUE(person->inFront(o.windowId));
    before = PersonState::now();
  }

  Observed o;
  std::optional<PersonWindow> person;
  PersonState before;
};

// The text of the first element of this role in the app's windows.
std::optional<std::string> textOf(pid_t pid, const std::string& role) {
  auto accessibility = ax::makeSystemAccessibility();
  for (const auto& window : axWindows(*accessibility->applicationElement(pid))) {
    for (const auto& e : collectElements(window)) {
      if (axText(*e, "AXRole") == role) return axText(*e, "AXValue");
    }
  }
  return std::nullopt;
}

TEST_F(AppKeysDesktop, XtermTakesKeysAClickAndTheWheelAsEvents) {
  char folder[] = "/tmp/velmiro-keys-XXXXXX";
  ASSERT_TRUE(mkdtemp(folder));
  std::string file = std::string(folder) + "/typed";
  // The button and the wheel each type a mark of their own into the terminal.
  DesktopApp xterm({"xterm", "-xrm", "*allowSendEvents: true", "-xrm",
                    "*VT100.translations: #override <Btn1Up>: string(\"[click]\")\\n<Btn4Down>: string(\"[wheel]\")",
                    "-e", "sh", "-c", "cat > " + file});
  ASSERT_NO_FATAL_FAILURE(observeBehindThePerson(xterm.pid(), false));

  Json typed = request(o, {{"operation", "type"}, {"text", "Velmiro typed this\n"}});
  ASSERT_TRUE(typed["success"]) << typed;
  EXPECT_EQ(typed["result"]["method"], "event");
  EXPECT_TRUE(waitFor([&] { return readFile(file) == "Velmiro typed this\n"; })) << readFile(file);

  Json middle = testing::middle(o);
  Json click = request(o, {{"operation", "click"}, {"point", middle}});
  ASSERT_TRUE(click["success"]) << click;
  EXPECT_EQ(click["result"]["method"], "event");
  Json wheel = request(o, {{"operation", "scroll"}, {"point", middle}, {"dx", 0}, {"dy", 40}});
  ASSERT_TRUE(wheel["success"]) << wheel;
  EXPECT_EQ(wheel["result"]["method"], "event");
  Json enter = request(o, {{"operation", "press_key"}, {"keys", {"RETURN"}}});
  ASSERT_TRUE(enter["success"]) << enter;
  EXPECT_TRUE(waitFor([&] { return readFile(file) == "Velmiro typed this\n[click][wheel]\n"; })) << readFile(file);
  EXPECT_EQ(PersonState::now(), before);
  std::remove(file.c_str());
  rmdir(folder);
}

TEST_F(AppKeysDesktop, TypesIntoMousepadInTheBackgroundAndRefusesItsPointerEvents) {
  // Without its single-instance server: a Mousepad running on the desktop
  // would otherwise open the window, and this process would end at once.
  DesktopApp mousepad({"mousepad", "--disable-server"});
  // Its window shows a menu bar and the text.
  ASSERT_NO_FATAL_FAILURE(observeBehindThePerson(mousepad.pid(), true, 2));

  Json typed = request(o, {{"operation", "type"}, {"text", "Velmiro typed\tthis\n"}});
  ASSERT_TRUE(typed["success"]) << typed;
  EXPECT_EQ(typed["result"]["method"], "event");
  EXPECT_TRUE(waitFor([&] { return textOf(mousepad.pid(), "AXTextArea") == "Velmiro typed\tthis\n"; }))
      << textOf(mousepad.pid(), "AXTextArea").value_or("(none)");
  Json left = request(o, {{"operation", "press_key"}, {"keys", {"LEFT"}}});
  ASSERT_TRUE(left["success"]) << left;
  EXPECT_EQ(left["result"]["method"], "event");

  // GTK 3 drops pointer buttons and the wheel sent from outside.
  Json middle = testing::middle(o);
  for (Json r : {Json{{"operation", "click"}, {"point", middle}, {"click_count", 2}},
                 Json{{"operation", "scroll"}, {"point", middle}, {"dx", 40}, {"dy", 0}}}) {
    r["expected"] = o.expected;
    Json refused = request(r);
    EXPECT_EQ(refused["error_type"], "native_control_failed") << refused;
    EXPECT_EQ(refused["error"], kPointerRefused);
    EXPECT_EQ(refused["dispatched"], false);
  }
  EXPECT_EQ(textOf(mousepad.pid(), "AXTextArea"), "Velmiro typed\tthis\n");
  EXPECT_EQ(PersonState::now(), before);
}

TEST_F(AppKeysDesktop, Gtk4GetsNoEventsAndNothingIsSent) {
  DesktopApp app({testing::testAppPath()});
  ASSERT_NO_FATAL_FAILURE(observeBehindThePerson(app.pid()));
  std::string log = received(app.output());

  // Keys only while its window is the active one, which this request does
  // not allow.
  Json keys = request(o, {{"operation", "press_key"}, {"keys", {"CMD", "B"}}});
  EXPECT_EQ(keys["error_type"], "native_control_failed") << keys;
  EXPECT_EQ(keys["error"], kNeedsActivation);
  EXPECT_EQ(keys["dispatched"], false);
  Json middle = testing::middle(o);
  Json wheel = request(o, {{"operation", "scroll"}, {"point", middle}, {"dx", -40}, {"dy", 0}});
  EXPECT_EQ(wheel["error_type"], "native_control_failed") << wheel;
  EXPECT_EQ(wheel["error"], kPointerRefused);
  EXPECT_EQ(received(app.output()), log);
  EXPECT_EQ(PersonState::now(), before);
}

TEST_F(AppKeysDesktop, TypesIntoTheFocusedGtk4EntryThroughItsSelection) {
  DesktopApp app({testing::testAppPath()});
  o = testing::observe(app.pid());
  ASSERT_FALSE(o.expected.is_null());
  // GTK 4 tells its focused element (the entry, first in the window) while its
  // window is the active one, as a new window is.
  ASSERT_TRUE(waitFor([&] { return PersonState::now().activeWindow() == o.windowId; }));
  before = PersonState::now();
  std::string text = "Gr\u00fc\u00dfe \u2713 \U0001F600";
  Json typed = request(o, {{"operation", "type"}, {"text", text}});
  ASSERT_TRUE(typed["success"]) << typed;
  EXPECT_EQ(typed["result"]["method"], "accessibility");
  EXPECT_TRUE(waitFor([&] { return app.output().find("entry " + text + "\n") != std::string::npos; }))
      << received(app.output());
  EXPECT_EQ(PersonState::now(), before);
}

TEST_F(AppKeysDesktop, FeatherPadTakesKeysAndAClickAndTheFocusComesBack) {
  DesktopApp featherpad({"featherpad"});
  ASSERT_NO_FATAL_FAILURE(observeBehindThePerson(featherpad.pid()));

  // Text goes in by events, or through the focused element where Qt still
  // tells it so soon after its window went to the background.
  Json typed = request(o, {{"operation", "type"}, {"text", "Velmiro typed this"}});
  ASSERT_TRUE(typed["success"]) << typed;
  EXPECT_TRUE(waitFor([&] { return textOf(featherpad.pid(), "AXTextArea") == "Velmiro typed this"; }))
      << textOf(featherpad.pid(), "AXTextArea").value_or("(none)") << typed;
  Json key = request(o, {{"operation", "press_key"}, {"keys", {"SHIFT", "X"}}});
  ASSERT_TRUE(key["success"]) << key;
  EXPECT_EQ(key["result"]["method"], "event");
  EXPECT_TRUE(waitFor([&] {
    auto text = textOf(featherpad.pid(), "AXTextArea").value_or("");
    return text.find('X') != std::string::npos && text.size() == std::string("Velmiro typed thisX").size();
  })) << textOf(featherpad.pid(), "AXTextArea").value_or("(none)");

  // Copy, with nothing selected, is turned off: nothing is sent. Qt keeps
  // Select All enabled in the background but fires it only in its active
  // window: its keys are typed for a split second, and the answer names the
  // item.
  Json copy = request(o, {{"operation", "press_key"}, {"keys", {"CMD", "C"}}});
  EXPECT_EQ(copy["error_type"], "shortcut_unavailable") << copy;
  EXPECT_EQ(copy["error"],
            "CMD+C is FeatherPad's Edit \u203A Copy, which is turned off while FeatherPad is in the background. Ask "
            "the person to bring FeatherPad to the front first, or to do this themselves. Nothing was sent.");

  Json all = request(o, {{"operation", "press_key"}, {"keys", {"CMD", "A"}}, {"allow_activation", true}});
  ASSERT_TRUE(all["success"]) << all;
  EXPECT_EQ(all["result"]["method"], "brief_activation");
  EXPECT_EQ(all["result"]["shortcut"], (Json{"Edit", "Select All"})) << all;

  Json middle = testing::middle(o);
  Json click = request(o, {{"operation", "click"}, {"point", middle}, {"click_count", 2}});
  ASSERT_TRUE(click["success"]) << click;
  EXPECT_EQ(click["result"]["method"], "event");
  // Qt makes its window active on a click; the person's window gets the focus
  // back, and the window its place.
  EXPECT_TRUE(waitFor([&] { return PersonState::now() == before; }));
  EXPECT_EQ(PersonState::now(), before);
}

}  // namespace
}  // namespace velmiro::computer
