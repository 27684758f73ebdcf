// The page bridge end to end with real processes: Velmiro from the bundle tree
// in private XDG folders, its home the stand-in web app, whose page runs the
// steps this test hands it; the host, its service and the stand-in runtime
// start on demand. The test judges what the page got back, what the web app's
// server saw and what the runtime holds in its state folder.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>

#include "base/json.h"
#include <velmiro/build_settings.h>

#include "base/uuid.h"
#include "platform/ui/probe/probe.h"
#include "tests/support/desktop_process.h"
#include "tests/support/files.h"
#include "tests/support/private_home.h"

namespace velmiro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::commandOutput;
using testing::jsonLines;
using testing::Process;
using testing::readFile;
using testing::readJson;
using testing::runUntil;
using testing::writeFile;

// The id of the active window, 0 when there is none.
unsigned long activeWindow() {
  auto active = platform::ui::probe::activeWindow();
  return active ? active->id : 0;
}

// The desktop's accessibility setting, org.a11y.Status "IsEnabled", as any
// other program of the session reads and writes it; none when the
// accessibility bus does not answer.
std::optional<bool> accessibilitySetting() {
  std::string out = commandOutput(
      "gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method "
      "org.freedesktop.DBus.Properties.Get org.a11y.Status IsEnabled");
  if (out.find("true") != std::string::npos) return true;
  if (out.find("false") != std::string::npos) return false;
  return std::nullopt;
}
bool setAccessibilitySetting(bool on) {
  std::string command = std::string(
                            "gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method "
                            "org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<") +
                        (on ? "true" : "false") + ">' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}
// Puts the setting back as it was when the test began.
struct KeptAccessibilitySetting {
  std::optional<bool> before = accessibilitySetting();
  ~KeptAccessibilitySetting() {
    if (before) setAccessibilitySetting(*before);
  }
};

// One started system: the stand-in web app, Velmiro on it, and everything the
// page's calls start on the way (host, service, runtime), all under one private root.
class PageBridgeRoad : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void start() {
    for (const char* sub : {"data", "config/Velmiro", "cache", "state", "steps"}) {
      fs::create_directories(root / sub);
    }
    writeFile(root / "config/Velmiro/defaults.ini", "[Defaults]\nOnboardingWelcomeCompleted=true\n");
    privateHome.writeState(R"({"logRequests":true})");

    web.emplace(std::vector<std::string>{"python3", VELMIRO_STANDIN_WEBAPP, "--port", "0", "--log",
                                         (root / "web.log").string(), "--answers", answersFile().string(),
                                         "--drive", (root / "steps").string()},
                Process::Options{.output = root / "web.out", .inheritInput = true});
    std::smatch m;
    std::string out;
    ASSERT_TRUE(runUntil([&] {
      out = readFile(root / "web.out");
      return std::regex_search(out, m, std::regex("listening (\\S+)"));
    }, 10s)) << out;
    home = m[1];

    Process::Options velmiro{.output = root / "velmiro.log", .inheritInput = true};
    for (const auto& [name, value] : privateHome.folders()) velmiro.environment[name] = value;
    // The Wayland desktop's socket is found in the runtime folder (the web
    // processes' sandbox takes it from there): the private one links to it.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (wayland && *wayland && wayland[0] != '/' && runtime && velmiro.environment.count("XDG_RUNTIME_DIR")) {
      fs::path own = *velmiro.environment["XDG_RUNTIME_DIR"];
      std::error_code error;
      fs::create_symlink(fs::path(runtime) / wayland, own / wayland, error);
    }
    velmiro.environment["XDG_CACHE_HOME"] = (root / "cache").string();
    velmiro.environment["XDG_STATE_HOME"] = (root / "state").string();
    velmiro.environment["VELMIRO_HOME_URL"] = home + "?drive";
    velmiro.environment[testing::kOpenWithoutInstalling] = "1";
    app.emplace(std::vector<std::string>{executable}, velmiro);
    ASSERT_TRUE(runUntil([&] { return mainWindow() != 0 || !app->running(); }, 30s)) << log();
    ASSERT_TRUE(app->running()) << log();
  }

  void TearDown() override {
    if (app) {
      EXPECT_TRUE(app->stop()) << log();
    }
    app.reset();
    web.reset();
    // The host outlives the app until it finds itself idle; the runtime is its
    // service's: the private home stops both as it goes.
  }

  fs::path stateDirectory() const { return privateHome.stateDirectory(); }
  fs::path answersFile() const { return root / "answers.json"; }
  std::string log() const { return readFile(root / "velmiro.log"); }

  // Hands the page the body of an async function; its number, for outcome().
  int begin(const std::string& body) {
    int n = ++steps;
    writeFile(root / "steps" / (std::to_string(n) + ".js"), body);
    return n;
  }
  // The step's outcome: {"value": ...} or {"error": code, ...}; null when none came.
  Json outcome(int n, std::chrono::milliseconds limit = 20s) {
    fs::path file = root / "steps" / (std::to_string(n) + ".json");
    Json j;
    runUntil([&] { return fs::exists(file) && !(j = readJson(file)).is_null(); }, limit);
    return j;
  }
  Json step(const std::string& body) { return outcome(begin(body)); }

  Json runtimeState() const { return readJson(stateDirectory() / "state.json"); }
  void changeRuntimeState(const std::function<void(Json&)>& change) {
    Json s = runtimeState();
    change(s);
    writeFile(stateDirectory() / "state.json", s.dump());
  }
  // The operations the runtime read, in order.
  std::vector<std::string> runtimeRequests() const {
    std::vector<std::string> ops;
    for (const Json& j : jsonLines(stateDirectory() / "requests.log")) ops.push_back(j.value("operation", ""));
    return ops;
  }
  int runtimeRequests(const std::string& operation) const {
    auto ops = runtimeRequests();
    return static_cast<int>(std::count(ops.begin(), ops.end(), operation));
  }
  // The web app's requests for `path` (with its query), each with its Cookie header.
  std::vector<Json> webRequests(const std::string& path) const {
    std::vector<Json> found;
    for (const Json& j : jsonLines(root / "web.log")) {
      if (j.value("path", "") == path) found.push_back(j);
    }
    return found;
  }
  int webReplies() const {
    std::string text = log();
    int n = 0;
    for (auto at = text.find("stage=web_reply"); at != std::string::npos; at = text.find("stage=web_reply", at + 1)) ++n;
    return n;
  }

  // The viewable windows of the app.
  std::vector<platform::ui::probe::ProbedWindow> windows() const {
    std::vector<platform::ui::probe::ProbedWindow> shown;
    for (const auto& w : platform::ui::probe::windowsOf(app->pid())) {
      if (w.viewable) shown.push_back(w);
    }
    return shown;
  }
  unsigned long mainWindow() const {
    for (const auto& w : windows()) {
      if (w.title == "Velmiro" && w.transientFor == 0) return w.id;
    }
    return 0;
  }
  // The sheet on the main window showing `message`, once it has the focus (keys
  // go to it only then).
  unsigned long sheet(const std::string& message) const {
    unsigned long found = 0;
    runUntil([&] {
      unsigned long main = mainWindow();
      for (const auto& w : windows()) {
        if (main && w.transientFor == main) found = w.id;
      }
      if (!found || activeWindow() != found) return false;
      for (const auto& item : platform::ui::probe::accessibleItems(app->pid())) {
        if (item.role == "label" && item.name == message) return true;
      }
      return false;
    });
    return found && activeWindow() == found ? found : 0;
  }

  // The accessible name of the app's button labelled `label`: GTK 4.8 names a
  // dialog's button by its label twice ("Connect Connect").
  std::string buttonName(const std::string& label) const {
    for (const auto& item : platform::ui::probe::accessibleItems(app->pid())) {
      if (item.role == "push button" && (item.name == label || item.name == label + " " + label)) return item.name;
    }
    return label;
  }

  testing::PrivateHome privateHome{"/tmp/vpbr-XXXXXX"};  // short: socket paths are limited to 107 bytes
  std::string executable = testing::velmiroExecutable();
  const fs::path& root = privateHome.root();
  std::string home;
  std::optional<Process> web;
  std::optional<Process> app;
  int steps = 0;
};

