// Agent tasks on real apps of a headless GNOME Shell, as on X11
// (tests/app_tasks): done with orvanes requests alone, with the app behind the
// person's active window, each checked from outside orvanes (the file on
// disk), and the person's focus and stacking order as they were. Linked after
// gnome_desktop_test.cpp, whose suites grant the screen cast first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "computer/gnome/testing/gnome_desktop.h"

namespace velmiro::computer::gnome {
namespace {

using wayland_desktop::readFile;
using wayland_desktop::temporaryFile;

std::vector<std::uint32_t> stacking() {
  std::vector<std::uint32_t> order;
  for (const auto& w : windows().windows) order.push_back(w.id);
  return order;
}

TEST(GnomeTasks, KWriteSavesTypedTextWithCtrlSBehindThePersonsWindow) {
  if (access("/usr/bin/kwrite", X_OK) != 0) GTEST_SKIP() << "kwrite is not installed";
  std::string file = temporaryFile("");
  App kwrite({"kwrite", file});
  auto window = windowOf(kwrite.pid());
  ASSERT_TRUE(window);
  ASSERT_TRUE(place(window->id, 60, 80, 900, 600));
  App widgets({"gtk4-widget-factory"});
  auto person = windowOf(widgets.pid());
  ASSERT_TRUE(person);
  ASSERT_TRUE(place(person->id, 700, 150, static_cast<int>(person->frame.width),
                    static_cast<int>(person->frame.height)));
  ASSERT_TRUE(activate(person->id));
  Json reply = observeReady("KWrite", 3);
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 600);
  ASSERT_EQ(reply["result"]["app"]["pid"], kwrite.pid());
  ASSERT_TRUE(elementIndex(reply["result"], "TextArea")) << reply["result"]["elements"].dump();
  auto before = stacking();

  // Text whose every character has a key in the layout.
  const std::string text = "typed into KWrite on GNOME";
  Json typed = input(reply["result"], {{"operation", "type"}, {"text", text}, {"allow_activation", true}});
  ASSERT_EQ(typed["success"], true) << typed.dump();
  Json saved = input(reply["result"], {{"operation", "press_key"}, {"keys", {"CTRL", "S"}}, {"allow_activation", true}});
  ASSERT_EQ(saved["success"], true) << saved.dump();
  EXPECT_TRUE(waitFor([&] { return readFile(file) == text + "\n" || readFile(file) == text; })) << readFile(file);
  EXPECT_TRUE(waitFor([&] { return focusedWindow() == std::optional<std::uint32_t>(person->id); }));
  EXPECT_EQ(stacking(), before);
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace velmiro::computer::gnome
