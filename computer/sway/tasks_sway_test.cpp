// Agent tasks on real apps of a headless sway desktop, as on X11
// (tests/app_tasks): done with orvanes requests alone, with the app behind the
// person's focused window, each checked from outside orvanes (the file on
// disk), and the person's focus and the windows' places as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "computer/sway/testing/sway_desktop.h"

namespace velmiro::computer::sway {
namespace {

using wayland_desktop::readFile;
using wayland_desktop::temporaryFile;

// The windows' ids, places and focus: what of the person's desktop a task
// must leave as it found it (a window the task opened or closed aside).
WindowPlaces desk() {
  WindowPlaces out = windowPlaces();
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SwayTasks, KWriteSavesTypedTextWithCtrlSBehindThePersonsWindow) {
  if (access("/usr/bin/kwrite", X_OK) != 0) GTEST_SKIP() << "kwrite is not installed";
  std::string file = temporaryFile("");
  // Qt on Wayland puts its tree on the bus only with the accessibility
  // setting on as it starts, as a person's Allow leaves it.
  AccessibilityAllowed allowed;
  ASSERT_TRUE(allowed.on);
  App kwrite({"kwrite", file});
  Desk behind = behindThePerson(kwrite, {50, 100, 900, 600});
  ASSERT_TRUE(behind.ready());
  Json reply = observeReady("KWrite", 3);
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 600);
  ASSERT_EQ(reply["result"]["app"]["pid"], kwrite.pid());
  ASSERT_TRUE(elementIndex(reply["result"], "TextArea")) << reply["result"]["elements"].dump();
  auto before = desk();

  const std::string text = "typed into KWrite on sway";
  Json typed = input(reply["result"], {{"operation", "type"}, {"text", text}, {"allow_activation", true}});
  ASSERT_EQ(typed["success"], true) << typed.dump();
  Json saved = input(reply["result"], {{"operation", "press_key"}, {"keys", {"CTRL", "S"}}, {"allow_activation", true}});
  ASSERT_EQ(saved["success"], true) << saved.dump();
  EXPECT_TRUE(waitFor([&] { return readFile(file) == text + "\n" || readFile(file) == text; })) << readFile(file);
  EXPECT_TRUE(waitFor([&] { return desk() == before; }));
  EXPECT_EQ(tree().focused()->id, behind.personWindow->id);
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace velmiro::computer::sway
