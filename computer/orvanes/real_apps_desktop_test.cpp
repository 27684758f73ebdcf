// orvanes on real apps of the desktop of scripts/with-desktop.sh, driven as an
// agent drives it: observations and input requests to the real executable,
// each app behind the person's own window. Every test checks that the person's
// pointer, active window and stacking order are as they were.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "computer/orvanes/app_window.h"
#include "computer/orvanes/testing/input_desktop.h"
#include "computer/orvanes/testing/refusals.h"
#include "computer/orvanes/testing/seen_apps.h"
#include "platform/workspace/workspace.h"
#include "tests/support/files.h"

extern char** environ;

namespace velmiro::computer {
namespace {

using namespace testing::seen_apps;
using testing::windowTitled;
using namespace std::chrono_literals;

using testing::kNeedsActivation;
using testing::kPointerRefused;

using velmiro::testing::readFile;

// Until the process owns a window the window manager lists, so that an
// observation by the app's name finds it rather than launching another copy.
bool windowShown(pid_t pid) {
  auto workspace = platform::workspace::makeX11Workspace();
  return waitFor([&] {
    for (const auto& w : workspace->shareableWindows(true, true)) {
      if (w.ownerPid == pid) return true;
    }
    return false;
  });
}

// The value of the app's first element of the role whose value `match`
// accepts, read in this process.
std::optional<std::string> valueOf(pid_t pid, const std::string& role,
                                   const std::function<bool(const std::string&)>& match = {}) {
  auto accessibility = ax::makeSystemAccessibility();
  for (const auto& window : axWindows(*accessibility->applicationElement(pid))) {
    for (const auto& e : collectElements(window)) {
      if (axText(*e, "AXRole") != role) continue;
      auto value = axText(*e, "AXValue").value_or("");
      if (!match || match(value)) return value;
    }
  }
  return std::nullopt;
}

// Real apps on the test desktop, each test starting once the input of the one
// before no longer reads as the person's.
class RealAppsDesktop : public testing::DesktopTest {};

TEST_F(RealAppsDesktop, SavesAGnomeTextEditorDocumentAsAGivenPathThroughItsDialog) {
  Folder folder("/tmp/orvanes-apps-XXXXXX");
  // A profile of its own, so that no document of an earlier run comes back.
  auto profile = folder.profile();
  DesktopApp editor({"gnome-text-editor", "--standalone"}, profile);
  ASSERT_TRUE(windowShown(editor.pid()));
  ASSERT_TRUE(listedAs(editor.pid(), "org.gnome.TextEditor"));
  auto main = observeUntil("org.gnome.TextEditor", [](const Seen& s) { return s.index("TextArea") >= 0; });
  ASSERT_TRUE(main);
  ASSERT_EQ(main->result["app"]["pid"], editor.pid());
  PersonWindow person;
  ASSERT_TRUE(person.inFront());
  auto before = PersonState::now();

  // GTK 4 takes no keys sent to its window: they are typed while it is the
  // active app for a split second.
  const std::string text = "Velmiro saved\nthis";
  Json typed = request({{"operation", "type"}, {"text", text}, {"expected", main->expected}, {"allow_activation", true}});
  ASSERT_TRUE(typed["success"]) << typed;
  EXPECT_EQ(typed["result"]["method"], "brief_activation");
  EXPECT_EQ(typed["result"]["activation"]["restored"], true);
  EXPECT_TRUE(waitFor([&] { return valueOf(editor.pid(), "AXTextArea") == text; }))
      << valueOf(editor.pid(), "AXTextArea").value_or("(none)");

  Json saveAs = request({{"operation", "press_key"},
                         {"keys", {"CTRL", "SHIFT", "S"}},
                         {"expected", main->expected},
                         {"allow_activation", true}});
  ASSERT_TRUE(saveAs["success"]) << saveAs;
  // The dialog (its accessible role is "filler") opens behind the person's
  // window, which keeps the focus; observed, it shows its own elements.
  std::optional<std::uint32_t> dialogWindow;
  ASSERT_TRUE(waitFor([&] { return (dialogWindow = windowTitled(editor.pid(), "Save As")).has_value(); }))
      << saveAs;
  auto dialog = observeUntil(
      "org.gnome.TextEditor",
      [](const Seen& s) { return s.index("TextField", "Name:") >= 0 && s.index("Button", "Save") >= 0; },
      dialogWindow);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->result["window_title"], "Save As");
  EXPECT_LT(dialog->index("TextArea"), 0) << "the main window's elements under the dialog's image";
  EXPECT_TRUE(waitFor([&] { return testing::activeOwner() == person.app.pid(); }));

