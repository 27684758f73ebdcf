// The secure-input probe on the desktop of scripts/with-desktop.sh: it tells a
// keyboard grab another client holds, and stays out of the person's way while
// they hold a key or have a menu open.
#include <gtest/gtest.h>

#include "platform/input/input.h"
#include "platform/x11/x11.h"
#include "platform/x11/testing/x11_test_client.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace velmiro::platform::input {
namespace {

using x11::TestClient;

TEST(X11Input, TellsAnotherClientsGrabAndStaysOutOfThePersonsWay) {
  auto client = TestClient::connect();
  if (!client) GTEST_SKIP() << "no X display";
  Display* other = x11::openPrivateDisplay();
  ASSERT_NE(other, nullptr);
  Window root = DefaultRootWindow(other);
  auto input = makeX11Input();
  EXPECT_FALSE(input->secureInputEnabled()) << "nobody holds the keyboard";

  ASSERT_EQ(XGrabKeyboard(other, root, False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
  XSync(other, False);
  EXPECT_TRUE(input->secureInputEnabled()) << "another client holds it";

  // The person holds a key down: no probe, whose grab would take its release.
  KeyCode shift = XKeysymToKeycode(other, XK_Shift_L);
  XTestFakeKeyEvent(other, shift, True, CurrentTime);
  XSync(other, False);
  EXPECT_FALSE(input->secureInputEnabled()) << "a key held";
  XTestFakeKeyEvent(other, shift, False, CurrentTime);
  XSync(other, False);

  // A menu of the person's app is open (and holds the keyboard): no probe.
  x11::TestWindowSpec menu{"menu", 120, 200};
  menu.overrideRedirect = true;
  menu.type = "POPUP_MENU";
  std::uint32_t shown = client->create(menu);
  EXPECT_FALSE(input->secureInputEnabled()) << "a menu open";
  client->destroy(shown);
  // A tooltip is no menu.
  x11::TestWindowSpec tip{"tip", 120, 30};
  tip.overrideRedirect = true;
  tip.type = "TOOLTIP";
  shown = client->create(tip);
  EXPECT_TRUE(input->secureInputEnabled()) << "a tooltip shown";
  client->destroy(shown);

  XUngrabKeyboard(other, CurrentTime);
  XSync(other, False);
  // The probe leaves no grab behind: another client grabs right after it.
  EXPECT_FALSE(input->secureInputEnabled());
  EXPECT_EQ(XGrabKeyboard(other, root, False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
  XUngrabKeyboard(other, CurrentTime);
  x11::closePrivateDisplay(other);
}

}  // namespace
}  // namespace velmiro::platform::input
