// The X11 session on the private desktop of scripts/with-desktop.sh.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/session/session.h"

namespace velmiro::platform::session {
namespace {

TEST(X11Session, TheTestDesktopIsTheUsersConsoleSession) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  auto session = makeX11Session();
  auto info = session->currentSession();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->onConsole, true);
  EXPECT_EQ(info->userId, static_cast<std::uint32_t>(getuid()));
  EXPECT_TRUE(session->screenCaptureAccess());
  EXPECT_TRUE(session->controlSupported());
}

}  // namespace
}  // namespace velmiro::platform::session