  auto target = folder.path / "saved.txt";
  Json named = request({{"operation", "set_text"},
                        {"element", dialog->index("TextField", "Name:")},
                        {"text", target.string()},
                        {"expected", dialog->expected}});
  ASSERT_TRUE(named["success"]) << named;
  Json save = request({{"operation", "click"}, {"element", dialog->index("Button", "Save")}, {"expected", dialog->expected}});
  ASSERT_TRUE(save["success"]) << save;
  // The editor ends the file with a line break of its own.
  EXPECT_TRUE(waitFor([&] { return readFile(target) == text + "\n"; })) << readFile(target);
  EXPECT_TRUE(waitFor([&] { return !windowTitled(editor.pid(), "Save As"); }));
  EXPECT_TRUE(waitFor([&] { return PersonState::now() == before; }));
  EXPECT_EQ(PersonState::now(), before);
}

TEST_F(RealAppsDesktop, Gtk4WidgetFactoryTakesKeysThroughABriefActivationAndTextThroughItsEntry) {
  // Cairo draws the factory's spinners for less than GL under llvmpipe takes:
  // with GL, a busy machine leaves GTK no idle moment to register on the
  // accessibility bus for minutes.
  DesktopApp factory({"gtk4-widget-factory"}, {{"GSK_RENDERER", "cairo"}});
  ASSERT_TRUE(windowShown(factory.pid()));
  ASSERT_TRUE(listedAs(factory.pid(), "org.gtk.WidgetFactory4"));
  auto page = observeUntil("org.gtk.WidgetFactory4", [](const Seen& s) {
    return s.index("TextField") >= 0 && s.index("SecureTextField") >= 0;
  });
  ASSERT_TRUE(page);
  PersonWindow person;
  ASSERT_TRUE(person.inFront());
  auto before = PersonState::now();
  auto fieldValues = [&] {
    std::vector<std::string> values;
    auto accessibility = ax::makeSystemAccessibility();
    for (const auto& window : axWindows(*accessibility->applicationElement(factory.pid()))) {
      for (const auto& e : collectElements(window)) {
        if (axText(*e, "AXRole") == "AXTextField") values.push_back(axText(*e, "AXValue").value_or(""));
      }
    }
    return values;
  };

  // Text: the window shows a password field, and GTK tells no focused element
  // in the background (once it has handled the focus going away), yet typing
  // into the entry the agent set is no password typed: it goes in through that
  // entry.
  auto accessibility = ax::makeSystemAccessibility();
  ASSERT_TRUE(waitFor([&] {
    return !axElement(*accessibility->applicationElement(factory.pid()), "AXFocusedUIElement");
  }));
  int entry = -1;
  for (const auto& e : page->result["elements"]) {
    if (e["role"] == "TextField" && e.value("value", std::string()) == "entry") entry = e["index"];
  }
  ASSERT_GE(entry, 0) << page->result["elements"].dump();
  Json set = request({{"operation", "set_text"}, {"element", entry}, {"text", "hello"}, {"expected", page->expected}});
  ASSERT_TRUE(set["success"]) << set;
  Json typed = request({{"operation", "type"}, {"text", " there"}, {"expected", page->expected}});
  ASSERT_TRUE(typed["success"]) << typed;
  EXPECT_EQ(typed["result"]["method"], "accessibility");
  // At the entry's caret, which setting its text left at its start.
  EXPECT_TRUE(waitFor([&] {
    auto values = fieldValues();
    return std::find(values.begin(), values.end(), "hello there") != values.end() ||
           std::find(values.begin(), values.end(), " therehello") != values.end();
  }));

  // Keys: refused unless the request allows a brief activation, then typed
  // into the entry GTK keeps the window's focus in.
  auto valuesBefore = fieldValues();
  Json refused = request({{"operation", "press_key"}, {"keys", {"SHIFT", "H"}}, {"expected", page->expected}});
  EXPECT_EQ(refused["error_type"], "native_control_failed") << refused;
  EXPECT_EQ(refused["error"], kNeedsActivation);
  for (Json keys : {Json{"SHIFT", "H"}, Json{"I"}}) {
    Json pressed =
        request({{"operation", "press_key"}, {"keys", keys}, {"expected", page->expected}, {"allow_activation", true}});
    ASSERT_TRUE(pressed["success"]) << pressed;
    EXPECT_EQ(pressed["result"]["method"], "brief_activation");
    EXPECT_EQ(pressed["result"]["activation"]["restored"], true);
  }
  std::vector<std::string> valuesAfter;
  ASSERT_TRUE(waitFor([&] {
    valuesAfter = fieldValues();
    return valuesAfter.size() == valuesBefore.size() && valuesAfter != valuesBefore;
  }));
  // The keys land at the caret of the entry that has GTK's focus in the
  // window; GTK may have selected its text when the window got the focus, and
  // then they replace it.
  int changed = 0;
  for (std::size_t i = 0; i < valuesAfter.size(); ++i) {
    if (valuesAfter[i] == valuesBefore[i]) continue;
    ++changed;
    const std::string& was = valuesBefore[i];
    EXPECT_TRUE(valuesAfter[i] == "Hi" || valuesAfter[i] == "Hi" + was || valuesAfter[i] == was + "Hi")
        << was << " became " << valuesAfter[i];
  }
  EXPECT_EQ(changed, 1);
  EXPECT_TRUE(waitFor([&] { return PersonState::now() == before; }));
  EXPECT_EQ(PersonState::now(), before);
}

TEST_F(RealAppsDesktop, FeatherPadSavesWithCtrlSInTheBackgroundThroughABriefActivation) {
  Folder folder("/tmp/orvanes-apps-XXXXXX");
  auto file = folder.path / "notes.txt";
  std::ofstream(file) << "before\n";
  DesktopApp featherpad({"featherpad", "--standalone", file.string()});
  ASSERT_TRUE(windowShown(featherpad.pid()));
  ASSERT_TRUE(listedAs(featherpad.pid(), "FeatherPad"));
  auto window = observeUntil("FeatherPad", [](const Seen& s) { return s.index("TextArea") >= 0; });
  ASSERT_TRUE(window);
  PersonWindow person;
  ASSERT_TRUE(person.inFront());
  auto before = PersonState::now();

  Json set = request({{"operation", "set_text"},
                      {"element", window->index("TextArea")},
                      {"text", "saved by orvanes\n"},
                      {"expected", window->expected}});
  ASSERT_TRUE(set["success"]) << set;
  // Qt fires the shortcuts of its menus only in its active window: sent to
  // the window in the background, CTRL+S would save nothing.
  Json refused = request({{"operation", "press_key"}, {"keys", {"CTRL", "S"}}, {"expected", window->expected}});
  EXPECT_EQ(refused["error_type"], "native_control_failed") << refused;
  EXPECT_EQ(refused["error"], kNeedsActivation);
  EXPECT_EQ(readFile(file), "before\n");
  Json saved = request(
      {{"operation", "press_key"}, {"keys", {"CTRL", "S"}}, {"expected", window->expected}, {"allow_activation", true}});
  ASSERT_TRUE(saved["success"]) << saved;
  EXPECT_EQ(saved["result"]["shortcut"], (Json{"File", "Save"}));
  EXPECT_EQ(saved["result"]["activation"]["restored"], true);
  EXPECT_TRUE(waitFor([&] { return readFile(file) == "saved by orvanes\n"; })) << readFile(file);
  EXPECT_TRUE(waitFor([&] { return PersonState::now() == before; }));
  EXPECT_EQ(PersonState::now(), before);
}

// Keys land where the app holds its focus, which may be a field left open
// rather than the document (KWrite's find bar): the answer names the element
// that took them, as the app tells it.
TEST_F(RealAppsDesktop, KWritesFindFieldIsNamedAsWhereItsKeysWent) {
  if (!std::filesystem::exists("/usr/bin/kwrite")) GTEST_SKIP() << "kwrite is not installed";
  Folder folder("/tmp/orvanes-apps-XXXXXX");
  auto profile = folder.profile();
  auto file = folder.path / "notes.txt";
  std::ofstream(file) << "hello\n";
  DesktopApp kwrite({"kwrite", file.string()}, profile);
  ASSERT_TRUE(windowShown(kwrite.pid()));
  auto window = observeUntil("KWrite", [](const Seen& s) { return s.index("TextArea") >= 0; });
  ASSERT_TRUE(window);
  PersonWindow person;
  ASSERT_TRUE(person.inFront());
  auto before = PersonState::now();

  auto findField = [](const Json& answer) {
    const Json& by = answer["result"]["received_by"];
    return by.value("role", "") == "ComboBox" && by.value("label", "").find("Find") != std::string::npos;
  };
  Json find = request(
      {{"operation", "press_key"}, {"keys", {"CTRL", "R"}}, {"expected", window->expected}, {"allow_activation", true}});
  ASSERT_TRUE(find["success"]) << find;
  EXPECT_TRUE(findField(find)) << find;
  // The paste the agent meant for the document goes into the find field, and
  // the answer says so.
  Json paste = request(
      {{"operation", "press_key"}, {"keys", {"CTRL", "V"}}, {"expected", window->expected}, {"allow_activation", true}});
  ASSERT_TRUE(paste["success"]) << paste;
  EXPECT_TRUE(findField(paste)) << paste;
  EXPECT_EQ(readFile(file), "hello\n");
  EXPECT_TRUE(waitFor([&] { return PersonState::now() == before; }));
  EXPECT_EQ(PersonState::now(), before);
}

// A window of the app that takes the person's focus after an input (a dialog
// opened by a menu item pressed through accessibility, FeatherPad's window
// after its New button) gives it back; the dialog stays open.
TEST_F(RealAppsDesktop, ThePersonsFocusComesBackFromWhatAnInputOpened) {
  DesktopApp mousepad({"mousepad", "--disable-server"});
  ASSERT_TRUE(windowShown(mousepad.pid()));
  ASSERT_TRUE(listedAs(mousepad.pid(), "org.xfce.mousepad"));
  auto editor = observeUntil("org.xfce.mousepad", [](const Seen& s) { return s.index("TextArea") >= 0; });
  ASSERT_TRUE(editor);
  DesktopApp featherpad({"featherpad", "--standalone"});
  ASSERT_TRUE(windowShown(featherpad.pid()));
  ASSERT_TRUE(listedAs(featherpad.pid(), "FeatherPad"));
  auto notes = observeUntil("FeatherPad", [](const Seen& s) { return s.index("Button", "New") >= 0; });
  ASSERT_TRUE(notes);
  PersonWindow person;
  ASSERT_TRUE(person.inFront());
  auto before = PersonState::now();

  Json saveAs = request({{"operation", "menu"}, {"path", {"File", "Save As..."}}, {"expected", editor->expected}});
  ASSERT_TRUE(saveAs["success"]) << saveAs;
  std::optional<std::uint32_t> dialog;
  EXPECT_TRUE(waitFor([&] { return (dialog = windowTitled(mousepad.pid(), "Save As")).has_value(); }));
  EXPECT_TRUE(waitFor([&] { return testing::activeOwner() == person.app.pid(); }));
  EXPECT_TRUE(windowTitled(mousepad.pid(), "Save As")) << "the dialog stays open";

  Json pressed = request({{"operation", "click"}, {"element", notes->index("Button", "New")}, {"expected", notes->expected}});
  ASSERT_TRUE(pressed["success"]) << pressed;
  EXPECT_TRUE(waitFor([&] { return testing::activeOwner() == person.app.pid(); }));
  EXPECT_EQ(PersonState::now().x, before.x);
  EXPECT_EQ(PersonState::now().y, before.y);
  EXPECT_EQ(PersonState::now().active, before.active);
}

// The in-tree GTK 4 app shows a password field beside its ordinary entry, and
// tells no focused element in the background: "hi" for the entry the agent
// set goes in, and is no password refused.
TEST_F(RealAppsDesktop, TheTestAppTakesTextForItsEntryBesideItsPasswordField) {
  DesktopApp app({testing::testAppPath()});
  testing::Observed o = testing::observe(app.pid());
  ASSERT_FALSE(o.expected.is_null());
  int entry = testing::indexWhere(o, [](ax::Element& e) { return axText(e, "AXRole") == "AXTextField"; });
  ASSERT_GE(entry, 0);
  ASSERT_GE(testing::indexWhere(o, [](ax::Element& e) { return axText(e, "AXRole") == "AXSecureTextField"; }), 0);
  PersonWindow person;
  ASSERT_TRUE(person.inFront());
  auto accessibility = ax::makeSystemAccessibility();
  ASSERT_TRUE(waitFor([&] { return !axElement(*accessibility->applicationElement(app.pid()), "AXFocusedUIElement"); }));
  auto before = PersonState::now();
  Json typed = request(o, {{"operation", "type"}, {"text", "hi"}});
  // The keys could go only while the window is active, and would be checked
  // there: refused as needing that, not as a password.
  EXPECT_EQ(typed["error_type"], "native_control_failed") << typed;
  EXPECT_EQ(typed["error"], testing::kNeedsActivation);
  Json set = request(o, {{"operation", "set_text"}, {"element", entry}, {"text", "say "}});
  ASSERT_TRUE(set["success"]) << set;
  typed = request(o, {{"operation", "type"}, {"text", "hi"}});
  ASSERT_TRUE(typed["success"]) << typed;
  EXPECT_EQ(typed["result"]["method"], "accessibility");
  EXPECT_TRUE(waitFor([&] {
    auto out = app.output();
    return out.find("entry say hi\n") != std::string::npos || out.find("entry hisay \n") != std::string::npos;
  })) << app.output();
  EXPECT_EQ(PersonState::now(), before);
}

// What an agent reads of elements is the text the person sees: no type
// names, icon names, mnemonics or doubled texts, and no item of a closed menu.
TEST_F(RealAppsDesktop, LabelsAreTheTextsShownAndClosedMenusShowNoItems) {
  auto labelsOf = [](const Seen& s) {
    std::vector<std::string> labels;
    for (const auto& e : s.result["elements"]) labels.push_back(e.value("label", std::string()));
    return labels;
  };
  auto has = [](const std::vector<std::string>& labels, const std::string& label) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
  };
  auto standIn = [](const std::string& label) {
    return label.rfind("Gtk", 0) == 0 || label.rfind("Adw", 0) == 0 || label.find("-symbolic") != std::string::npos ||
           label.find('_') != std::string::npos;
  };
  {
    DesktopApp calculator({"gnome-calculator"});
    ASSERT_TRUE(windowShown(calculator.pid()));
    ASSERT_TRUE(listedAs(calculator.pid(), "org.gnome.Calculator"));
    auto keys = observeUntil("org.gnome.Calculator", [](const Seen& s) { return s.index("Button", "7") >= 0; });
    ASSERT_TRUE(keys);
    auto labels = labelsOf(*keys);
    for (const char* label : {"4", "7", "\u00d7", "=", "\u03c0"}) EXPECT_TRUE(has(labels, label)) << label;
    EXPECT_FALSE(has(labels, "4 4"));
    for (const auto& label : labels) EXPECT_FALSE(standIn(label)) << label;
  }
  {
    DesktopApp factory({"gtk3-widget-factory"});
    ASSERT_TRUE(windowShown(factory.pid()));
    ASSERT_TRUE(listedAs(factory.pid(), "gtk3-widget-factory"));
    auto page = observeUntil("gtk3-widget-factory", [](const Seen& s) { return s.index("PopUpButton") >= 0; });
    ASSERT_TRUE(page);
    for (const auto& label : labelsOf(*page)) EXPECT_FALSE(standIn(label)) << label;
  }
  {
    DesktopApp featherpad({"featherpad", "--standalone"});
    ASSERT_TRUE(windowShown(featherpad.pid()));
    ASSERT_TRUE(listedAs(featherpad.pid(), "FeatherPad"));
    auto window = observeUntil("FeatherPad", [](const Seen& s) { return s.index("MenuItem", "File") >= 0; });
    ASSERT_TRUE(window);
    // The menu bar's own items, and none of its closed menus' (Qt lists them
    // at places of no screen).
    EXPECT_FALSE(has(labelsOf(*window), "Save As"));
    EXPECT_FALSE(has(labelsOf(*window), "Quit"));
    for (const auto& e : window->result["elements"]) {
      EXPECT_GE(e["frame"][0].get<double>(), -1) << e.dump();
      EXPECT_GE(e["frame"][1].get<double>(), -1) << e.dump();
    }
  }
}

