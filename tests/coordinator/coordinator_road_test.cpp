// The real coordinator on the real road: the driver runs from inside a copy of
// the app bundle, with private XDG directories, so agents, sockets and runtime
// state are this test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "base/json.h"

#include "base/executor.h"
#include "tests/support/files.h"
#include "tests/support/private_home.h"

using namespace velmiro;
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

  // Runs the driver's scenario to its end and gives its steps by name; its
  // output and diagnostics lines stay in `out` and `log`.
  std::map<std::string, Json> drive(const std::string& scenario) {
    auto run = velmiro::testing::runTool(
        executor,
        home.spec(bundle / "Contents/MacOS/coordinator-drive", {(stateDirectory() / "state.json").string(), scenario}),
        std::chrono::seconds(90));
    out = run.out;
    log = run.log;
    EXPECT_TRUE(run.finished) << out << log;
    EXPECT_TRUE(run.exit && run.exit->success()) << out << log;
    std::map<std::string, Json> steps;
    std::stringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      Json j = Json::parse(line, nullptr, false);
      if (j.is_object() && j.contains("step")) steps[j["step"].get<std::string>()] = j;
    }
    return steps;
  }

  velmiro::testing::PrivateHome home{"/tmp/vcoord-XXXXXX"};
  const fs::path bundle = home.root() / "Velmiro.app";
  VirtualExecutor executor;
  std::string out, log;
};

TEST_F(CoordinatorRoad, SetupFromTheRuntimesStatusAPollThatNeverPilesUpAndAnOwedClearSentAgain) {
  {
    std::ofstream state(stateDirectory() / "state.json");
    state << R"({"state":"connected","deviceId":"dev1","permissions":{"accessibility":"granted","screen_recording":"denied"}})";
  }
  auto steps = drive("setup");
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

TEST_F(CoordinatorRoad, AClearOfAnEarlierSignOutNeverUndoesANewerAccountOrStalesItsToken) {
  { std::ofstream(stateDirectory() / "state.json") << "{}"; }
  auto steps = drive("account");
  ASSERT_EQ(steps.size(), 3u) << out << log;
  // A proof sent while the sign-out's clear records its revocation reaches
  // the runtime after the clear: the runtime holds the new account.
  EXPECT_EQ(steps["race"]["ended"], true);
  EXPECT_EQ(steps["race"]["proofFailed"], false) << log;
  EXPECT_EQ(steps["race"]["account"], steps["race"]["expected"]) << log;
  EXPECT_EQ(steps["race"]["owed"], false);
  // With a clear owed, the token the page reads is the one the settled clear
  // recorded; the proof carries it, and the runtime holds that proof.
  EXPECT_EQ(steps["token"]["owedBefore"], true);
  EXPECT_EQ(steps["token"]["sent"], true) << log;
  EXPECT_EQ(steps["token"]["account"], steps["token"]["expected"]) << log;
  EXPECT_NE(steps["token"]["recorded"], "none");
  EXPECT_EQ(steps["token"]["account"]["revocationToken"], steps["token"]["recorded"]) << log;
  EXPECT_EQ(steps["token"]["owed"], false);
  EXPECT_EQ(steps["shutdown"]["done"], true);
}

}  // namespace
