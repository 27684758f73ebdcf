// The choice of display server from the session's environment.
#include "platform/session/display_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

namespace velmiro::platform::session {
namespace {

TEST(DisplayServer, ChosenFromTheSessionsEnvironment) {
  struct Case {
    const char* name;
    SessionEnvironment environment;
    DisplayServer expected;
  };
  auto sway = [](SessionEnvironment e) {
    e.swaySocket = "/run/user/1000/sway-ipc.sock";
    e.swayAnswers = true;
    return e;
  };
  auto gnome = [](SessionEnvironment e) {
    e.currentDesktop = "GNOME";
    e.gnomeShellAnswers = true;
    return e;
  };
  auto kde = [](SessionEnvironment e) {
    e.currentDesktop = "KDE";
    e.kwinAnswers = true;
    return e;
  };
  const Case cases[] = {
      {"an X11 session", {"x11", "", ":0"}, DisplayServer::x11},
      // Xwayland shows only the X clients: a Wayland session is never X11.
      {"a Wayland session with Xwayland, no sway", {"wayland", "wayland-0", ":0"}, DisplayServer::unsupportedWayland},
      {"a Wayland session without Xwayland, no sway", {"wayland", "wayland-0", ""}, DisplayServer::unsupportedWayland},
      {"sway", sway({"wayland", "wayland-1", ""}), DisplayServer::wlroots},
      {"sway with Xwayland", sway({"wayland", "wayland-1", ":0"}), DisplayServer::wlroots},
      {"sway started from a text console", sway({"tty", "wayland-1", ":0"}), DisplayServer::wlroots},
      {"GNOME Shell on Wayland", gnome({"wayland", "wayland-0", ":0"}), DisplayServer::gnome},
      {"GNOME Shell in its X11 session", gnome({"x11", "", ":0"}), DisplayServer::x11},
      // sway answering its own socket wins over a GNOME Shell left on the bus.
      {"sway and a GNOME Shell name", gnome(sway({"wayland", "wayland-1", ""})), DisplayServer::wlroots},
      {"KWin on Wayland", kde({"wayland", "wayland-0", ":1"}), DisplayServer::kde},
      {"KWin in Plasma's X11 session", kde({"x11", "", ":0"}), DisplayServer::x11},
      {"sway and a KWin name", kde(sway({"wayland", "wayland-1", ""})), DisplayServer::wlroots},
      {"a KDE session whose KWin does not answer", [] {
         SessionEnvironment e{"wayland", "wayland-0", ""};
         e.currentDesktop = "KDE";
         return e;
       }(), DisplayServer::unsupportedWayland},
      {"a socket named whose sway does not answer", [] {
         SessionEnvironment e{"wayland", "wayland-1", ""};
         e.swaySocket = "/gone";
         return e;
       }(), DisplayServer::unsupportedWayland},
      {"a Wayland display inside an X11 session (a nested compositor)", sway({"x11", "wayland-1", ":0"}),
       DisplayServer::x11},
      {"a display without a session type (a private X server, ssh -X)", {"", "", "localhost:10.0"},
       DisplayServer::x11},
      {"a display named from a text console", {"tty", "", ":1"}, DisplayServer::x11},
      {"a text console", {"tty", "", ""}, DisplayServer::none},
      {"an X11 session type without a display", {"x11", "", ""}, DisplayServer::none},
      {"nothing at all", {"", "", ""}, DisplayServer::none},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseDisplayServer(c.environment), c.expected) << c.name;
}

TEST(DisplayServer, AnUnsupportedDesktopIsNamedInItsMessage) {
  const std::string rest =
      " is not supported yet: computer control works in an X11 session, on GNOME, on KDE Plasma or on a wlroots "
      "desktop such as sway. Sign in to one of those to use it.";
  SessionEnvironment kde{"wayland", "wayland-0", ""};
  kde.currentDesktop = "KDE";
  EXPECT_EQ(unsupportedDesktopMessage(kde), "This Wayland desktop (KDE)" + rest);
  SessionEnvironment listed{"wayland", "wayland-0", ""};
  listed.currentDesktop = "ubuntu:GNOME";
  EXPECT_EQ(unsupportedDesktopMessage(listed), "This Wayland desktop (ubuntu)" + rest);
  EXPECT_EQ(unsupportedDesktopMessage({"wayland", "wayland-0", ""}), "This Wayland desktop" + rest);
}

// Sets or unsets an environment variable for the scope, then puts it back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DisplayServer, TheProcessEnvironmentNamesEachVariable) {
  {
    ScopedVariable type("XDG_SESSION_TYPE", "wayland");
    ScopedVariable wayland("WAYLAND_DISPLAY", "wayland-7");
    ScopedVariable display("DISPLAY", ":7");
    ScopedVariable socket("SWAYSOCK", "/nonexistent/sway-ipc.sock");
    ScopedVariable desktop("XDG_CURRENT_DESKTOP", "sway");
    ScopedVariable bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    SessionEnvironment environment = SessionEnvironment::fromProcess();
    EXPECT_EQ(environment.sessionType, "wayland");
    EXPECT_EQ(environment.waylandDisplay, "wayland-7");
    EXPECT_EQ(environment.display, ":7");
    EXPECT_EQ(environment.swaySocket, "/nonexistent/sway-ipc.sock");
    EXPECT_EQ(environment.currentDesktop, "sway");
    // Nothing answers on that socket.
    EXPECT_FALSE(environment.swayAnswers);
    EXPECT_EQ(chooseDisplayServer(environment), DisplayServer::unsupportedWayland);
  }
  ScopedVariable type("XDG_SESSION_TYPE", nullptr);
  ScopedVariable wayland("WAYLAND_DISPLAY", nullptr);
  ScopedVariable display("DISPLAY", nullptr);
  ScopedVariable socket("SWAYSOCK", nullptr);
  SessionEnvironment unset = SessionEnvironment::fromProcess();
  EXPECT_EQ(unset.sessionType, "");
  EXPECT_EQ(unset.waylandDisplay, "");
  EXPECT_EQ(unset.display, "");
  EXPECT_EQ(chooseDisplayServer(unset), DisplayServer::none);
}

}  // namespace
}  // namespace velmiro::platform::session
