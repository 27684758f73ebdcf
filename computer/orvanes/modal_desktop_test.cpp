// Actions that open a modal dialog or a drop-down's list in real apps of the
// desktop of scripts/with-desktop.sh, behind the person's own window: the app
// keeps answering after the dialog opened and a key went to it, no grab of the
// person's keyboard or pointer is left behind, and the person's focus stays
// theirs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "computer/orvanes/testing/input_desktop.h"
#include "computer/orvanes/testing/seen_apps.h"
#include "platform/workspace/workspace.h"

namespace velmiro::computer {
namespace {

using namespace testing::seen_apps;
using testing::windowTitled;
using namespace std::chrono_literals;

bool nothingGrabbed() {
  auto held = platform::x11::grabsHeld();
  return !held.keyboard && !held.pointer;
}

// Where a window stands in the stacking order, bottom first; -1 when it is not there.
long stackedAt(const PersonState& state, std::uint32_t window) {
  if (!state.stacking) return -1;
  auto it = std::find(state.stacking->begin(), state.stacking->end(), window);
  return it == state.stacking->end() ? -1 : it - state.stacking->begin();
}

// Skips the test where the app is not installed (scripts/install-deps.sh
// installs it).
#define NEEDS_APP(name)                                                                         \
  do {                                                                                          \
    if (!onPath(name)) GTEST_SKIP() << name << " is not installed (scripts/install-deps.sh)"; \
  } while (false)

bool onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  for (std::size_t start = 0; start <= folders.size();) {
    auto end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    auto candidate = std::filesystem::path(folders.substr(start, end - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

class ModalDesktop : public testing::DesktopTest {};

TEST_F(ModalDesktop, GnumericKeepsAnsweringAfterItsSaveAsDialogOpenedByMenuTookAKey) {
  NEEDS_APP("gnumeric");
  DesktopApp gnumeric({"gnumeric"});
  ASSERT_TRUE(listedAs(gnumeric.pid(), "gnumeric"));
  auto main = observeUntil("gnumeric", [](const Seen&) { return true; });
  ASSERT_TRUE(main);
  PersonWindow person;
  ASSERT_TRUE(person.inFront());
  auto before = PersonState::now();

  // Gnumeric runs the dialog's loop inside the action it answered at once.
  Json saveAs = request({{"operation", "menu"}, {"path", {"File", "Save As…"}}, {"expected", main->expected}});
  ASSERT_TRUE(saveAs["success"]) << saveAs;
  std::optional<std::uint32_t> dialogWindow;
  ASSERT_TRUE(waitFor([&] { return (dialogWindow = windowTitled(gnumeric.pid(), "Save the current workbook as")).has_value(); }));
  EXPECT_EQ(saveAs["result"]["new_windows"], Json::array({*dialogWindow})) << saveAs;
  auto dialog = observeUntil("gnumeric", [](const Seen& s) { return s.index("TextField") >= 0; }, dialogWindow);
  ASSERT_TRUE(dialog);

  // Each key runs through the app's accessibility bridge, which took the
  // action's connection inside the dialog's loop when it had closed.
  for (const char* key : {"TAB", "HOME"}) {
    Json pressed = request({{"operation", "press_key"}, {"keys", {key}}, {"expected", dialog->expected}});
    ASSERT_TRUE(pressed["success"]) << key << ": " << pressed;
    auto again = observeUntil("gnumeric", [](const Seen& s) { return s.index("TextField") >= 0; }, dialogWindow, 5s);
    ASSERT_TRUE(again) << "Gnumeric stopped answering after " << key;
    EXPECT_TRUE(nothingGrabbed()) << key;
  }
  auto now = PersonState::now();
  EXPECT_EQ(now.activeWindow(), before.activeWindow());
  EXPECT_EQ(now.x, before.x);
  EXPECT_EQ(now.y, before.y);
}

TEST_F(ModalDesktop, KWriteSaveAsByMenuAnswersTheDialogItOpenedAndGivesThePersonTheirFocusBack) {
  NEEDS_APP("kwrite");
  char folder[] = "/tmp/orvanes-modal-XXXXXX";
  ASSERT_TRUE(mkdtemp(folder));
  auto file = std::filesystem::path(folder) / "notes.txt";
  std::ofstream(file) << "notes\n";
  // KWrite has a Save As item only with a document; its tree is on the bus
  // only when asked for (not what this test is about).
  DesktopApp kwrite({"kwrite", file.string()}, {{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}});
  ASSERT_TRUE(listedAs(kwrite.pid(), "kwrite"));
  auto main = observeUntil("kwrite", [](const Seen&) { return true; });
  ASSERT_TRUE(main);
  PersonWindow person;
  ASSERT_TRUE(person.inFront());
  auto before = PersonState::now();

  // Qt answers the action only once its dialog's loop has ended.
  Json saveAs = request({{"operation", "menu"}, {"path", {"File", "Save As..."}}, {"expected", main->expected}});
  ASSERT_TRUE(saveAs["success"]) << saveAs;
  EXPECT_EQ(saveAs["result"]["method"], "accessibility");
  EXPECT_EQ(saveAs["result"]["action"], "invoked") << saveAs;
  std::optional<std::uint32_t> dialogWindow;
  ASSERT_TRUE(waitFor([&] { return (dialogWindow = windowTitled(kwrite.pid(), "Save File — KWrite")).has_value(); }));
  EXPECT_EQ(saveAs["result"]["new_windows"], Json::array({*dialogWindow})) << saveAs;

  // The dialog took the active window; it goes back to the person's, and
  // the dialog below it.
  ASSERT_TRUE(waitFor([&] {
    auto now = PersonState::now();
    return now.activeWindow() == before.activeWindow() &&
           stackedAt(now, *dialogWindow) < stackedAt(now, *before.activeWindow());
  })) << ::testing::PrintToString(PersonState::now());
  EXPECT_EQ(PersonState::now().x, before.x);
  EXPECT_TRUE(nothingGrabbed());
  std::filesystem::remove_all(folder);
}

TEST_F(ModalDesktop, AGeditDropDownIsChosenByItsItemWithoutAGrab) {
  NEEDS_APP("gedit");
  DesktopApp gedit({"gedit", "--standalone"});
  ASSERT_TRUE(listedAs(gedit.pid(), "gedit"));
  auto main = observeUntil("gedit", [](const Seen& s) { return s.index("TextArea") >= 0; });
  ASSERT_TRUE(main);
  PersonWindow person;
  ASSERT_TRUE(person.inFront());
  auto before = PersonState::now();

  Json saveAs = request({{"operation", "press_key"}, {"keys", {"CTRL", "SHIFT", "S"}}, {"expected", main->expected}});
  ASSERT_TRUE(saveAs["success"]) << saveAs;
  std::optional<std::uint32_t> dialogWindow;
  ASSERT_TRUE(waitFor([&] { return (dialogWindow = windowTitled(gedit.pid(), "Save As")).has_value(); }));
  auto dialog = observeUntil(
      "gedit", [](const Seen& s) { return s.index("PopUpButton", "Unix/Linux") >= 0; }, dialogWindow);
  ASSERT_TRUE(dialog);
  int lineEnding = dialog->index("PopUpButton", "Unix/Linux");

  // Opened, its list would hold the person's keyboard and pointer.
  Json clicked = request({{"operation", "click"}, {"element", lineEnding}, {"expected", dialog->expected}});
  EXPECT_EQ(clicked["error_type"], "invalid_arguments") << clicked;
  EXPECT_NE(clicked.value("error", std::string()).find("Windows"), std::string::npos) << clicked;
  EXPECT_TRUE(nothingGrabbed());

  Json chosen = request({{"operation", "set_text"}, {"element", lineEnding}, {"text", "Windows"}, {"expected", dialog->expected}});
  ASSERT_TRUE(chosen["success"]) << chosen;
  EXPECT_TRUE(nothingGrabbed());
  auto after = observeUntil(
      "gedit", [&](const Seen& s) { return s.index("PopUpButton", "Windows") == lineEnding; }, dialogWindow, 5s);
  EXPECT_TRUE(after) << "the item was not chosen";
  EXPECT_EQ(PersonState::now().activeWindow(), before.activeWindow());
}

}  // namespace
}  // namespace velmiro::computer