const Json kRuntimeDevices = Json::array({"device-a", "device-b"});  // the stand-in's answer, sorted

// The runtime's status object, as its state file describes it.
Json runtimeStatus(const Json& state) {
  return Json{{"state", state["state"]}, {"deviceId", state.value("deviceId", Json())},
              {"permissions", state["permissions"]}, {"api", build_settings::kApiOrigin}};
}

// A user whose record names a home folder that is not there (a service
// user's "/nonexistent", the session's HOME elsewhere): the runtime still
// starts, and the page's account and status reach it. Only such a user meets
// it (the session of the sway desktop runs as one).
class PageBridgeRoadWithoutHome : public PageBridgeRoad {
 protected:
  void SetUp() override {
    const struct passwd* user = ::getpwuid(::getuid());
    if (user && user->pw_dir && fs::is_directory(user->pw_dir)) {
      GTEST_SKIP() << "this user's home folder " << user->pw_dir << " is there";
    }
    start();
  }
};

TEST_F(PageBridgeRoadWithoutHome, TheAccountReachesTheRuntime) {
  Json updated = step("return await OrvanesTandemry.updateAccount({userId: 'u1', verified: true});");
  EXPECT_EQ(updated, Json::parse(R"({"value":{"accepted":true}})")) << log();
  Json status = step("return await OrvanesTandemry.status();");
  EXPECT_EQ(status, (Json{{"value", runtimeStatus(runtimeState())}})) << log();
}

