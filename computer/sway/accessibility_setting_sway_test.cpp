// A Qt app in a person's sway session, where nothing puts
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON in its environment: Qt joins the
// accessibility bus only when the desktop's accessibility setting asked for it
// as the app started, and an observation of one started without says why it
// has no elements.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "computer/orvanes/observe_notes.h"
#include "computer/sway/testing/sway_desktop.h"

namespace velmiro::computer::sway {
namespace {

using elements_note::kTreeOff;

// Off again after (the test session keeps its settings in memory).
struct SettingOff {
  ~SettingOff() { wayland_desktop::setAccessibilitySetting(false); }
};

TEST(SwayAccessibilitySetting, AQtAppHasItsTreeOnlyWhenTheSettingAskedAsItStarted) {
  if (std::system("command -v kcalc >/dev/null 2>&1") != 0) GTEST_SKIP() << "kcalc is not installed";
  SettingOff restore;
  {
    ASSERT_TRUE(wayland_desktop::setAccessibilitySetting(false));
    App kcalc({"kcalc"});
    ASSERT_TRUE(windowOf(kcalc.pid())) << kcalc.output();
    // Until sway names it and its picture comes: the answer then is the note.
    Json reply;
    waitFor([&] {
      reply = orvanes({{"operation", "observe"}, {"app", "KCalc"}}).json;
      return reply.value("success", false);
    });
    ASSERT_EQ(reply["success"], true) << reply.dump();
    EXPECT_EQ(reply["result"]["elements"], Json::array());
    EXPECT_EQ(reply["result"].value("elements_note", Json()), kTreeOff);
  }
  ASSERT_TRUE(wayland_desktop::setAccessibilitySetting(true));
  App kcalc({"kcalc"});
  ASSERT_TRUE(windowOf(kcalc.pid())) << kcalc.output();
  Json reply = observeReady("KCalc", 10);
  ASSERT_EQ(reply["success"], true) << reply.dump();
  EXPECT_FALSE(reply["result"].contains("elements_note"));
}

}  // namespace
}  // namespace velmiro::computer::sway
