// The real coordinator on the real road: the driver runs from inside a copy of
// the app bundle, with private XDG directories, so agents, sockets and runtime
// state are this test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/executor.h"
#include "tests/support/files.h"
#include "tests/support/private_home.h"

using namespace velmiro;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

using velmiro::testing::readFile;

class CoordinatorRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string copy = "cp -a '" + std::string(VELMIRO_APP_DIR) + "' '" + bundle.string() + "'";
    ASSERT_EQ(std::system(copy.c_str()), 0);
    fs::copy_file(VELMIRO_COORDINATOR_DRIVE, bundle / "Contents/MacOS/coordinator-drive");
    fs::create_directories(stateDirectory());
    fs::permissions(stateDirectory(), fs::perms::owner_all);
  }

  fs::path stateDirectory() const { return home.stateDirectory(); }

  velmiro::testing::PrivateHome home{"/tmp/vcoord-XXXXXX"};
  const fs::path bundle = home.root() / "Velmiro.app";
  VirtualExecutor executor;
};

TEST_F(CoordinatorRoad, SetupFromTheRuntimesStatusAPollThatNeverPilesUpAndAnOwedClearSentAgain) {
  {
    std::ofstream state(stateDirectory() / "state.json");
    state << R"({"state":"connected","deviceId":"dev1","permissions":{"accessibility":"granted","screen_recording":"denied"}})";
  }
  auto run = velmiro::testing::runTool(executor,
                                       home.spec(bundle / "Contents/MacOS/coordinator-drive",
                                                 {(stateDirectory() / "state.json").string()}),
                                       std::chrono::seconds(90));
  const std::string& out = run.out;
  const std::string& log = run.log;
  ASSERT_TRUE(run.finished) << out << log;
  EXPECT_TRUE(run.exit->success()) << out << log;

  std::map<std::string, Json> steps;
  std::stringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    Json j = Json::parse(line);
    steps[j["step"].get<std::string>()] = j;
  }
  ASSERT_EQ(steps.size(), 5u) << out << log;
  EXPECT_EQ(steps["setup"]["answered"], true);
  EXPECT_EQ(steps["setup"]["setup"], Json::parse(R"({"case":"connected","canRequest":true,"reconnecting":false,
      "permissions":{"accessibility":"granted","screen_recording":"denied"}})"));
  // Ten ticks in 20 s, one "status" asked of a runtime that never answers.
  EXPECT_EQ(steps["poll"]["statuses"], 1) << log;
  EXPECT_EQ(steps["poll"]["outstanding"], true);
  // The failed clear: signed out on screen, owed, the runtime still holds the account.
  EXPECT_EQ(steps["revoke"]["owed"], true);
  EXPECT_EQ(steps["revoke"]["setup"], Json::parse(R"({"case":"signedOut"})"));
  EXPECT_EQ(steps["revoke"]["account"]["userId"], "u1");
  EXPECT_NE(log.find("stage=account_clear operation=updateAccount outcome=unavailable"), std::string::npos) << log;
  // Sent again once the runtime answers.
  EXPECT_EQ(steps["owed"]["settled"], true);
  EXPECT_EQ(steps["owed"]["account"], Json::parse(R"({"userId": null, "deviceIds": [], "verified": false})"));
  Json state = Json::parse(readFile(stateDirectory() / "state.json"));
  EXPECT_EQ(state["account"], Json::parse(R"({"userId": null, "deviceIds": [], "verified": false})"));
  EXPECT_EQ(steps["shutdown"]["done"], true);
}

}  // namespace
