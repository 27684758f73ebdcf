#include "kovrel/controls/status.h"

#include <gtest/gtest.h>

namespace velmiro::kovrel {
namespace {

const std::string kOffline =
    "Connect your computer to Quorvel, then choose which chats can use it. Connection starts at "
    "sign-in until you disconnect.";
const std::string kConnected =
    "Connected. Only chats you allow can use this computer. The connection stays on when you "
    "close this window.";
const std::string kConnecting =
    "Connecting… The connection retries automatically. You can disconnect at any time.";
const std::string kStillRunning =
    "The computer connection is still running. Disconnect again to stop access.";
const std::string kPaused =
    "Disconnected. This computer stays disconnected after restart. Connect when you want to use "
    "it again.";
const std::string kRevoked =
    "This computer was removed from your account. Connect to approve it again.";

Rendering renderLine(const std::string& line) {
  auto status = parseStatusLine(line);
  EXPECT_TRUE(status) << line;
  return render(status.value_or(StatusObject{}));
}

TEST(ControlsStatus, StateTable) {
  struct Row {
    const char* status;  // the status object's JSON
    bool connect, pause, permissions;
    const char* pauseTitle;
    std::string detail;
  };
  const Row rows[] = {
      {R"({"connection":"offline"})", true, true, false, "Disconnect", kOffline},
      {R"({"connection":"pairing"})", false, true, false, "Cancel", "Starting computer approval…"},
      {R"({"connection":"connected"})", false, true, true, "Disconnect", kConnected},
      {R"({"connection":"starting"})", false, true, false, "Disconnect", kConnecting},
      {R"({"connection":"connecting"})", false, true, true, "Disconnect", kConnecting},
      {R"({"connection":"reconnecting"})", false, true, true, "Disconnect", kConnecting},
      {R"({"connection":"disconnect_failed"})", false, true, false, "Disconnect", kStillRunning},
      {R"({"connection":"disconnected"})", true, false, false, "Disconnect", kOffline},
      {R"({"connection":"paused"})", true, false, false, "Disconnect", kPaused},
      {R"({"connection":"revoked"})", true, false, false, "Disconnect", kRevoked},
      {R"({"connection":"Connected"})", true, true, false, "Disconnect", kOffline},
      {R"({"connection":""})", true, true, false, "Disconnect", kOffline},
      {R"({})", true, true, false, "Disconnect", kOffline},
      {R"({"connection":7})", true, true, false, "Disconnect", kOffline},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    Rendering r = renderLine(std::string(R"({"status":)") + row.status + "}");
    EXPECT_EQ(r.connectEnabled, row.connect);
    EXPECT_EQ(r.pauseEnabled, row.pause);
    EXPECT_EQ(r.permissionsEnabled, row.permissions);
    EXPECT_EQ(r.pauseTitle, row.pauseTitle);
    EXPECT_EQ(r.detail, row.detail);
    EXPECT_FALSE(r.approvalUrl);
  }
}

TEST(ControlsStatus, PairingCodeUrlAndError) {
  struct Case {
    const char* status;
    std::string detail;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {R"({"connection":"pairing","pairing":{"code":"K7Q4-M2XP","url":"https://app.example.com/a?c=1"}})",
       "Approve this computer with code K7Q4-M2XP in Quorvel. You choose which chats can use it.",
       "https://app.example.com/a?c=1"},
      // No code: two blanks between "code" and "in".
      {R"({"connection":"pairing","pairing":{"url":"https://app.example.com/a"}})",
       "Approve this computer with code  in Quorvel. You choose which chats can use it.",
       "https://app.example.com/a"},
      // A value that is not a string: no pairing at all.
      {R"({"connection":"pairing","pairing":{"code":"A","url":"https://app.example.com/","n":1}})",
       "Starting computer approval…", std::nullopt},
      {R"({"connection":"pairing","pairing":"https://app.example.com/"})",
       "Starting computer approval…", std::nullopt},
      // The approval page follows the pairing, whatever the state.
      {R"({"connection":"connected","pairing":{"url":"http://elsewhere.example/x"}})", kConnected,
       "http://elsewhere.example/x"},
      {R"({"connection":"pairing","pairing":{"code":"C","url":"not a url"}})",
       "Approve this computer with code C in Quorvel. You choose which chats can use it.",
       std::nullopt},
      {R"({"connection":"connected","error":"Screen recording is off."})",
       kConnected + "\n\nScreen recording is off.", std::nullopt},
      {R"({"connection":"connected","error":{"message":"x"}})", kConnected, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Rendering r = renderLine(std::string(R"({"status":)") + c.status + "}");
    EXPECT_EQ(r.detail, c.detail);
    EXPECT_EQ(r.approvalUrl, c.url);
  }
}

TEST(ControlsStatus, OnlyObjectsWithAStatusObjectAreStatusLines) {
  for (const char* line : {"", "status", "[]", "3", "\"x\"", "null", R"({"status":"offline"})",
                           R"({"status":[]})", R"({"state":{}})", R"({"status":{})",
                           "{\"status\":{\"connection\":\"\xff\"}}", "{\"status\":{}} x",
                           "\xef\xbb\xbf{\"status\":{}}"}) {
    EXPECT_FALSE(parseStatusLine(line)) << line;
  }
  EXPECT_FALSE(parseStatusLine(std::string_view("{\"status\":{}}\0xx", 16)));
  EXPECT_TRUE(parseStatusLine(R"({"status":{},"id":1})"));
  EXPECT_TRUE(parseStatusLine(" {\"status\":{}}\r"));
}

TEST(ControlsStatus, OutputIsJoinedAndSplitAtLineFeeds) {
  OutputLines out;
  EXPECT_TRUE(out.consume(R"({"status":{"conn)").empty());
  EXPECT_EQ(out.consume("ection\":\"paused\"}}\n{\"a\":1}\n{\"b"),
            (std::vector<std::string>{R"({"status":{"connection":"paused"}})", R"({"a":1})"}));
  EXPECT_EQ(out.pending(), 3u);
  EXPECT_EQ(out.consume("\n\n"), (std::vector<std::string>{R"({"b)", ""}));
}

TEST(ControlsStatus, AFullBufferIsDroppedWithTheLinesInIt) {
  OutputLines out;
  std::string complete = R"({"status":{"connection":"connected"}})"
                         "\n";
  // Complete lines, then an unfinished one, reach the limit in one read.
  std::string read = complete + std::string(OutputLines::kLimit - complete.size(), 'x');
  EXPECT_TRUE(out.consume(read).empty());
  EXPECT_EQ(out.pending(), 0u);
  // The rest of the cut line forms the next line (which does not parse); later
  // lines are handled again.
  auto lines = out.consume("tail}\n" + complete);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_FALSE(parseStatusLine(lines[0]));
  EXPECT_TRUE(parseStatusLine(lines[1]));
  // One byte short of the limit is kept.
  EXPECT_TRUE(out.consume(std::string(OutputLines::kLimit - 1, 'y')).empty());
  EXPECT_EQ(out.pending(), OutputLines::kLimit - 1);
}

TEST(ControlsStatus, ApprovalPageOnlyOnHttpsOfTheWebAppHost) {
  const std::string host = productionWebHost();
  ASSERT_FALSE(host.empty());
  struct Case {
    std::string url;
    bool opens;
  };
  const Case cases[] = {
      {"https://" + host + "/computer/approve?code=AB12", true},
      {"https://" + host + ":8443/other#x", true},  // port and path are not checked
      {"https://" + host, true},
      {"http://" + host + "/computer/approve", false},
      {"HTTPS://" + host + "/computer/approve", false},  // exact, case-sensitive
      {"https://" + host + ".evil.example/approve", false},
      {"https://evil.example/" + host, false},
      {"https://" + host + "@evil.example/approve", false},
      {"https://user@" + host + "/approve", true},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mayOpenApproval(c.url, host), c.opens) << c.url;
  }
  EXPECT_FALSE(mayOpenApproval("https://app.example.com/", ""));
}

}  // namespace
}  // namespace velmiro::kovrel
