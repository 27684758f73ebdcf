// Firefox in a person's sway session, started as its launcher starts it (a
// native Wayland window), with the desktop's accessibility setting on:
// its form, behind the person's focused window, filled in and submitted by
// element index, checked at the form's server; the person's focus and the
// windows' places and order as they were.
#include <gtest/gtest.h>

#include <tuple>

#include "computer/orvanes/testing/web/web_pages.h"
#include "computer/sway/testing/sway_desktop.h"
#include "computer/wayland/testing/browser_form.h"

namespace velmiro::computer::sway {
namespace {

using testing::AccessibilitySetting;
using testing::BrowserKind;
using testing::BrowserProfile;
using testing::FormServer;

// The launcher's environment is the session's: the test session's own
// GDK_BACKEND (set for the other tests' GTK apps) is not a person's.
std::vector<std::string> asLaunched(const BrowserProfile& profile) {
  std::vector<std::string> argv{"env", "-u", "GDK_BACKEND"};
  argv.insert(argv.end(), profile.argv().begin(), profile.argv().end());
  return argv;
}

TEST(SwayBrowser, FirefoxFillsAndSubmitsAFormByIndexBehindThePersonsWindow) {
  if (!testing::browserProgram(BrowserKind::firefox)) GTEST_SKIP() << "firefox-esr is not installed";
  AccessibilitySetting setting(true);
  FormServer server;
  BrowserProfile profile(BrowserKind::firefox, server.formUrl());
  App firefox(asLaunched(profile), profile.environment());
  Desk desk = behindThePerson(firefox, {40, 40, 1000, 700});
  ASSERT_TRUE(desk.ready()) << firefox.output();
  EXPECT_FALSE(desk.appWindow->xwayland);
  auto before = windowPlaces();
  // The seat's keyboard has a key for every character it types.
  wayland_desktop::expectFormFilledAndSubmitted(testing::browserAppName(BrowserKind::firefox), firefox.pid(), server,
                                                {"Grüße — 日本 42", std::nullopt},
                                                [&] { return windowPlaces() == before; });
  EXPECT_EQ(tree().focused()->id, desk.personWindow->id);
}

}  // namespace
}  // namespace velmiro::computer::sway