// A runtime that cannot start, or starts and never answers, is an error the
// page gets and the setup window shows, never a setup that checks for ever.
// The app runs from a copy of the bundle tree whose runtime is broken so.
struct BrokenRuntime {
  const char* name;
  std::function<void(const fs::path&)> breakIt;  // given the runtime's executable
  const char* code;                              // what the page is answered
};

class PageBridgeRoadBrokenRuntime : public PageBridgeRoad, public ::testing::WithParamInterface<BrokenRuntime> {
 protected:
  void SetUp() override {
    fs::path copy = root / "bundle";
    fs::create_directories(copy);
    // Linked, not copied, where the file system allows: the breaks below
    // replace a file rather than change the one the build tree shares.
    std::string from = "'" + testing::bundleRoot() + "/Velmiro.app' '" + copy.string() + "/'";
    ASSERT_EQ(std::system(("cp -al " + from + " 2>/dev/null || cp -a " + from).c_str()), 0);
    GetParam().breakIt(copy / "Velmiro.app/Contents/Helpers/Quorvel Kovrel.app/Contents/MacOS/Quorvel Kovrel Runtime");
    executable = (copy / "Velmiro.app/Contents/MacOS/Velmiro").string();
    start();
  }
};

void writeProgram(const fs::path& file, const std::string& text) {
  fs::remove(file);
  writeFile(file, text);
  fs::permissions(file, fs::perms::owner_all);
}

void PrintTo(const BrokenRuntime& broken, std::ostream* out) { *out << broken.name; }

const BrokenRuntime kBrokenRuntimes[] = {
    {"Missing", [](const fs::path& runtime) { fs::remove(runtime); }, "unavailable"},
    {"NotExecutable",
     [](const fs::path& runtime) {
       std::string text = readFile(runtime);
       fs::remove(runtime);
       writeFile(runtime, text);
       fs::permissions(runtime, fs::perms::owner_read | fs::perms::owner_write);
     },
     "unavailable"},
    {"ExitsAtOnce", [](const fs::path& runtime) { writeProgram(runtime, "#!/bin/sh\nexit 1\n"); }, "unavailable"},
    // Starts and writes nothing, whatever it is given (by full path: the
    // runtime gets no PATH).
    {"NeverAnswers", [](const fs::path& runtime) { writeProgram(runtime, "#!/bin/sh\nexec /bin/sleep 600\n"); },
     "timeout"},
};

