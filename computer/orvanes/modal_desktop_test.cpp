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
#include <map>
#include <set>
#include <sstream>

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
  // KWrite has a Save As item only with a document. Started as a person's
  // session starts it: Qt on X11 puts its tree on the bus whatever the
  // desktop's accessibility setting says.
  DesktopApp kwrite({"kwrite", file.string()});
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

std::optional<std::string> fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::optional<std::string> titleOf(pid_t pid, std::uint32_t window) {
  for (const auto& w : platform::workspace::makeX11Workspace()->shareableWindows(true, false)) {
    if (w.ownerPid == pid && w.windowId == window) return w.title;
  }
  return std::nullopt;
}

// KWrite behind the person's window, in a folder of the run's own that holds
// its XDG folders too (no session or recent document of an earlier run comes
// back); the folder goes with the run.
struct KWriteRun {
  std::filesystem::path folder;
  std::optional<DesktopApp> kwrite;
  std::optional<PersonWindow> person;
  std::optional<Seen> main;
  std::optional<PersonState> before;

  KWriteRun() {
    char name[] = "/tmp/orvanes-kwrite-XXXXXX";
    folder = mkdtemp(name);
  }
  ~KWriteRun() {
    kwrite.reset();
    std::filesystem::remove_all(folder);
  }

  // KWrite started with `arguments`, observed until `ready` accepts its
  // window; then the person's window comes in front.
  bool start(std::vector<std::string> arguments, const std::function<bool(const Seen&)>& ready) {
    // A profile of its own; nothing else of a person's session differs (Qt on
    // X11 puts its tree on the bus whatever the accessibility setting says).
    std::map<std::string, std::string> environment;
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
      environment[variable] = (folder / variable).string();
      std::filesystem::create_directories(environment[variable]);
    }
    arguments.insert(arguments.begin(), "kwrite");
    kwrite.emplace(arguments, environment);
    if (!listedAs(kwrite->pid(), "kwrite") || !(main = observeUntil("kwrite", ready))) return false;
    person.emplace();
    if (!person->inFront()) return false;
    before = PersonState::now();
    return true;
  }

  // The Save As dialog that File › Save As... of the main window `from`
  // answered it opened, observed until `ready` accepts it.
  std::optional<Seen> saveAs(const Seen& from, const std::function<bool(const Seen&)>& ready) {
    Json answer = request({{"operation", "menu"}, {"path", {"File", "Save As..."}}, {"expected", from.expected}});
    EXPECT_TRUE(answer["success"]) << answer;
    if (!answer["result"].contains("new_windows") || answer["result"]["new_windows"].size() != 1) {
      ADD_FAILURE() << "no one new window: " << answer;
      return std::nullopt;
    }
    dialogWindow = answer["result"]["new_windows"][0];
    return observeUntil("kwrite", ready, dialogWindow);
  }
  std::uint32_t dialogWindow = 0;

  bool gone(std::uint32_t window) const {
    return waitFor([&] { return !titleOf(kwrite->pid(), window); });
  }
};

// Qt's file dialog: the agent writes the path into its name field and presses
// Save, as a person would type and click.
TEST_F(ModalDesktop, SavesANewKWriteDocumentAsAGivenPathThroughItsDialog) {
  NEEDS_APP("kwrite");
  KWriteRun run;
  ASSERT_TRUE(run.start({}, [](const Seen& s) { return s.index("Button", "New File") >= 0; }));
  const Seen& welcome = *run.main;
  Json created = request({{"operation", "click"}, {"element", welcome.index("Button", "New File")},
                          {"expected", welcome.expected}});
  ASSERT_TRUE(created["success"]) << created;
  auto document = observeUntil("kwrite", [](const Seen& s) { return s.index("TextArea", "Untitled") >= 0; });
  ASSERT_TRUE(document);
  const std::string text = "Saved by orvanes\nthrough the dialog";
  Json written = request({{"operation", "set_text"}, {"element", document->index("TextArea", "Untitled")},
                          {"text", text}, {"expected", document->expected}});
  ASSERT_TRUE(written["success"]) << written;

  auto dialog = run.saveAs(*document, [](const Seen& s) {
    return s.index("TextField", "File name:") >= 0 && s.index("Button", "Save") >= 0;
  });
  ASSERT_TRUE(dialog);
  auto target = run.folder / "saved.txt";
  Json named = request({{"operation", "set_text"}, {"element", dialog->index("TextField", "File name:")},
                        {"text", target.string()}, {"expected", dialog->expected}});
  ASSERT_TRUE(named["success"]) << named;
  EXPECT_EQ(named["result"]["delivery_verified"], true) << named;
  Json save = request({{"operation", "click"}, {"element", dialog->index("Button", "Save")}, {"expected", dialog->expected}});
  ASSERT_TRUE(save["success"]) << save;
  EXPECT_FALSE(save["result"].contains("new_windows")) << save;
  // KWrite ends the file with a line break of its own.
  EXPECT_TRUE(waitFor([&] { return fileText(target) == text + "\n"; })) << fileText(target).value_or("(no file)");
  EXPECT_TRUE(run.gone(run.dialogWindow));
  EXPECT_TRUE(waitFor([&] { return PersonState::now() == *run.before; })) << ::testing::PrintToString(PersonState::now());
  EXPECT_TRUE(nothingGrabbed());
}

