// This system's own windows, run by the real executable on the desktop of
// scripts/with-desktop.sh: copies of the test app in bundles with this
// system's Info.plist files copied beside them stand in for Velmiro and the
// launcher's controls. Neither observation nor any input reaches them; the
// same copy in a bundle of another identifier is observed and driven as any
// app, though its name and its window's title are the same.
#include <gtest/gtest.h>
#include <glib.h>
#include <velmiro/build_settings.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "computer/orvanes/own_apps.h"
#include "computer/orvanes/testing/input_desktop.h"
#include "tests/support/files.h"

namespace velmiro::computer {
namespace {

namespace fs = std::filesystem;
using namespace testing::input_desktop;
using testing::DesktopPlatform;

using velmiro::testing::readFile;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A bundle in a temporary folder: the Info.plist given and a copy of the test
// app as its executable.
struct CopiedBundle {
  fs::path root;
  fs::path executable;

  // No bundle name: the program alone in a folder.
  CopiedBundle(const std::string& bundleName, const std::string& info, const std::string& executableName) {
    char* made = g_dir_make_tmp("own-window-XXXXXX", nullptr);
    root = made;
    g_free(made);
    if (bundleName.empty()) {
      executable = root / executableName;
      fs::copy_file(testing::testAppPath(), executable);
      return;
    }
    fs::path contents = root / bundleName / "Contents";
    fs::create_directories(contents / "MacOS");
    std::ofstream(contents / "Info.plist") << info;
    executable = contents / "MacOS" / executableName;
    fs::copy_file(testing::testAppPath(), executable);
  }
  ~CopiedBundle() { fs::remove_all(root); }
};

bool isButton7(ax::Element& e) {
  return axText(e, "AXRole") == "AXButton" && axText(e, "AXTitle") == std::optional<std::string>("Button 7");
}
bool isTextField(ax::Element& e) { return axText(e, "AXRole") == "AXTextField"; }

// The echo of the app's window made in this process, from the window list and
// the accessibility tree (window resolution itself refuses this system's apps).
Observed echoOf(pid_t pid) {
  DesktopPlatform desktop;
  Observed o;
  std::optional<platform::workspace::WindowInfo> shown;
  waitFor([&] {
    shown.reset();
    for (const auto& w : desktop.workspace->shareableWindows(true, true)) {
      if (w.ownerPid == pid && w.layer == 0 && w.frame.width >= 80 && w.frame.height >= 60) shown = w;
    }
    if (!shown) return false;
    auto windows = axWindows(*desktop.accessibility->applicationElement(pid));
    if (windows.empty()) return false;
    o.elements = collectElements(windows[0]);
    // The app fills its tree after its window shows: ready once it lists
    // what the test acts on.
    return testing::indexWhere(o, isButton7) >= 0 && testing::indexWhere(o, isTextField) >= 0;
  });
  if (!shown) return o;
  Json identities = testing::elementIdentities(o.elements);
  o.windowId = shown->windowId;
  o.expected = {{"pid", pid},
                {"window_id", shown->windowId},
                {"bounds", rectangle(shown->frame)},
                {"width", shown->frame.width},
                {"height", shown->frame.height},
                {"element_identities", identities},
                {"mode", "app"}};
  return o;
}

std::string received(const std::string& output) { return testing::receivedLines(output); }

// And the desktop's consent and security dialogs: the same app run as a
// portal's dialogs, a polkit agent or a screen lock.
TEST(OwnAppsDesktop, ThisSystemsWindowsAreNeitherObservedNorDriven) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no desktop";
  fs::path bundles = build_settings::kBuildBundleRoot;
  std::string velmiroInfo = readFile(bundles / "Velmiro.app/Contents/Info.plist");
  std::string kovrelInfo = readFile(bundles / "Velmiro.app/Contents/Helpers/Quorvel Kovrel.app/Contents/Info.plist");
  ASSERT_NE(velmiroInfo.find(build_settings::kAppIdentifier), std::string::npos);
  ASSERT_NE(kovrelInfo.find(build_settings::kKovrelIdentifier), std::string::npos);
  struct Case {
    const char* name;
    std::string bundle;
    std::string info;
    std::string executable;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"Velmiro", "Velmiro.app", velmiroInfo, "Velmiro", kOwnApp},
      {"the launcher's controls", "Quorvel Kovrel.app", kovrelInfo, "Quorvel Kovrel Controls", kOwnApp},
      {"the same copy under another identifier", "Velmiro.app",
       replaced(velmiroInfo, build_settings::kAppIdentifier, "org.example.NotVelmiro"), "Velmiro", nullptr},
      {"a portal's dialogs", "", "", "xdg-desktop-portal-gtk", kDesktopGuard},
      {"a polkit agent", "", "", "polkit-gnome-authentication-agent-1", kDesktopGuard},
      {"a screen lock", "", "", "xsecurelock", kDesktopGuard},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CopiedBundle copy(c.bundle, c.info, c.executable);
    DesktopApp app({copy.executable.string()});
    Observed o = echoOf(app.pid());
    ASSERT_FALSE(o.expected.is_null());
    int button = testing::indexWhere(o, isButton7);
    int entry = testing::indexWhere(o, isTextField);
    ASSERT_GE(button, 0);
    ASSERT_GE(entry, 0);

    const std::vector<Json> requests = {
        {{"operation", "observe"}, {"app", c.executable}},
        {{"operation", "set_text"}, {"element", entry}, {"text", "agent"}, {"expected", o.expected}},
        {{"operation", "type"}, {"text", "agent"}, {"expected", o.expected}},
        {{"operation", "press_key"}, {"keys", {"CTRL", "A"}}, {"expected", o.expected}},
        {{"operation", "scroll"}, {"point", {10, 10}}, {"dx", 0}, {"dy", 40}, {"expected", o.expected}},
        {{"operation", "menu"}, {"path", {"File"}}, {"expected", o.expected}},
        {{"operation", "click"}, {"element", button}, {"expected", o.expected}},
    };
    for (const auto& r : requests) {
      Json answer = request(r);
      if (c.refusal) {
        // Compared without a result's image.
        Json brief{{"success", answer.value("success", true)},
                   {"error_type", answer.value("error_type", "")},
                   {"error", answer.value("error", "")},
                   {"dispatched", answer.value("dispatched", true)}};
        EXPECT_EQ(brief, (Json{{"success", false},
                               {"error_type", "window_unavailable"},
                               {"error", c.refusal},
                               {"dispatched", false}}))
            << r["operation"];
      } else if (r["operation"] == "observe") {
        EXPECT_EQ(answer["result"]["app"]["pid"], app.pid()) << answer.dump().substr(0, 400);
      }
    }
    if (c.refusal) {
      EXPECT_EQ(received(app.output()), "");
    } else {
      // The click of the last request arrived: the requests could reach the app.
      EXPECT_TRUE(waitFor([&] { return app.output().find("clicked Button 7") != std::string::npos; }))
          << app.output();
    }
    // A screenshot of the display still shows the screen as it is.
    Json screen = request({{"operation", "observe"}});
    EXPECT_EQ(screen["success"], true) << screen.dump().substr(0, 400);
  }
}

}  // namespace
}  // namespace velmiro::computer
