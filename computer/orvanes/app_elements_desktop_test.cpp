// What real apps show an agent and what their elements' own actions do, on the
// desktop of scripts/with-desktop.sh: observations and input requests to the
// real executable, each app behind the person's own window, outcomes read by
// this process's own accessibility client. Every test checks that the
// person's pointer, active window and stacking order are as they were.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "computer/orvanes/testing/input_desktop.h"
#include "computer/orvanes/testing/seen_apps.h"
#include "platform/workspace/workspace.h"

namespace velmiro::computer {
namespace {

using namespace testing::seen_apps;
using namespace std::chrono_literals;

bool installed(const std::string& program) {
  for (const char* dir : {"/usr/bin/", "/usr/lib/libreoffice/program/"}) {
    if (access((dir + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// A folder of the test's own with a text document and a table, gone with it.
struct Documents : Folder {
  Documents() : Folder("/tmp/orvanes-elements-XXXXXX") {
    std::ofstream(path / "a.txt") << "Hello world paragraph one.\n";
    std::ofstream(path / "s.csv") << "a,b\n1,2\n";
  }
};

// What an element of an observation must show: its role (without "AX"), and
// where given its label, a text its value holds, its checked state.
struct Shown {
  std::string role;
  std::optional<std::string> label;
  std::optional<std::string> valueHolds;
  std::optional<Json> checked;

  bool operator()(const Json& e) const {
    if (e.value("role", std::string()) != role) return false;
    if (label && e.value("label", std::string()) != *label) return false;
    if (valueHolds && e.value("value", std::string()).find(*valueHolds) == std::string::npos) return false;
    if (checked && (!e.contains("checked") || e["checked"] != *checked)) return false;
    return true;
  }
  friend std::ostream& operator<<(std::ostream& out, const Shown& s) {
    return out << s.role << " " << s.label.value_or("*") << " " << s.valueHolds.value_or("*") << " "
               << (s.checked ? s.checked->dump() : "*");
  }
};

std::optional<Seen> observeShowing(const std::string& app, const std::vector<Shown>& wanted) {
  return observeUntil(
      app,
      [&](const Seen& s) {
        return std::all_of(wanted.begin(), wanted.end(), [&](const Shown& w) { return s.index(w) >= 0; });
      },
      std::nullopt, 40s);
}

Json input(const Seen& s, Json fields) {
  fields["expected"] = s.expected;
  return request(fields);
}

// The first element of the app's windows whose role and title are these, read
// by this process's own client.
ax::ElementRef elementOf(ax::Accessibility& accessibility, pid_t pid, const std::string& role,
                         const std::string& title) {
  for (const auto& window : axWindows(*accessibility.applicationElement(pid))) {
    for (const auto& e : collectElements(window)) {
      if (axText(*e, ax::kAttrRole) == role && axText(*e, ax::kAttrTitle) == title) return e;
    }
  }
  return nullptr;
}

// The app's window is shown and the desktop names the app as observations
// find it; then the person's window comes in front of it.
bool listed(const DesktopApp& app, const std::string& name) {
  auto workspace = platform::workspace::makeX11Workspace();
  bool shown = waitFor(
      [&] {
        for (const auto& w : workspace->shareableWindows(true, true)) {
          if (w.ownerPid == app.pid()) return true;
        }
        return false;
      },
      40s);
  // LibreOffice's first start with a new profile takes its time.
  return shown && waitFor([&] { return testing::listedAs(app.pid(), name); }, 60s);
}

class AppElementsDesktop : public testing::DesktopTest {};

// What the agent needs to read is in the element list, under the roles the
// list is made of: a dialog's question, a calculator's display, a document's
// text, a file list's cells, check boxes with their state.
TEST_F(AppElementsDesktop, AppsListTheElementsAnAgentNeeds) {
  Documents folder;
  struct Case {
    std::vector<std::string> argv;
    std::string observedAs;
    std::vector<Shown> wanted;
  };
  const Case cases[] = {
      {{"zenity", "--question", "--text", "Delete the file?"},
       "zenity",
       {{"StaticText", "Delete the file?"}, {"Button", "Yes"}, {"Button", "No"}}},
      {{"zenity", "--file-selection", "--filename=" + folder.path.string() + "/"},
       "zenity",
       {{"Cell", "s.csv"}, {"Cell", "a.txt"}, {"Button", "OK"}}},
      {{"kcalc"}, "kcalc", {{"StaticText", "0"}, {"Button", "7"}}},
      {{"featherpad", "--standalone"},
       "FeatherPad",
       {{"CheckBox", "Match Case (F5)", std::nullopt, Json(false)}, {"MenuItem", "File"}}},
      {{"gtk3-widget-factory"},
       "gtk3-widget-factory",
       {{"CheckBox", std::nullopt, std::nullopt, Json(true)}, {"CheckBox", std::nullopt, std::nullopt, Json(false)},
        {"RadioButton", std::nullopt, std::nullopt, Json(true)}}},
  };
  std::string missing;
  for (const auto& c : cases) {
    if (!installed(c.argv[0])) {
      missing += " " + c.argv[0];
      continue;
    }
    DesktopApp app(c.argv);
    ASSERT_TRUE(listed(app, c.observedAs)) << c.argv[0];
    PersonWindow person;
    ASSERT_TRUE(person.inFront());
    auto before = PersonState::now();
    auto s = observeShowing(c.observedAs, c.wanted);
    if (!s) {
      auto last = request({{"operation", "observe"}, {"app", c.observedAs}});
      for (const auto& w : c.wanted) ADD_FAILURE() << c.argv[0] << " shows no " << w << ": " << last.dump();
    }
    EXPECT_EQ(PersonState::now(), before) << c.argv[0];
  }
  if (!missing.empty()) GTEST_SKIP() << "not installed (scripts/install-deps.sh installs them):" << missing;
}

// LibreOffice names its actions only where GetName answers ("press", "click"):
// its Bold button by index and its Format › Text › Bold by menu both go.
TEST_F(AppElementsDesktop, LibreOfficeWritersBoldGoesByIndexAndByMenu) {
  if (!installed("soffice.bin")) GTEST_SKIP() << "LibreOffice Writer is not installed";
  Documents folder;
  Folder profile("/tmp/orvanes-elements-XXXXXX");
  // Through its launcher, which starts it again after it made a new profile;
  // the GTK 3 plugin, which a desktop session selects (this one is none).
  DesktopApp launcher({"libreoffice", "--writer", "--norestore", "--nologo",
                       "-env:UserInstallation=file://" + profile.path.string(), (folder.path / "a.txt").string()},
                      {{"SAL_USE_VCLPLUGIN", "gtk3"}});
  std::optional<pid_t> found;
  ASSERT_TRUE(waitFor([&] { return (found = testing::foundAs(launcher.pid(), "libreoffice-writer")).has_value(); },
                      90s));
  struct Stop {
    pid_t pid;
    ~Stop() { kill(pid, SIGKILL); }
  } stop{*found};
  struct {
    pid_t value;
    pid_t pid() const { return value; }
  } writer{*found};
  PersonWindow person;
  ASSERT_TRUE(person.inFront());
  auto before = PersonState::now();
  Shown bold{"CheckBox", "Bold", std::nullopt, Json(false)};
  auto s = observeShowing("libreoffice-writer", {bold, {"TextArea", std::nullopt, "Hello world paragraph one."}});
  ASSERT_TRUE(s) << request({{"operation", "observe"}, {"app", "libreoffice-writer"}}).dump();

  auto accessibility = ax::makeSystemAccessibility();
  auto boldState = [&] {
    auto e = elementOf(*accessibility, writer.pid(), ax::kRoleCheckBox, "Bold");
    return e ? axNumber(*e, ax::kAttrValue) : std::nullopt;
  };
  Json pressed = input(*s, {{"operation", "click"}, {"element", s->index(bold)}});
  ASSERT_TRUE(pressed["success"]) << pressed;
  EXPECT_EQ(pressed["result"]["method"], "accessibility");
  EXPECT_TRUE(waitFor([&] { return boldState() == std::optional<std::int64_t>(1); })) << "Bold stayed off";

  auto again = observeShowing("libreoffice-writer", {{"CheckBox", "Bold", std::nullopt, Json(true)}});
  ASSERT_TRUE(again);
  Json menu = input(*again, {{"operation", "menu"}, {"path", {"Format", "Text", "Bold"}}});
  ASSERT_TRUE(menu["success"]) << menu;
  EXPECT_EQ(menu["result"]["method"], "accessibility");
  EXPECT_TRUE(waitFor([&] { return boldState() == std::optional<std::int64_t>(0); })) << "Bold stayed on";
  EXPECT_EQ(PersonState::now(), before);
}

// Qt names its actions "Press" and "Toggle": FeatherPad's Match Case check box
// is checked by index, and says so.
TEST_F(AppElementsDesktop, AQtCheckBoxIsCheckedByIndex) {
  if (!installed("featherpad")) GTEST_SKIP() << "FeatherPad is not installed";
  DesktopApp featherpad({"featherpad", "--standalone"});
  ASSERT_TRUE(listed(featherpad, "FeatherPad"));
  PersonWindow person;
  ASSERT_TRUE(person.inFront());
  auto before = PersonState::now();
  Shown matchCase{"CheckBox", "Match Case (F5)", std::nullopt, Json(false)};
  auto s = observeShowing("FeatherPad", {matchCase});
  ASSERT_TRUE(s);
  Json toggled = input(*s, {{"operation", "click"}, {"element", s->index(matchCase)}});
  ASSERT_TRUE(toggled["success"]) << toggled;
  EXPECT_EQ(toggled["result"]["method"], "accessibility");
  auto accessibility = ax::makeSystemAccessibility();
  EXPECT_TRUE(waitFor([&] {
    for (const auto& window : axWindows(*accessibility->applicationElement(featherpad.pid()))) {
      for (const auto& e : collectElements(window)) {
        if (axText(*e, ax::kAttrDescription) == std::optional<std::string>("Match Case (F5)")) {
          return axNumber(*e, ax::kAttrValue) == std::optional<std::int64_t>(1);
        }
      }
    }
    return false;
  })) << "Match Case stayed off";
  EXPECT_TRUE(observeShowing("FeatherPad", {{"CheckBox", "Match Case (F5)", std::nullopt, Json(true)}}));
  EXPECT_EQ(PersonState::now(), before);
}

// The rows of a Qt drop-down's closed list keep the showing state at places of
// no screen: they are not listed. FeatherPad's search field keeps what was
// searched for in such a list.
TEST_F(AppElementsDesktop, AQtDropDownsClosedListShowsNoRows) {
  if (!installed("featherpad")) GTEST_SKIP() << "FeatherPad is not installed";
  DesktopApp featherpad({"featherpad", "--standalone"});
  ASSERT_TRUE(listed(featherpad, "FeatherPad"));
  // The person searches for "velmiro" while FeatherPad is in front.
  Shown search{"TextField"};
  auto s = observeShowing("FeatherPad", {search});
  ASSERT_TRUE(s);
  Json typed = input(*s, {{"operation", "set_text"}, {"element", s->index(search)}, {"text", "velmiro"}});
  ASSERT_TRUE(typed["success"]) << typed;
  ASSERT_TRUE(waitFor([&] { return testing::activeOwner() == featherpad.pid(); }));
  platform::x11::personTapsKey("Return");
  auto accessibility = ax::makeSystemAccessibility();
  // The list holds the search, listed at a place outside the window.
  ASSERT_TRUE(waitFor([&] {
    for (const auto& window : axWindows(*accessibility->applicationElement(featherpad.pid()))) {
      std::vector<ax::ElementRef> stack{window};
      for (int visited = 0; !stack.empty() && visited < 2000; ++visited) {
        auto e = stack.back();
        stack.pop_back();
        if (axText(*e, ax::kAttrRole) == std::optional<std::string>(ax::kRoleRow) &&
            axText(*e, ax::kAttrTitle) == std::optional<std::string>("velmiro")) {
          return true;
        }
        for (const auto& child : axElements(*e, ax::kAttrChildren).value_or(std::vector<ax::ElementRef>{})) {
          stack.push_back(child);
        }
      }
    }
    return false;
  })) << "FeatherPad keeps no search history";

  PersonWindow person;
  ASSERT_TRUE(person.inFront());
  auto after = observeShowing("FeatherPad", {search});
  ASSERT_TRUE(after);
  const Json& bounds = after->result["bounds"];
  for (const auto& e : after->result["elements"]) {
    EXPECT_NE(e.value("label", std::string()) + e.value("role", std::string()), "velmiroRow") << e.dump();
    EXPECT_GE(e["frame"][0].get<double>(), -1) << e.dump();
    EXPECT_GE(e["frame"][1].get<double>(), -1) << e.dump();
  }
  EXPECT_GT(bounds["width"].get<double>(), 0);
}

// Thunar fills each menu as it opens: `menu` opens it to find the item, and a
// menu opened for an item it does not hold is closed again, its grab of the
// keyboard with it.
TEST_F(AppElementsDesktop, ThunarsMenusAreChosenThoughFilledOnlyAsTheyOpen) {
  if (!installed("thunar")) GTEST_SKIP() << "Thunar is not installed";
  Documents folder;
  DesktopApp thunar({"thunar", folder.path.string()});
  ASSERT_TRUE(listed(thunar, "Thunar"));
  PersonWindow person;
  ASSERT_TRUE(person.inFront());
  auto before = PersonState::now();
  auto s = observeShowing("Thunar", {{"Button", "Back"}});
  ASSERT_TRUE(s);

  Json missing = input(*s, {{"operation", "menu"}, {"path", {"View", "No Such View"}}});
  EXPECT_EQ(missing["error_type"], "menu_item_not_found") << missing;
  EXPECT_NE(missing["error"].get<std::string>().find("List View"), std::string::npos) << missing;
  // Answered once closed: no wait.
  EXPECT_FALSE(platform::x11::keyboardOrPointerGrabbed()) << "the opened menu kept the keyboard and pointer";

  Json chosen = input(*s, {{"operation", "menu"}, {"path", {"View", "List View"}}});
  ASSERT_TRUE(chosen["success"]) << chosen;
  EXPECT_EQ(chosen["result"]["method"], "accessibility");
  // The list view shows the files as cells, which the icon view does not.
  EXPECT_TRUE(observeShowing("Thunar", {{"Cell", "a.txt"}, {"Cell", "s.csv"}}));
  EXPECT_FALSE(platform::x11::keyboardOrPointerGrabbed());
  EXPECT_EQ(PersonState::now(), before);
}

// A file dialog's row is selected by its name's cell, which GTK 3 keeps inside
// the cell of its column: the table above selects it.
TEST_F(AppElementsDesktop, AFileListsRowIsSelectedByItsCell) {
  if (!installed("zenity")) GTEST_SKIP() << "zenity is not installed";
  Documents folder;
  DesktopApp zenity({"zenity", "--file-selection", "--filename=" + folder.path.string() + "/"});
  ASSERT_TRUE(listed(zenity, "zenity"));
  PersonWindow person;
  ASSERT_TRUE(person.inFront());
  auto before = PersonState::now();
  Shown file{"Cell", "s.csv"};
  auto s = observeShowing("zenity", {file});
  ASSERT_TRUE(s);
  Json selected = input(*s, {{"operation", "click"}, {"element", s->index(file)}});
  ASSERT_TRUE(selected["success"]) << selected;
  EXPECT_EQ(selected["result"]["method"], "accessibility_select");
  auto accessibility = ax::makeSystemAccessibility();
  EXPECT_TRUE(waitFor([&] {
    auto cell = elementOf(*accessibility, zenity.pid(), ax::kRoleCell, "s.csv");
    return cell && axBool(*cell, ax::kAttrSelected) == std::optional<bool>(true);
  })) << "the row of s.csv is not selected";
  // Selected, not chosen: the dialog is still open.
  EXPECT_EQ(kill(zenity.pid(), 0), 0);
  EXPECT_EQ(PersonState::now(), before);
}

}  // namespace
}  // namespace velmiro::computer