TEST_F(RealAppsDesktop, ADefaultXtermRefusesSentEventsAndTakesTypedKeys) {
  // allowSendEvents is false, as xterm has it by default; an xterm is one
  // whatever class its windows are given.
  for (std::vector<std::string> options : {std::vector<std::string>{}, std::vector<std::string>{"-class", "MyTerm"}}) {
    SCOPED_TRACE(options.empty() ? "xterm" : "xterm -class MyTerm");
    Folder folder("/tmp/orvanes-apps-XXXXXX");
    auto file = folder.path / "typed";
    std::vector<std::string> command{"xterm"};
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), {"-e", "sh", "-c", "cat > '" + file.string() + "'"});
    DesktopApp xterm(command);
    testing::Observed o = testing::observe(xterm.pid(), false);
    ASSERT_FALSE(o.expected.is_null());
    PersonWindow person;
    ASSERT_TRUE(person.inFront());
    auto before = PersonState::now();

    // The keys and clicks it would drop are not reported as sent.
    Json typed = request({{"operation", "type"}, {"text", "x"}, {"expected", o.expected}});
    EXPECT_EQ(typed["error_type"], "native_control_failed") << typed;
    EXPECT_EQ(typed["error"], kNeedsActivation);
    Json middle = {o.expected["width"].get<double>() / 2, o.expected["height"].get<double>() / 2};
    Json click = request({{"operation", "click"}, {"point", middle}, {"expected", o.expected}});
    EXPECT_EQ(click["error"], kPointerRefused) << click;
    // Typed while it is the active window for a split second, they arrive.
    Json allowed = request({{"operation", "type"},
                            {"text", "typed by orvanes\n"},
                            {"expected", o.expected},
                            {"allow_activation", true}});
    ASSERT_TRUE(allowed["success"]) << allowed;
    EXPECT_EQ(allowed["result"]["method"], "brief_activation");
    EXPECT_TRUE(waitFor([&] { return readFile(file) == "typed by orvanes\n"; })) << readFile(file);
    EXPECT_TRUE(waitFor([&] { return PersonState::now() == before; }));
    EXPECT_EQ(PersonState::now(), before);
  }
}