INSTANTIATE_TEST_SUITE_P(Runtimes, PageBridgeRoadBrokenRuntime, ::testing::ValuesIn(kBrokenRuntimes),
                         [](const ::testing::TestParamInfo<BrokenRuntime>& info) { return info.param.name; });

TEST_P(PageBridgeRoadBrokenRuntime, IsAnErrorThePageAndTheSetupShow) {
  // Long enough for the service's time-out of a request the runtime never answers.
  Json updated = outcome(begin("return await OrvanesTandemry.updateAccount({userId: 'u1', verified: true});"), 60s);
  ASSERT_TRUE(updated.contains("error")) << updated << log();
  EXPECT_EQ(updated.value("error", ""), GetParam().code) << updated;
  // The page's status says so from then on, without asking the runtime again.
  EXPECT_EQ(step("return await OrvanesTandemry.status();").value("error", ""), GetParam().code) << log();
  EXPECT_EQ(step("return await OrvanesTandemry.showSetup();"), Json::parse(R"({"value":{"shown":true}})")) << log();
  auto labels = [&] {
    std::vector<std::string> names;
    for (const auto& item : platform::ui::probe::accessibleItems(app->pid())) {
      if (item.role == "label") names.push_back(item.name);
    }
    return names;
  };
  auto shows = [&](const std::string& text) {
    for (const auto& item : platform::ui::probe::accessibleItems(app->pid())) {
      if (item.role == "label" && item.name == text) return true;
    }
    return false;
  };
  EXPECT_TRUE(runUntil([&] { return shows("Could not verify your account. Try again."); }, 20s))
      << ::testing::PrintToString(labels()) << log();
  EXPECT_FALSE(shows("Checking your account…"));
  EXPECT_NE(log().find(std::string("outcome=") + GetParam().code), std::string::npos) << log();
}

