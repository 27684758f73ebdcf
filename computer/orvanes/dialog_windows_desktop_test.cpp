// The window an observation of an app takes while the app shows a dialog, on
// the desktop of scripts/with-desktop.sh: the dialog (a Qt Save dialog, a
// LibreOffice dialog) rather than the larger document window under it, each
// checked against the window manager's own list, with the person's pointer,
// focus and stacking left as they were.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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

bool programFound(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The app's on-screen windows as the window manager lists them.
std::vector<platform::workspace::WindowInfo> shownWindows(pid_t pid) {
  std::vector<platform::workspace::WindowInfo> own;
  for (auto& w : platform::workspace::makeX11Workspace()->shareableWindows(true, true)) {
    if (w.ownerPid == pid) own.push_back(w);
  }
  return own;
}

std::optional<platform::workspace::WindowInfo> windowTitled(pid_t pid, const std::string& title) {
  for (auto& w : shownWindows(pid)) {
    if (w.title && w.title->starts_with(title)) return w;
  }
  return std::nullopt;
}

double area(const platform::Rect& r) { return r.width * r.height; }

class DialogWindows : public testing::DesktopTest {};

// KWrite's Save dialog is smaller than its document window; observing KWrite
// by name gives the dialog, which the agent then answers.
TEST_F(DialogWindows, ObservingKWriteWhileItsSaveDialogIsOpenGivesTheDialog) {
  if (!programFound("kwrite")) GTEST_SKIP() << "kwrite is not installed";
  Folder folder("/tmp/orvanes-dialogs-XXXXXX");
  auto draft = folder.path / "draft.txt";
  std::ofstream(draft) << "draft text\n";
  DesktopApp kwrite({"kwrite", draft.string()}, folder.profile());
  std::optional<platform::workspace::WindowInfo> main;
  ASSERT_TRUE(waitFor([&] { return (main = windowTitled(kwrite.pid(), "draft.txt")).has_value(); }, 30s));
  ASSERT_TRUE(listedAs(kwrite.pid(), "KWrite"));
  ASSERT_TRUE(observeUntil("KWrite", [](const Seen& s) { return s.index("TextArea", "draft.txt") >= 0; }));

  // The person opens the Save As dialog, then goes back to their own window.
  std::string keys = "xdotool windowactivate --sync " + std::to_string(main->windowId) + " key ctrl+shift+s";
  ASSERT_EQ(std::system(keys.c_str()), 0);
  std::optional<platform::workspace::WindowInfo> dialog;
  ASSERT_TRUE(waitFor([&] { return (dialog = windowTitled(kwrite.pid(), "Save File")).has_value(); }, 30s));
  ASSERT_LT(area(dialog->frame), area(main->frame));
  PersonWindow person;
  ASSERT_TRUE(person.inFront());
  auto before = PersonState::now();

  auto observed = observeUntil("KWrite", [](const Seen& s) { return s.index("Button", "Save") >= 0; });
  ASSERT_TRUE(observed) << "the dialog's Save button never showed";
  EXPECT_EQ(observed->result.at("window_id"), dialog->windowId);
  EXPECT_EQ(observed->result.at("window_title").get<std::string>().rfind("Save File", 0), 0u) << observed->result.at("window_title");
  EXPECT_EQ(observed->result.at("bounds")["width"], dialog->frame.width);
  EXPECT_EQ(observed->index("TextArea", "draft.txt"), -1) << "the document window's elements";

  // The dialog is the agent's to answer: cancelled, it closes.
  Json cancelled = request({{"operation", "click"}, {"element", observed->index("Button", "Cancel")},
                            {"expected", observed->expected}});
  ASSERT_EQ(cancelled["success"], true) << cancelled;
  EXPECT_TRUE(waitFor([&] { return !windowTitled(kwrite.pid(), "Save File"); }));
  // The person's pointer, focus and stacking as they were, less the dialog.
  auto expected = before;
  ASSERT_TRUE(expected.stacking);
  std::erase(*expected.stacking, dialog->windowId);
  EXPECT_TRUE(waitFor([&] { return PersonState::now() == expected; }));
  EXPECT_EQ(PersonState::now(), expected);
}

// LibreOffice's Save dialog (GTK's file chooser) is smaller than its
// maximised document window: observing Writer gives the dialog.
TEST_F(DialogWindows, ObservingLibreOfficeWhileItsSaveDialogIsOpenGivesTheDialog) {
  if (!programFound("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
  Folder folder("/tmp/orvanes-dialogs-XXXXXX");
  std::string profile = "-env:UserInstallation=file://" + (folder.path / "profile").string();
  // Its launcher starts the program as a child (again, once it has made the
  // new profile): the program is the process that owns the windows, ended
  // with the test.
  DesktopApp launcher({"soffice", "--writer", "--norestore", "--nologo", profile}, folder.profile());
  std::optional<platform::workspace::WindowInfo> main;
  ASSERT_TRUE(waitFor(
      [&] {
        for (auto& w : platform::workspace::makeX11Workspace()->shareableWindows(true, true)) {
          if (w.ownerPid && w.title && w.title->starts_with("Untitled 1 - LibreOffice Writer")) main = w;
        }
        return main.has_value();
      },
      90s))
      << launcher.output();
  struct Ended {
    pid_t pid;
    ~Ended() { kill(pid, SIGKILL); }
  } writer{*main->ownerPid};
  ASSERT_TRUE(listedAs(writer.pid, "LibreOffice Writer"));
  // Ready once its toolbars are on the accessibility bus.
  ASSERT_TRUE(observeUntil("LibreOffice Writer", [](const Seen& s) { return s.index("Button", "Save") >= 0; }));

  // The person opens the Save dialog, then goes back to their own window.
  std::string keys = "xdotool windowactivate --sync " + std::to_string(main->windowId) + " key ctrl+shift+s";
  ASSERT_EQ(std::system(keys.c_str()), 0);
  std::optional<platform::workspace::WindowInfo> dialog;
  ASSERT_TRUE(waitFor(
      [&] {
        dialog = windowTitled(writer.pid, "Save");
        return dialog && dialog->windowId != main->windowId;
      },
      30s));
  ASSERT_LT(area(dialog->frame), area(main->frame));
  PersonWindow person;
  ASSERT_TRUE(person.inFront());
  auto before = PersonState::now();

  auto observed = observeUntil("LibreOffice Writer", [](const Seen& s) { return s.index("Button", "Cancel") >= 0; });
  ASSERT_TRUE(observed) << "the dialog's Cancel button never showed";
  EXPECT_EQ(observed->result.at("window_id"), dialog->windowId);
  EXPECT_EQ(observed->result.at("window_title"), "Save");
  Json cancelled = request({{"operation", "click"}, {"element", observed->index("Button", "Cancel")},
                            {"expected", observed->expected}});
  ASSERT_EQ(cancelled["success"], true) << cancelled;
  EXPECT_TRUE(waitFor([&] {
    for (auto& w : shownWindows(writer.pid)) {
      if (w.windowId == dialog->windowId) return false;
    }
    return true;
  }));
  auto expected = before;
  ASSERT_TRUE(expected.stacking);
  std::erase(*expected.stacking, dialog->windowId);
  EXPECT_TRUE(waitFor([&] { return PersonState::now() == expected; }));
  EXPECT_EQ(PersonState::now(), expected);
}

}  // namespace
}  // namespace velmiro::computer