// Qt's file dialog takes the file selected in its list over the name field's
// text, and only a field with the focus of the active window (which a dialog
// behind the person's window never has) clears that selection as it changes:
// with a file picked in the list, Save then asks whether to replace that file.
// Qt presses a button a moment after it answered the press, so the answer
// waits for the press and tells the window it opened: it is no plain success.
TEST_F(ModalDesktop, KWriteSaveThatOpensAQuestionAnswersTheQuestionsWindow) {
  NEEDS_APP("kwrite");
  KWriteRun run;
  auto notes = run.folder / "notes.txt";
  std::ofstream(notes) << "notes\n";
  ASSERT_TRUE(run.start({notes.string()}, [](const Seen& s) { return s.index("TextArea", "notes.txt") >= 0; }));
  // Once its list shows the folder's file.
  auto dialog = run.saveAs(*run.main, [](const Seen& s) {
    return s.index("TextField", "File name:") >= 0 && s.index("Cell", "notes.txt") >= 0;
  });
  ASSERT_TRUE(dialog);

  // The agent picks the file in the list, then names another one.
  Json picked = request({{"operation", "click"}, {"element", dialog->index("Cell", "notes.txt")}, {"expected", dialog->expected}});
  ASSERT_TRUE(picked["success"]) << picked;
  auto target = run.folder / "other.txt";
  Json named = request({{"operation", "set_text"}, {"element", dialog->index("TextField", "File name:")},
                        {"text", target.string()}, {"expected", dialog->expected}});
  ASSERT_TRUE(named["success"]) << named;
  Json save = request({{"operation", "click"}, {"element", dialog->index("Button", "Save")}, {"expected", dialog->expected}});
  ASSERT_TRUE(save["success"]) << save;
  ASSERT_EQ(save["result"]["new_windows"].size(), 1u) << save;
  std::uint32_t question = save["result"]["new_windows"][0];
  EXPECT_EQ(save["result"]["delivery_verified"], false) << save;
  EXPECT_NE(save["result"]["message"].get<std::string>().find("opened a new window"), std::string::npos) << save;
  EXPECT_FALSE(std::filesystem::exists(target));

  // The window is the dialog's question, which the agent can read and answer.
  auto asked = observeUntil("kwrite", [](const Seen& s) { return s.index("Button", "No") >= 0; }, question);
  ASSERT_TRUE(asked);
  bool names = false;
  for (const auto& e : asked->result["elements"]) {
    names = names || e.value("label", std::string()).find("notes.txt already exists") != std::string::npos;
  }
  EXPECT_TRUE(names) << asked->result["elements"].dump();
  Json no = request({{"operation", "click"}, {"element", asked->index("Button", "No")}, {"expected", asked->expected}});
  ASSERT_TRUE(no["success"]) << no;
  EXPECT_TRUE(run.gone(question));
  auto back = observeUntil("kwrite", [](const Seen& s) { return s.index("Button", "Cancel") >= 0; }, run.dialogWindow);
  ASSERT_TRUE(back);
  Json cancelled = request({{"operation", "click"}, {"element", back->index("Button", "Cancel")}, {"expected", back->expected}});
  ASSERT_TRUE(cancelled["success"]) << cancelled;
  EXPECT_TRUE(run.gone(run.dialogWindow));
  EXPECT_EQ(fileText(notes), "notes\n");
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_TRUE(waitFor([&] { return PersonState::now() == *run.before; })) << ::testing::PrintToString(PersonState::now());
  EXPECT_TRUE(nothingGrabbed());
}

// The selection of the first element of this role in the app's window
// `window` (with this value, when given), read from the app itself.
std::optional<ax::TextRange> selectionIn(pid_t pid, std::uint32_t window, const std::string& role,
                                         const std::optional<std::string>& value = std::nullopt) {
  auto accessibility = ax::makeSystemAccessibility();
  for (const auto& w : axWindows(*accessibility->applicationElement(pid))) {
    if (axWindowID(*accessibility, *w) != std::optional<std::uint32_t>(window)) continue;
    for (const auto& e : collectElements(w)) {
      if (axText(*e, ax::kAttrRole) != role || (value && axText(*e, ax::kAttrValue) != value)) continue;
      auto geometry = axGeometry(*e, ax::kAttrSelectedTextRange);
      if (auto* range = geometry ? std::get_if<ax::TextRange>(&*geometry) : nullptr) return *range;
    }
  }
  return std::nullopt;
}