TEST_F(PageBridgeRoad, AccountStatusAndConsentReachTheRuntime) {
  // No account yet: answered by the app itself, the runtime never asked.
  Json first = step("return await OrvanesTandemry.status();");
  EXPECT_EQ(first, Json::parse(R"({"value":{"state":"disconnected","online":false,"permissions":{}}})")) << log();
  EXPECT_EQ(runtimeRequests("status"), 0);

  // The proof goes out with the page's cookies; the runtime gets the app's params, never the page's.
  Json updated = step("document.cookie = 'page_pref=p1; path=/';"
                      "return await OrvanesTandemry.updateAccount({userId: 'u1', verified: true});");
  EXPECT_EQ(updated, Json::parse(R"({"value":{"accepted":true}})")) << log();
  auto proofs = webRequests("/api/kovrel/devices?expected_user_id=u1");
  ASSERT_EQ(proofs.size(), 1u) << readFile(root / "web.log");
  std::string cookie = proofs[0].value("cookie", "");
  EXPECT_NE(cookie.find("orvanes_session=standin"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("page_pref=p1"), std::string::npos) << cookie;
  EXPECT_EQ(runtimeState()["account"], (Json{{"userId", "u1"}, {"deviceIds", kRuntimeDevices}, {"verified", true},
                                             {"revocationToken", "none"}}));

  Json status = step("return await OrvanesTandemry.status();");
  EXPECT_EQ(status, (Json{{"value", runtimeStatus(runtimeState())}})) << log();

  // Escape declines the consent sheet: nothing reaches the runtime.
  std::string declined = Uuid::random().str();
  int n = begin("return await OrvanesTandemry.beginConnect({expectedUserId: 'u1', attemptId: '" + declined + "'});");
  unsigned long shown = sheet("Connect this computer?");
  ASSERT_NE(shown, 0u) << log();
  EXPECT_EQ(activeWindow(), shown);
  commandOutput("xdotool key Escape");
  EXPECT_EQ(outcome(n).value("error", ""), "cancelled") << outcome(n);
  EXPECT_EQ(runtimeRequests("beginConnect"), 0);

  // "Connect" accepts it: the runtime takes the page's attempt, which then completes.
  std::string attempt = Uuid::random().str();
  n = begin("return await OrvanesTandemry.beginConnect({expectedUserId: 'u1', attemptId: '" + attempt + "'});");
  ASSERT_NE(sheet("Connect this computer?"), 0u) << log();
  ASSERT_TRUE(platform::ui::probe::pressItem(app->pid(), "push button", buttonName("Connect")));
  Json began = outcome(n);
  EXPECT_EQ(began["value"].value("attemptId", ""), attempt) << began;
  EXPECT_EQ(runtimeRequests("beginConnect"), 1);
  Json completed = step("return await OrvanesTandemry.completeConnect({attemptId: '" + attempt + "'});");
  EXPECT_EQ(completed["value"].value("state", ""), "connected") << completed;
  EXPECT_EQ(runtimeState()["state"], "connected");
}

TEST_F(PageBridgeRoad, RosterChangesFollowTheJarAndStaleCallsAreCancelled) {
  auto roster = [&](const Json& ids) {
    Json accounts = Json::array();
    for (const auto& id : ids) accounts.push_back({{"id", id}, {"isCurrent", id == "u1"}});
    writeFile(answersFile(), Json{{"accounts", {{"accounts", accounts}}}}.dump());
  };
  roster({"u1", "u2"});
  Json updated = step("document.cookie = 'orvanes_account_jar=j1; path=/';"
                      "return await OrvanesTandemry.updateAccount({userId: 'u1', verified: true});");
  EXPECT_EQ(updated, Json::parse(R"({"value":{"accepted":true}})")) << log();
  EXPECT_EQ(runtimeState()["account"], (Json{{"userId", "u1"}, {"deviceIds", kRuntimeDevices}, {"verified", true},
                                             {"revocationToken", "none"}, {"signedInUserIds", {"u1", "u2"}}}));

  // The page only changes its jar: the app proves the account again by itself.
  roster({"u1"});
  int replies = webReplies();
  EXPECT_EQ(step("document.cookie = 'orvanes_account_jar=j2; path=/'; return true;")["value"], true);
  EXPECT_TRUE(runUntil([&] { return runtimeState()["account"].value("signedInUserIds", Json()) == Json{"u1"}; }))
      << runtimeState() << log();
  EXPECT_EQ(runtimeState()["account"], (Json{{"userId", "u1"}, {"deviceIds", kRuntimeDevices}, {"verified", true},
                                             {"revocationToken", "none"}, {"signedInUserIds", {"u1"}}}));
  EXPECT_EQ(webReplies(), replies) << log();

  // A reload while a request waits for the runtime: the old document's call is
  // cancelled. The runtime holds its answer until the reload has got past its
  // redirect (the app knows of the new load before the redirected request leaves).
  changeRuntimeState([](Json& s) { s["held"] = {"requestPermission"}; });
  EXPECT_EQ(step("window.pending = OrvanesTandemry.requestPermission({permission: 'accessibility'})"
                 ".then((v) => ({value: v}), (e) => ({error: e.code}));"
                 "return true;")["value"], true);
  ASSERT_TRUE(runUntil([&] { return runtimeRequests("requestPermission") == 1; })) << log();
  int reload = begin("location.reload(); return await window.pending;");
  ASSERT_TRUE(runUntil([&] { return !webRequests("/?drive&held").empty(); })) << readFile(root / "web.log");
  changeRuntimeState([](Json& s) { s.erase("held"); });
  EXPECT_EQ(outcome(reload)["value"], Json::parse(R"({"error":"cancelled"})")) << log();

  // The new document clears the account: the revocation is recorded first.
  Json cleared = step("return await OrvanesTandemry.updateAccount({});");
  EXPECT_EQ(cleared, Json::parse(R"({"value":{"accepted":true}})")) << log();
  EXPECT_EQ(runtimeState()["account"], Json::parse(R"({"userId":null,"deviceIds":[],"verified":false})"));
  std::string token = readJson(stateDirectory() / "revocation.json").value("revocationToken", "");
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << token;
}

// "Keyboard and mouse" includes the desktop's accessibility setting, which
// browsers and Qt on Wayland wait for: the page asking for the row leaves it
// as it is and opens the setup; the person's "Allow" there turns it on, and
// the row reads granted only while it stays on.
TEST_F(PageBridgeRoad, KeyboardAndMouseTurnsOnTheAccessibilitySettingWithThePersonsAllow) {
  KeptAccessibilitySetting kept;
  ASSERT_TRUE(kept.before.has_value()) << "the accessibility bus does not answer";
  ASSERT_TRUE(setAccessibilitySetting(false));
  ASSERT_EQ(step("return await OrvanesTandemry.updateAccount({userId: 'u1', verified: true});"),
            Json::parse(R"({"value":{"accepted":true}})")) << log();
  std::string attempt = Uuid::random().str();
  int n = begin("return await OrvanesTandemry.beginConnect({expectedUserId: 'u1', attemptId: '" + attempt + "'});");
  ASSERT_NE(sheet("Connect this computer?"), 0u) << log();
  ASSERT_TRUE(platform::ui::probe::pressItem(app->pid(), "push button", buttonName("Connect")));
  ASSERT_EQ(outcome(n)["value"].value("attemptId", ""), attempt) << outcome(n);
  ASSERT_EQ(step("return await OrvanesTandemry.completeConnect({attemptId: '" + attempt + "'});")["value"]
                .value("state", ""),
            "connected");

  // The runtime grants what it is asked; the row is not granted while the
  // setting is off, and the page's request is no one's Allow.
  Json asked = step("return await OrvanesTandemry.requestPermission({permission: 'accessibility'});");
  EXPECT_EQ(asked["value"]["permissions"]["accessibility"], "unknown") << asked;
  EXPECT_EQ(runtimeState()["permissions"]["accessibility"], "granted");
  auto shows = [&](const std::string& role, const std::string& name) {
    for (const auto& item : platform::ui::probe::accessibleItems(app->pid())) {
      if (item.role == role && item.name == name) return true;
    }
    return false;
  };
  auto items = [&] {
    std::string all;
    for (const auto& item : platform::ui::probe::accessibleItems(app->pid())) {
      all += item.role + " \"" + item.name + "\"" + (item.showing ? "" : " (hidden)") + "\n";
    }
    return all;
  };
  ASSERT_TRUE(runUntil([&] { return shows("label", "Keyboard and mouse"); }, 20s)) << items();
  EXPECT_FALSE(shows("label", "Allowed"));
  EXPECT_EQ(accessibilitySetting(), false);

  // The first row's Allow is the person's choice.
  ASSERT_TRUE(platform::ui::probe::pressItem(app->pid(), "push button", buttonName("Allow")));
  EXPECT_TRUE(runUntil([&] { return accessibilitySetting() == true; }, 10s)) << log();
  EXPECT_TRUE(runUntil([&] { return shows("label", "Allowed"); }, 10s)) << items();
  EXPECT_EQ(runtimeRequests("requestPermission"), 2);
  EXPECT_EQ(runtimeState()["permissions"]["screen_recording"], "not_determined");
  EXPECT_EQ(step("return await OrvanesTandemry.status();")["value"]["permissions"]["accessibility"], "granted");

  // Turned off elsewhere (the desktop's own settings): the row offers Allow
  // again at the setup's next look.
  ASSERT_TRUE(setAccessibilitySetting(false));
  EXPECT_TRUE(runUntil([&] { return shows("label", "Keyboard and mouse") && !shows("label", "Allowed"); }, 10s))
      << items();
  EXPECT_EQ(step("return await OrvanesTandemry.status();")["value"]["permissions"]["accessibility"], "unknown");
}

}  // namespace
}  // namespace velmiro