TEST_F(RealAppsDesktop, Gtk3WidgetFactoryInFrontTakesTextAfterAClick) {
  // The person's own app, in front with its one window: its accessible window
  // has no name to pair it with its X window by title.
  DesktopApp factory({"gtk3-widget-factory"});
  ASSERT_TRUE(waitFor([&] { return testing::activeOwner() == factory.pid(); }));
  ASSERT_TRUE(windowShown(factory.pid()));
  ASSERT_TRUE(listedAs(factory.pid(), "gtk3-widget-factory"));
  auto page = observeUntil("gtk3-widget-factory", [](const Seen& s) { return s.index("TextField") >= 0; });
  ASSERT_TRUE(page);
  int field = -1;
  for (const auto& e : page->result["elements"]) {
    if (e["role"] == "TextField" && !e.contains("value")) {
      field = e["index"];
      break;
    }
  }
  ASSERT_GE(field, 0) << page->result["elements"].dump();
  auto before = PersonState::now();
  Json click = request({{"operation", "click"}, {"element", field}, {"expected", page->expected}});
  ASSERT_TRUE(click["success"]) << click;
  EXPECT_EQ(click["result"]["method"], "accessibility_focus");
  Json typed = request({{"operation", "type"}, {"text", "hi"}, {"expected", page->expected}});
  ASSERT_TRUE(typed["success"]) << typed;
  // The field took it, and the answer says which element that was.
  EXPECT_EQ(typed["result"]["delivery_verified"], true) << typed;
  EXPECT_EQ(typed["result"]["received_by"]["role"], "TextField") << typed;
  Json end = request({{"operation", "press_key"}, {"keys", {"END"}}, {"expected", page->expected}});
  ASSERT_TRUE(end["success"]) << end;
  EXPECT_TRUE(waitFor([&] {
    return valueOf(factory.pid(), "AXTextField", [](const std::string& v) { return v == "hi"; }).has_value();
  }));
  EXPECT_EQ(PersonState::now(), before);
}

