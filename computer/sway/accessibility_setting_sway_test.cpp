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

// org.a11y.Status "IsEnabled", as the person's "Allow" in Velmiro's setup
// sets it (the test session keeps its settings in memory); off again after.
bool setAccessibility(bool on) {
  std::string command =
      "gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method "
      "org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<" +
      std::string(on ? "true" : "false") + ">' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

struct SettingOff {
  ~SettingOff() { setAccessibility(false); }
};

TEST(SwayAccessibilitySetting, AQtAppHasItsTreeOnlyWhenTheSettingAskedAsItStarted) {
  if (std::system("command -v kcalc >/dev/null 2>&1") != 0) GTEST_SKIP() << "kcalc is not installed";
  SettingOff restore;
  {
    ASSERT_TRUE(setAccessibility(false));
    App kcalc({"env", "-u", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "kcalc"});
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
  ASSERT_TRUE(setAccessibility(true));
  App kcalc({"env", "-u", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "kcalc"});
  ASSERT_TRUE(windowOf(kcalc.pid())) << kcalc.output();
  Json reply = observeReady("KCalc", 10);
  ASSERT_EQ(reply["success"], true) << reply.dump();
  EXPECT_FALSE(reply["result"].contains("elements_note"));
}

}  // namespace
}  // namespace velmiro::computer::sway
