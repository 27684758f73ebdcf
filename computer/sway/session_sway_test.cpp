// The session decides the backend: sway answers here; a Wayland desktop
// without a backend is refused by name, never read through Xwayland.
#include <gtest/gtest.h>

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