// The output of the real executable read as a caller reads it: to its end.
struct ReadToEnd {
  std::string out;
  std::chrono::steady_clock::duration took{};
  bool ended = false;
};

ReadToEnd readToEnd(const std::string& input, std::chrono::seconds limit, const std::string& dataHome) {
  ReadToEnd result;
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  char program[] = ORVANES_EXECUTABLE;
  char* argv[] = {program, nullptr};
  pid_t pid = 0;
  auto start = std::chrono::steady_clock::now();
  // The launched app gets the data folder too: its autosaves stay out of the
  // user's.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("XDG_DATA_HOME=", 0) != 0) env.push_back(*e);
  }
  env.push_back("XDG_DATA_HOME=" + dataHome);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (spawned == 0) {
    [[maybe_unused]] ssize_t written = write(in[1], input.data(), input.size());
  }
  close(in[1]);
  auto end = start + limit;
  while (spawned == 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{out[0], POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) {
      result.ended = n == 0;
      break;
    }
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  result.took = std::chrono::steady_clock::now() - start;
  close(out[0]);
  if (spawned == 0) waitpid(pid, nullptr, 0);
  return result;
}

// The processes whose environment holds `entry` ("NAME=value").
std::vector<pid_t> processesWith(const std::string& entry) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = process.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream environment(process.path() / "environ", std::ios::binary);
    std::string variable;
    while (std::getline(environment, variable, '\0')) {
      if (variable == entry) {
        found.push_back(static_cast<pid_t>(std::stoi(name)));
        break;
      }
    }
  }
  return found;
}