// A key combination aimed at the Save As dialog goes to the dialog, not to
// the shortcut of the same keys in the main window's menus: Control+A selects
// the dialog's name field, and the document keeps its text unselected.
TEST_F(ModalDesktop, KWriteDialogTakesAKeyThatIsAlsoAMainWindowShortcut) {
  NEEDS_APP("kwrite");
  KWriteRun run;
  ASSERT_TRUE(run.start({}, [](const Seen& s) { return s.index("Button", "New File") >= 0; }));
  Json created = request({{"operation", "click"}, {"element", run.main->index("Button", "New File")},
                          {"expected", run.main->expected}});
  ASSERT_TRUE(created["success"]) << created;
  auto document = observeUntil("kwrite", [](const Seen& s) { return s.index("TextArea", "Untitled") >= 0; });
  ASSERT_TRUE(document);
  Json written = request({{"operation", "set_text"}, {"element", document->index("TextArea", "Untitled")},
                          {"text", "the document's own text"}, {"expected", document->expected}});
  ASSERT_TRUE(written["success"]) << written;
  auto dialog = run.saveAs(*document, [](const Seen& s) { return s.index("TextField", "File name:") >= 0; });
  ASSERT_TRUE(dialog);
  const std::string name = "draft-name.txt";
  Json named = request({{"operation", "set_text"}, {"element", dialog->index("TextField", "File name:")},
                        {"text", name}, {"expected", dialog->expected}});
  ASSERT_TRUE(named["success"]) << named;
  auto documentWindow = document->expected["window_id"].get<std::uint32_t>();
  auto documentSelection = [&] { return selectionIn(run.kwrite->pid(), documentWindow, "AXTextArea"); };
  ASSERT_TRUE(documentSelection());
  ASSERT_EQ(documentSelection()->length, 0);
  auto fieldSelection = [&] { return selectionIn(run.kwrite->pid(), run.dialogWindow, "AXTextField", name); };
  ASSERT_TRUE(fieldSelection());
  ASSERT_EQ(fieldSelection()->length, 0);

  Json pressed = request({{"operation", "press_key"}, {"keys", {"CTRL", "A"}}, {"allow_activation", true},
                          {"expected", dialog->expected}});
  ASSERT_TRUE(pressed["success"]) << pressed;
  EXPECT_EQ(pressed["result"].dump().find("Select All"), std::string::npos) << pressed;
  EXPECT_TRUE(waitFor([&] {
    auto field = fieldSelection();
    return field && field->location == 0 && field->length == static_cast<std::int64_t>(name.size());
  })) << pressed;
  EXPECT_EQ(documentSelection()->length, 0) << pressed;
  // The person's window is in front again, with the dialog behind it.
  EXPECT_TRUE(waitFor([&] {
    auto now = PersonState::now();
    return now.activeWindow() == run.before->activeWindow() && now.x == run.before->x && now.y == run.before->y &&
           stackedAt(now, run.dialogWindow) < stackedAt(now, *run.before->activeWindow());
  })) << ::testing::PrintToString(PersonState::now());
  EXPECT_TRUE(nothingGrabbed());
}

// The windows of the process, as the window manager lists them.
std::set<std::uint32_t> windowsOf(pid_t pid) {
  std::set<std::uint32_t> out;
  for (const auto& w : platform::workspace::makeX11Workspace()->shareableWindows(true, false)) {
    if (w.ownerPid == pid) out.insert(w.windowId);
  }
  return out;
}

// A menu aimed at the Save As dialog walks the dialog's own menus, and the
// dialog has none: the main window's File › New behind it is not pressed.
TEST_F(ModalDesktop, KWriteMenuAimedAtItsDialogPressesNothingOfTheMainWindowsMenus) {
  NEEDS_APP("kwrite");
  KWriteRun run;
  auto notes = run.folder / "notes.txt";
  std::ofstream(notes) << "notes\n";
  ASSERT_TRUE(run.start({notes.string()}, [](const Seen& s) { return s.index("TextArea", "notes.txt") >= 0; }));
  auto dialog = run.saveAs(*run.main, [](const Seen& s) { return s.index("TextField", "File name:") >= 0; });
  ASSERT_TRUE(dialog);
  auto windows = windowsOf(run.kwrite->pid());
  ASSERT_EQ(windows.size(), 2u);

  Json refused = request({{"operation", "menu"}, {"path", {"File", "New"}}, {"expected", dialog->expected}});
  EXPECT_EQ(refused["error_type"], "menu_unavailable") << refused;
  EXPECT_EQ(refused["error"], "That app has no menu bar.") << refused;
  // The app answers again, with its dialog and no new window.
  ASSERT_TRUE(observeUntil("kwrite", [](const Seen& s) { return s.index("TextField", "File name:") >= 0; },
                           run.dialogWindow, 5s));
  EXPECT_EQ(windowsOf(run.kwrite->pid()), windows);

  // The main window's own menus are still its own.
  Json listed = request({{"operation", "menu"}, {"path", {"Nothing"}}, {"expected", run.main->expected}});
  EXPECT_EQ(listed["error_type"], "menu_item_not_found") << listed;
  EXPECT_NE(listed.value("error", std::string()).find("File, Edit"), std::string::npos) << listed;
  EXPECT_TRUE(nothingGrabbed());
}

}  // namespace
}  // namespace velmiro::computer
