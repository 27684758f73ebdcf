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
  const Case cases[] = {
      {"an X11 session", {"x11", "", ":0"}, DisplayServer::x11},
      {"a Wayland session with Xwayland", {"wayland", "wayland-0", ":0"}, DisplayServer::x11},
      {"a Wayland session without Xwayland", {"wayland", "wayland-0", ""}, DisplayServer::none},
      {"a display without a session type (a private X server, ssh -X)", {"", "", "localhost:10.0"},
       DisplayServer::x11},
      {"a display named from a text console", {"tty", "", ":1"}, DisplayServer::x11},
      {"a text console", {"tty", "", ""}, DisplayServer::none},
      {"an X11 session type without a display", {"x11", "", ""}, DisplayServer::none},
      {"nothing at all", {"", "", ""}, DisplayServer::none},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseDisplayServer(c.environment), c.expected) << c.name;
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
    SessionEnvironment environment = SessionEnvironment::fromProcess();
    EXPECT_EQ(environment.sessionType, "wayland");
    EXPECT_EQ(environment.waylandDisplay, "wayland-7");
    EXPECT_EQ(environment.display, ":7");
  }
  ScopedVariable type("XDG_SESSION_TYPE", nullptr);
  ScopedVariable wayland("WAYLAND_DISPLAY", nullptr);
  ScopedVariable display("DISPLAY", nullptr);
  SessionEnvironment unset = SessionEnvironment::fromProcess();
  EXPECT_EQ(unset.sessionType, "");
  EXPECT_EQ(unset.waylandDisplay, "");
  EXPECT_EQ(unset.display, "");
  EXPECT_EQ(chooseDisplayServer(unset), DisplayServer::none);
}

}  // namespace
}  // namespace velmiro::platform::session
