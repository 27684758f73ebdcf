// "apps" through the real executable on the desktop of scripts/with-desktop.sh,
// with client windows of known sizes, titles, classes and owners.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "computer/orvanes/testing/run_orvanes.h"
#include "platform/x11/testing/x11_test_client.h"

namespace velmiro::computer {
namespace {

using platform::x11::TestClient;

// A child process that owns windows of its own (as another app would).
struct Sleeper {
  pid_t pid = fork();
  Sleeper() {
    if (pid == 0) {
      execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Sleeper() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

std::string windowEntry(std::uint32_t id, bool onScreen, const std::string& title = "") {
  std::string entry = std::string(R"({"on_screen":)") + (onScreen ? "true" : "false");
  if (!title.empty()) entry += R"(,"title":")" + title + "\"";
  return entry + R"(,"window_id":)" + std::to_string(id) + "}";
}

TEST(OrvanesDesktop, ListsTheAppsOfTheDisplayInTheExactForm) {
  auto client = TestClient::connect();
  if (!client) GTEST_SKIP() << "no X display";
  // A desktop entry names the first app.
  auto data = std::filesystem::temp_directory_path() / ("orvanes-apps-" + std::to_string(getpid()));
  std::filesystem::create_directories(data / "applications");
  std::ofstream(data / "applications" / "org.example.VelmiroAlpha.desktop")
      << "[Desktop Entry]\nType=Application\nName=Alpha Tool\nExec=true\n"
         "StartupWMClass=VelmiroAlpha\n";

  Sleeper beta;
  Sleeper panel;
  pid_t me = getpid();
  auto alphaMain = client->create({"Alpha / one", 300, 200, "velmiro-alpha", "VelmiroAlpha", me});
  auto alphaSecond = client->create({"   ", 120, 90, "velmiro-alpha", "VelmiroAlpha", me});
  auto alphaSmall = client->create({"Small", 79, 60, "velmiro-alpha", "VelmiroAlpha", me});
  auto alphaPalette = client->create(
      {"Palette", 200, 200, "velmiro-alpha", "VelmiroAlpha", me, std::nullopt, "UTILITY"});
  auto betaWindow = client->create({"Beta", 400, 300, "beta", "VelmiroBeta", beta.pid});
  auto panelWindow = client->create(
      {"Panel", 400, 30, "panel", "VelmiroPanel", panel.pid, std::nullopt, "DOCK"});
  ASSERT_TRUE(client->waitManaged(
      {alphaMain, alphaSecond, alphaSmall, alphaPalette, betaWindow, panelWindow}));
  client->iconify(betaWindow);
  ASSERT_TRUE(client->waitHidden(betaWindow));

  testing::RunOptions options;
  options.environment["XDG_DATA_HOME"] = data.string();
  auto listWithAlphaInFront = [&] {
    client->activate(alphaMain);
    client->waitActive(alphaMain);
    return testing::runOrvanes(R"({"operation":"apps"})", options);
  };
  auto alphaEntry = [&] {
    // Alpha's listed windows come front to back.
    std::vector<std::string> windows;
    for (auto id : client->stackingFrontToBack()) {
      if (id == alphaMain) windows.push_back(windowEntry(id, true, "Alpha \\/ one"));
      if (id == alphaSecond) windows.push_back(windowEntry(id, true));
    }
    std::string joined;
    for (const auto& w : windows) joined += (joined.empty() ? "" : ",") + w;
    return R"({"bundle_id":"org.example.VelmiroAlpha","frontmost":true,)"
           R"("name":"Alpha Tool","windows":[)" + joined + "]}";
  };
  // Other tests on the same display may take the focus meanwhile; list again then.
  auto run = listWithAlphaInFront();
  for (int attempt = 0; attempt < 4 && run.out.find(alphaEntry()) == std::string::npos; ++attempt) {
    run = listWithAlphaInFront();
  }
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);

  // The whole response is in the exact form: writing it again gives the same bytes.
  ASSERT_TRUE(run.out.ends_with("}\n")) << run.out;
  auto parsed = parseJson(run.out);
  ASSERT_TRUE(parsed.has_value()) << run.out;
  EXPECT_EQ(*writeJson(*parsed, {.escapeSlash = true}) + "\n", run.out);
  EXPECT_TRUE(run.out.starts_with(R"({"result":{"apps":[)")) << run.out;
  EXPECT_TRUE(run.out.ends_with("]},\"success\":true}\n")) << run.out;

  std::string alpha = alphaEntry();
  std::string betaEntry = R"({"bundle_id":"","frontmost":false,"hidden":true,"name":"VelmiroBeta",)"
                          R"("windows":[)" +
                          windowEntry(betaWindow, false, "Beta") + "]}";
  auto alphaAt = run.out.find(alpha);
  auto betaAt = run.out.find(betaEntry);
  EXPECT_NE(alphaAt, std::string::npos) << alpha << "\n" << run.out;
  EXPECT_NE(betaAt, std::string::npos) << betaEntry << "\n" << run.out;
  EXPECT_LT(alphaAt, betaAt);
  EXPECT_EQ(run.out.find("VelmiroPanel"), std::string::npos);
  EXPECT_EQ(run.out.find("Small"), std::string::npos);

  for (auto w : {alphaMain, alphaSecond, alphaSmall, alphaPalette, betaWindow, panelWindow}) {
    client->destroy(w);
  }
  std::filesystem::remove_all(data);
}

TEST(OrvanesDesktop, DisplayThatRefusesTheConnectionIsNoSessionAndSilent) {
  if (!std::getenv("DISPLAY") || !std::getenv("XAUTHORITY")) GTEST_SKIP() << "no X display with access control";
  // Without the display's cookie the server refuses the connection, and the X
  // library would tell standard error so.
  testing::RunOptions options;
  options.environment["XAUTHORITY"] = "/dev/null";
  auto run = testing::runOrvanes(R"({"operation":"apps"})", options);
  EXPECT_EQ(run.out,
            R"({"dispatched":false,"error":"Unlock this computer and use its active desktop before computer )"
            R"(control.","error_type":"session_unavailable","success":false})"
            "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace velmiro::computer
