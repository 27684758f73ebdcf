// The app list and the session check over fake platforms.
#include <gtest/gtest.h>
#include <unistd.h>

#include "computer/orvanes/ax_read.h"
#include "computer/orvanes/handlers.h"
#include "computer/orvanes/testing/fake_platform.h"
#include "platform/session/testing/fake_session.h"

namespace velmiro::computer {
namespace {

using namespace testing::vocabulary;

const std::uint32_t kMe = static_cast<std::uint32_t>(getuid());

struct Fixture : testing::FakePlatform {
  Json list() {
    auto handle = spawn(listApps(&platform));
    executor.runUntilIdle();
    return handle.get();
  }
  std::string failure() {
    return testing::controlCode([&] { list(); });
  }
};

RunningApp app(pid_t pid, std::string name, std::optional<std::string> bundle = "org.example.App") {
  return testing::runningApp(pid, std::move(name), std::move(bundle));
}

WindowInfo window(std::uint32_t id, pid_t owner, Rect frame = {0, 0, 400, 300},
                  std::optional<std::string> title = std::nullopt) {
  WindowInfo w = testing::windowInfo(id, owner, frame);
  w.title = std::move(title);
  return w;
}

TEST(ConsoleSession, FailsUnlessTheRealUserOwnsTheConsole) {
  struct Case {
    const char* name;
    std::optional<SessionInfo> session;
    bool passes;
  } cases[] = {
      {"no session", std::nullopt, false},
      {"not on the console", SessionInfo{false, kMe}, false},
      {"console unknown", SessionInfo{std::nullopt, kMe}, false},
      {"no user", SessionInfo{true, std::nullopt}, false},
      {"another user", SessionInfo{true, kMe + 1}, false},
      {"the real user on the console", SessionInfo{true, kMe}, true},
  };
  for (const auto& c : cases) {
    FakeSession session;
    session.session = c.session;
    if (c.passes) {
      EXPECT_NO_THROW(consoleSession(session)) << c.name;
      continue;
    }
    try {
      consoleSession(session);
      ADD_FAILURE() << c.name;
    } catch (const ControlError& e) {
      EXPECT_EQ(e.code(), "session_unavailable") << c.name;
      EXPECT_EQ(e.message(), "Unlock this computer and use its active desktop before computer control.");
    }
  }
}

TEST(ListApps, ChecksTheSessionBeforeThePermission) {
  Fixture f;
  f.session.screenCapture = false;
  f.session.session = SessionInfo{true, kMe + 1};
  EXPECT_EQ(f.failure(), "session_unavailable");
  f.session.session = SessionInfo{true, kMe};
  EXPECT_EQ(f.failure(), "screen_recording_denied");
  EXPECT_EQ(f.workspace.windowListReads, 0);
}

TEST(ListApps, WritesEntriesInTheExactForm) {
  Fixture f;
  f.workspace.apps = {app(10, "Files", "org.gnome/Files"), app(20, "Loose", std::nullopt)};
  f.workspace.apps[1].hidden = true;
  f.workspace.frontmost = 20;
  f.workspace.windows = {window(7, 10, {0, 0, 80, 60}, "  Home/Docs \n"),
                         window(8, 20, {5, 5, 100, 100}, " \t ")};
  f.workspace.windows[1].onScreen = false;
  EXPECT_EQ(*writeJson(f.list(), {.escapeSlash = true}),
            R"({"apps":[{"bundle_id":"org.gnome\/Files","frontmost":false,"name":"Files",)"
            R"("windows":[{"on_screen":true,"title":"Home\/Docs","window_id":7}]},)"
            R"({"bundle_id":"","frontmost":true,"hidden":true,"name":"Loose",)"
            R"("windows":[{"on_screen":false,"window_id":8}]}]})");
}

TEST(ListApps, FiltersAppsAndWindows) {
  Fixture f;
  auto terminated = app(1, "Gone");
  terminated.terminated = true;
  auto accessory = app(2, "Panel");
  accessory.activationPolicy = ActivationPolicy::accessory;
  f.workspace.apps = {terminated, accessory, app(3, "Kept")};
  auto floating = window(104, 3);
  floating.layer = 3;
  auto orphan = window(105, 3);
  orphan.ownerPid = std::nullopt;
  f.workspace.windows = {window(100, 3, {0, 0, 79.5, 300}), window(101, 3, {0, 0, 300, 59}),
                         window(102, 3, {0, 0, NAN, 300}),  window(103, 1),
                         floating,                          orphan,
                         window(106, 3, {50, 50, -80, -60})};
  Json result = f.list();
  ASSERT_EQ(result["apps"].size(), 1u);
  EXPECT_EQ(result["apps"][0]["name"], "Kept");
  EXPECT_EQ(result["apps"][0]["windows"], Json::parse(R"([{"on_screen":true,"window_id":106}])"));
  EXPECT_FALSE(result["apps"][0]["frontmost"].get<bool>());
  EXPECT_FALSE(result["apps"][0].contains("hidden"));
}

TEST(ListApps, CapsAppsWindowsAndTitles) {
  Fixture f;
  for (pid_t pid = 1; pid <= 61; ++pid) f.workspace.apps.push_back(app(pid, "App" + std::to_string(pid)));
  for (std::uint32_t id = 1; id <= 9; ++id) f.workspace.windows.push_back(window(id, 1));
  f.workspace.windows[0].title = std::string(80, 'a');
  f.workspace.windows[1].title = std::string(81, 'b');
  Json result = f.list();
  ASSERT_EQ(result["apps"].size(), 60u);
  EXPECT_EQ(result["apps"][59]["name"], "App60");
  const Json& windows = result["apps"][0]["windows"];
  ASSERT_EQ(windows.size(), 8u);
  EXPECT_EQ(windows[7]["window_id"], 8);
  EXPECT_EQ(windows[0]["title"], std::string(80, 'a'));
  EXPECT_EQ(windows[1]["title"], std::string(80, 'b') + "\u2026");
}

// Each title of the table is answered by `quick` where the second of its pair
// says so, and then as `full` answers it.
template <typename Quick, typename Full>
void expectQuickAnswersAsClipDoes(const std::vector<std::pair<std::optional<std::string>, bool>>& cases,
                                  Quick quick, Full full) {
  for (const auto& [title, answered] : cases) {
    auto answer = quick(title);
    ASSERT_EQ(answer.has_value(), answered) << title.value_or("(none)");
    if (answer) {
      EXPECT_EQ(*answer, full(title)) << title.value_or("(none)");
    }
  }
}

// The app list of a run without ICU clips titles by code points where that
// answers as clip() does, and leaves the rest to clip(): a table of titles,
// each checked against clip().
TEST(QuickClip, AnswersAsClipDoesOrNotAtAll) {
  std::string eighty(80, 'a');
  std::string combining;  // 60 letters with a combining mark each: 120 code points, 60 characters
  for (int i = 0; i < 60; ++i) combining += "e\xcc\x81";
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      // title, answered without clip()
      {std::nullopt, true},
      {"", true},
      {" \t\n\r\v\f ", true},
      {"Plain title", true},
      {"  padded\t", true},
      {"\xc2\xa0nbsp\xc2\xa0", true},                  // U+00A0 at both ends
      {"\xe3\x80\x80ideographic\xe2\x80\xaf", true},  // U+3000, U+202F
      {"\xe2\x80\x8bzero width\xe2\x80\x8b", true},   // U+200B is no white space
      {"\xc2\x85next line\xe2\x80\xa8", true},         // U+0085, U+2028
      {"\xe1\x9a\x80ogham \xe2\x81\x9f", true},       // U+1680, U+205F
      {"\xe1\xa0\x8emongolian", true},                   // U+180E: no longer white space
      {"inner\xc2\xa0space kept", true},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", true},
      {eighty, true},
      {"  " + eighty + "  ", true},
      {eighty + "b", false},
      {combining, false},
      {"bad \xff byte", false},
  };
  expectQuickAnswersAsClipDoes(cases, [](const auto& t) { return quickClip(t); },
                               [](const auto& t) { return clip(t); });
}

// The same for titles shown with their invisible characters escaped, each
// checked against clipTitleShown().
TEST(QuickClip, AnswersForEscapedTitlesAsClipTitleShownDoesOrNotAtAll) {
  std::string seventy(70, 'a');
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, true},
      {" \t ", true},
      {"tab\tinside", true},
      {"  \x1b[31mred\t", true},
      {"\xe2\x80\xae" "evil.txt\xe2\x80\xac", true},  // U+202E, U+202C
      {"\xc2\x85next line\xc2\x85", true},          // U+0085: white space, trimmed before escaping
      {"mark\xe2\x80\x8e", true},                  // U+200E
      {seventy + "\x01\x02", false},                // 70 + 2 escapes of 8 code points each: past 80
      {seventy + "\x01", true},                      // 78 code points
      {"bad \xff\x01 byte", false},
  };
  expectQuickAnswersAsClipDoes(cases, [](const auto& t) { return quickClipShown(t); },
                               [](const auto& t) { return clipTitleShown(t); });
}

}  // namespace
}  // namespace velmiro::computer
