// The session decides the backend: sway answers here; a Wayland desktop
// without a backend is refused by name, never read through Xwayland.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "computer/sway/testing/sway_desktop.h"
#include "platform/session/display_server.h"
#include "platform/wayland/wayland_client.h"

namespace velmiro::computer::sway {
namespace {

TEST(SwaySession, SwayAnsweringMakesItTheWlrootsBackend) {
  auto environment = platform::session::SessionEnvironment::fromProcess();
  EXPECT_TRUE(environment.swayAnswers);
  EXPECT_EQ(platform::session::chooseDisplayServer(environment), platform::session::DisplayServer::wlroots);
}

// The clients of a run are on one connection to sway, each with answers of
// its own: threads reading the outputs at once each read them whole, none
// waits on another's answers, and a client's objects go with it.
TEST(SwaySession, TheRunsWaylandClientsShareOneConnectionAndEachGetsItsOwnAnswers) {
  using platform::wayland::WaylandClient;
  auto first = WaylandClient::onSessionConnection();
  auto second = WaylandClient::onSessionConnection();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->display(), second->display());
  EXPECT_TRUE(first->offers("zwlr_screencopy_manager_v1"));
  EXPECT_EQ(first->globals().size(), second->globals().size());
  auto expected = platform::wayland::readOutputs(*first);
  ASSERT_EQ(expected.size(), 1u);
  EXPECT_EQ(expected[0].name, "HEADLESS-1");
  std::atomic<int> agreeing{0};
  std::vector<std::thread> threads;
  auto started = std::chrono::steady_clock::now();
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        auto client = WaylandClient::onSessionConnection();
        if (!client || client->display() != first->display()) continue;
        auto outputs = platform::wayland::readOutputs(*client);
        agreeing += outputs.size() == 1 && outputs[0].name == expected[0].name &&
                    outputs[0].bounds == expected[0].bounds;
      }
    });
  }
  // The first client waits for its own answers meanwhile.
  for (int i = 0; i < 25; ++i) EXPECT_TRUE(second->roundtrip());
  for (auto& t : threads) t.join();
  EXPECT_EQ(agreeing, 100);
  // Each wait is bounded by a second; none of them ran out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_FALSE(first->broken());
}

TEST(SwaySession, AWaylandDesktopWithoutABackendIsRefusedByName) {
  // The same Wayland session, as a desktop that is not sway: no sway socket,
  // another desktop's name (whose shell does not answer on this bus), and an
  // X display beside it as Xwayland gives one.
  std::map<std::string, std::optional<std::string>> gnome{
      {"SWAYSOCK", std::nullopt}, {"XDG_CURRENT_DESKTOP", "GNOME"}, {"DISPLAY", ":97"}};
  const Json requests[] = {
      {{"operation", "apps"}},
      {{"operation", "observe"}},
      {{"operation", "observe"}, {"app", "Mousepad"}},
      {{"operation", "click"}, {"app", "Mousepad"}, {"element", 0}},
  };
  for (const auto& request : requests) {
    Json reply = orvanes(request, gnome).json;
    EXPECT_EQ(reply["success"], false) << request.dump();
    EXPECT_EQ(reply["error_type"], "unsupported") << request.dump();
    EXPECT_EQ(reply["error"],
              "This Wayland desktop (GNOME) is not supported yet: computer control works in an X11 session, on "
              "GNOME, on KDE Plasma or on a wlroots desktop such as sway. Sign in to one of those to use it.")
        << request.dump();
  }
}

TEST(SwaySession, TheSessionIsTheUsersOwnOnTheConsole) {
  // The apps answer: the session check passed (sway runs as this user).
  Json reply = orvanes({{"operation", "apps"}}).json;
  EXPECT_EQ(reply["success"], true) << reply.dump();
}

}  // namespace
}  // namespace velmiro::computer::sway
