// The agent's pointer on sway: a layer-shell surface above every window that
// clicks pass through, and that this program's own screen frames leave out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "computer/sway/testing/sway_desktop.h"

extern char** environ;

namespace velmiro::computer::sway {
namespace {

// The arrow's fill.
constexpr std::uint32_t kAccent = 0x6b54f5;

bool near(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift : {16, 8, 0}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > tolerance) {
      return false;
    }
  }
  return true;
}

// A running `orvanes --cursor` whose standard input the test writes.
class CursorRun {
 public:
  CursorRun() {
    int in[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    std::string program = staged("orvanes");
    char* argv[] = {program.data(), const_cast<char*>("--cursor"), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    input_ = in[1];
  }
  ~CursorRun() {
    close(input_);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  void send(const std::string& line) {
    std::string bytes = line + "\n";
    EXPECT_EQ(write(input_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

// Whether the arrow's fill shows just below and right of its tip at (x, y).
bool arrowAt(const Screen& screen, int x, int y) { return near(screen.at(x + 3, y + 9), kAccent, 40); }

TEST(SwayCursor, ThePointerIsOnTopLetsClicksThroughAndStaysOutOfFrames) {
  App below({"mousepad"});
  auto belowWindow = windowOf(below.pid());
  ASSERT_TRUE(belowWindow);
  ASSERT_TRUE(place(belowWindow->id, 100, 100, 640, 480));
  App person({"featherpad"});
  auto personWindow = windowOf(person.pid());
  ASSERT_TRUE(personWindow);
  ASSERT_TRUE(place(personWindow->id, 1000, 100, 640, 480));
  ASSERT_TRUE(swayCommand(platform::wayland::windowCriteria(personWindow->id) + " focus"));

  // The tip over Mousepad's text area.
  const int x = 400, y = 400;
  CursorRun cursor;
  cursor.send(R"({"op":"move","x":400,"y":400,"label":"agent"})");
  std::optional<Screen> screen;
  ASSERT_TRUE(waitFor([&] { return (screen = grimScreen()) && arrowAt(*screen, x, y); }));
  // It took no focus.
  EXPECT_EQ(tree().focused()->id, personWindow->id);

  // The person clicks on the pointer: the click reaches Mousepad below, which
  // takes the focus; the pointer stays above it.
  pointerClick(x + 3, y + 9);
  EXPECT_TRUE(waitFor([&] { return tree().focused() && tree().focused()->id == belowWindow->id; }));
  ASSERT_TRUE((screen = grimScreen()));
  EXPECT_TRUE(arrowAt(*screen, x, y));

  // This program's frames leave it out, and it shows again after them.
  Json display = orvanes({{"operation", "observe"}}).json;
  ASSERT_EQ(display["success"], true) << display.dump();
  auto frame = decodeImage(display["result"]);
  ASSERT_TRUE(frame);
  int fx = (x + 3) * 1600 / 1920, fy = (y + 9) * 900 / 1080;
  EXPECT_FALSE(near(frame->at(fx, fy), kAccent, 60)) << std::hex << frame->at(fx, fy);
  EXPECT_TRUE(near(frame->at(fx, fy), 0xffffff, 40)) << std::hex << frame->at(fx, fy);
  Json window = orvanes({{"operation", "observe"}, {"app", "Mousepad"}}).json;
  ASSERT_EQ(window["success"], true) << window.dump();
  auto windowFrame = decodeImage(window["result"]);
  ASSERT_TRUE(windowFrame);
  auto origin = tree().find(belowWindow->id)->frame;
  std::uint32_t under = windowFrame->at(x + 3 - static_cast<int>(origin.x), y + 9 - static_cast<int>(origin.y));
  EXPECT_TRUE(near(under, 0xffffff, 40)) << std::hex << under;
  EXPECT_TRUE(waitFor([&] { return (screen = grimScreen()) && arrowAt(*screen, x, y); }));
}

}  // namespace
}  // namespace velmiro::computer::sway