// Ends every process that a run started with this data folder, once the test
// ends, however it ends: the app it launched, answered or not. A Mousepad left
// running would be found, by name, before the one each later test observes.
struct EndsWhatItLaunched {
  std::string entry;
  ~EndsWhatItLaunched() {
    std::vector<pid_t> launched = processesWith(entry);
    for (pid_t pid : launched) kill(pid, SIGKILL);
    // Their windows go as the server notices; the next test must not find them.
    auto workspace = platform::workspace::makeX11Workspace();
    waitFor([&] {
      for (const auto& w : workspace->shareableWindows(true, false)) {
        if (std::find(launched.begin(), launched.end(), w.ownerPid) != launched.end()) return false;
      }
      return true;
    }, std::chrono::seconds(5));
  }
};

TEST_F(RealAppsDesktop, ACallerReadingToTheEndIsNotHeldByALaunchedMousepad) {
  PersonWindow person;
  ASSERT_TRUE(person.inFront());
  auto before = PersonState::now();
  // The launch's own bounds: 10 s for the launch, 5 s for its first window,
  // ten resolutions 0.3 s apart, and the capture.
  Folder data("/tmp/orvanes-apps-XXXXXX");
  // The app stays running after the answer; the test ends it.
  EndsWhatItLaunched ends{"XDG_DATA_HOME=" + data.path.string()};
  ReadToEnd run = readToEnd(R"({"operation":"observe","app":"org.xfce.mousepad"})", 40s, data.path.string());
  auto answer = parseJson(run.out);
  pid_t launched = 0;
  if (answer && (*answer)["success"] == true) launched = (*answer)["result"]["app"]["pid"].get<pid_t>();
  if (launched > 0) kill(launched, SIGKILL);
  ASSERT_TRUE(run.ended) << "no end of output after " << std::chrono::duration<double>(run.took).count() << " s";
  EXPECT_LT(run.took, 30s);
  ASSERT_TRUE(answer) << run.out;
  ASSERT_EQ((*answer)["success"], true) << run.out.substr(0, 300);
  EXPECT_EQ((*answer)["result"]["launched"], true);
  EXPECT_GT(launched, 0);
  EXPECT_TRUE(waitFor([&] { return PersonState::now() == before; }));
  EXPECT_EQ(PersonState::now(), before);
}

}  // namespace
}  // namespace velmiro::computer
