// Whether a window is on screen, on the desktop of scripts/with-desktop.sh.
#include <gtest/gtest.h>

#include "platform/input/activation.h"
#include "platform/x11/ewmh.h"
#include "platform/x11/x11.h"
#include "platform/x11/testing/x11_test_client.h"

namespace velmiro::platform::input {
namespace {

using x11::TestClient;

// Writes the window's _NET_WM_DESKTOP as a client does before the manager
// takes it (the manager leaves unmanaged windows' properties alone).
void setDesktop(std::uint32_t window, std::uint32_t desktop) {
  Display* display = x11::sharedDisplay();
  long value = static_cast<long>(desktop);
  XChangeProperty(display, window, x11::atom(display, "_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&value), 1);
  XSync(display, False);
}

TEST(X11Activation, OnScreenMeansViewableOnTheCurrentDesktopAndNotHidden) {
  auto client = TestClient::connect();
  if (!client) GTEST_SKIP() << "no X display";
  Display* display = x11::sharedDisplay();
  ASSERT_NE(display, nullptr);
  std::uint32_t current = x11::ewmh::currentDesktop(display).value_or(0);

  struct Case {
    const char* name;
    std::optional<std::uint32_t> desktop;
    std::vector<std::string> states;
    bool onScreen;
  };
  const Case cases[] = {
      {"no desktop named", std::nullopt, {}, true},
      {"the current desktop", current, {}, true},
      {"every desktop", x11::ewmh::kAllDesktops, {}, true},
      {"another desktop", current + 1, {}, false},
      {"hidden", std::nullopt, {"HIDDEN"}, false},
      {"every desktop but hidden", x11::ewmh::kAllDesktops, {"HIDDEN"}, false},
  };
  auto activation = makeX11Activation();
  for (const auto& c : cases) {
    x11::TestWindowSpec spec{c.name, 60, 40};
    spec.overrideRedirect = true;
    spec.states = c.states;
    std::uint32_t window = client->create(spec);
    if (c.desktop) setDesktop(window, *c.desktop);
    EXPECT_EQ(activation->onScreen(window), c.onScreen) << c.name;
    client->destroy(window);
    EXPECT_FALSE(activation->onScreen(window)) << c.name << ", once gone";
  }
  EXPECT_FALSE(activation->onScreen(0));
}

}  // namespace
}  // namespace velmiro::platform::input
