// The page bridge end to end with real processes: Velmiro from the bundle tree
// in private XDG folders, its home the stand-in web app, whose page runs the
// steps this test hands it; the host, its service and the stand-in runtime
// start on demand. The test judges what the page got back, what the web app's
// server saw and what the runtime holds in its state folder.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>
#include <velmiro/build_settings.h>

#include "base/uuid.h"
#include "platform/ui/probe/probe.h"

namespace velmiro {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Written under a side name and renamed, so a reader never sees half a file.
void writeFile(const fs::path& path, const std::string& text) {
  fs::path temp = path.string() + ".writing";
  {
    std::ofstream out(temp);
    out << text;
  }
  fs::rename(temp, path);
}

Json readJson(const fs::path& path) {
  Json j = Json::parse(readFile(path), nullptr, false);
  return j.is_discarded() ? Json() : j;
}

std::vector<Json> jsonLines(const fs::path& path) {
  std::vector<Json> lines;
  std::stringstream s(readFile(path));
  for (std::string line; std::getline(s, line);) {
    Json j = Json::parse(line, nullptr, false);
    if (!j.is_discarded()) lines.push_back(j);
  }
  return lines;
}

// Checks `done` every 20 ms until it holds or `limit` has passed.
bool poll(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_usleep(20000);
  }
  return true;
}

std::string commandOutput(const std::string& command) {
  char* out = nullptr;
  if (!g_spawn_command_line_sync(command.c_str(), &out, nullptr, nullptr, nullptr)) return "";
  std::string text = out ? out : "";
  g_free(out);
  return text;
}

// Whether `pid` runs with `root` in its environment or command line: only such
// a process (read from a pid file, so possibly long gone) is ours to kill.
bool runsUnder(pid_t pid, const fs::path& root) {
  for (const char* part : {"/environ", "/cmdline"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + part, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find(root.string()) != std::string::npos) return true;
  }
  return false;
}

struct XWindow {
  unsigned long id = 0;
  std::string title;
  unsigned long transientFor = 0;
};

// The viewable managed windows of process `pid`.
std::vector<XWindow> windowsOf(int pid) {
  std::vector<XWindow> found;
  std::string list = commandOutput("xprop -root _NET_CLIENT_LIST");
  std::regex id("0x[0-9a-f]+");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), id); it != std::sregex_iterator(); ++it) {
    std::string w = it->str();
    std::string props = commandOutput("xprop -id " + w + " _NET_WM_PID _NET_WM_NAME WM_TRANSIENT_FOR");
    std::smatch m;
    if (!std::regex_search(props, m, std::regex("_NET_WM_PID\\(CARDINAL\\) = (\\d+)")) || std::stoi(m[1]) != pid) {
      continue;
    }
    if (commandOutput("xwininfo -id " + w).find("IsViewable") == std::string::npos) continue;
    XWindow info;
    info.id = std::stoul(w, nullptr, 16);
    if (std::regex_search(props, m, std::regex("_NET_WM_NAME\\(UTF8_STRING\\) = \"([^\"]*)\""))) info.title = m[1];
    if (std::regex_search(props, m, std::regex("WM_TRANSIENT_FOR\\(WINDOW\\): window id # (0x[0-9a-f]+)"))) {
      info.transientFor = std::stoul(m[1], nullptr, 16);
    }
    found.push_back(info);
  }
  return found;
}

unsigned long activeWindow() {
  std::string out = commandOutput("xdotool getactivewindow");
  return out.empty() ? 0 : std::stoul(out);
}

class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const fs::path& out) {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDIN_INHERIT);
    for (const auto& [name, value] : env) g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
    g_subprocess_launcher_set_stdout_file_path(launcher, out.c_str());
    g_subprocess_launcher_set_stderr_file_path(launcher, out.c_str());
    std::vector<const char*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    GError* error = nullptr;
    process_ = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
    g_object_unref(launcher);
    if (!process_) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
  }
  ~Child() {
    if (!process_) return;
    if (running()) g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }
  bool running() const {
    if (!process_) return false;
    // A child that ended is reaped by GLib's worker; its identifier is then gone.
    g_main_context_iteration(nullptr, FALSE);
    return g_subprocess_get_identifier(process_) != nullptr;
  }
  int pid() const { return process_ && running() ? std::stoi(g_subprocess_get_identifier(process_)) : 0; }
  // SIGTERM asks Velmiro to quit through its quit steps.
  bool stop() {
    if (!running()) return false;
    g_subprocess_send_signal(process_, SIGTERM);
    return poll([&] { return !running(); }, 30s);
  }

 private:
  GSubprocess* process_ = nullptr;
};

// One started system: the stand-in web app, Velmiro on it, and everything the
// page's calls start on the way (host, service, runtime), all under one private root.
class PageBridgeRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vpbr-XXXXXX";  // short: socket paths are limited to 107 bytes
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    for (const char* sub : {"data", "config/Velmiro", "cache", "state", "run", "steps"}) {
      fs::create_directories(root / sub);
    }
    fs::permissions(root / "run", fs::perms::owner_all);
    writeFile(root / "config/Velmiro/defaults.ini", "[Defaults]\nOnboardingWelcomeCompleted=true\n");
    fs::create_directories(stateDirectory());
    fs::permissions(stateDirectory(), fs::perms::owner_all);
    writeFile(stateDirectory() / "state.json", R"({"logRequests":true})");

    web.emplace(std::vector<std::string>{"python3", VELMIRO_STANDIN_WEBAPP, "--port", "0", "--log",
                                         (root / "web.log").string(), "--answers", answersFile().string(),
                                         "--drive", (root / "steps").string()},
                std::map<std::string, std::string>{}, root / "web.out");
    std::smatch m;
    std::string out;
    ASSERT_TRUE(poll([&] {
      out = readFile(root / "web.out");
      return std::regex_search(out, m, std::regex("listening (\\S+)"));
    }, 10s)) << out;
    home = m[1];

    std::map<std::string, std::string> env{
        {"VELMIRO_HOME_URL", home + "?drive"},
        {"HOME", root.string()},
        {"XDG_DATA_HOME", (root / "data").string()},
        {"XDG_CONFIG_HOME", (root / "config").string()},
        {"XDG_CACHE_HOME", (root / "cache").string()},
        {"XDG_STATE_HOME", (root / "state").string()},
        {"XDG_RUNTIME_DIR", (root / "run").string()},
    };
    app.emplace(std::vector<std::string>{std::string(build_settings::kBuildBundleRoot) +
                                         "/Velmiro.app/Contents/MacOS/Velmiro"},
                env, root / "velmiro.log");
    ASSERT_TRUE(poll([&] { return mainWindow() != 0 || !app->running(); }, 30s)) << log();
    ASSERT_TRUE(app->running()) << log();
  }

  void TearDown() override {
    if (app) {
      EXPECT_TRUE(app->stop()) << log();
    }
    app.reset();
    web.reset();
    // The host outlives the app until it finds itself idle; the runtime is its service's.
    std::string lock = readFile(root / "run/velmiro-ipc" / (std::string(VELMIRO_APP_IDENTIFIER) + ".computer-agent.lock"));
    std::string runtime = readFile(stateDirectory() / "runtime.pid");
    for (const std::string& text : {lock, runtime}) {
      pid_t pid = static_cast<pid_t>(std::atol(text.c_str()));
      if (pid > 0 && ::kill(pid, 0) == 0 && runsUnder(pid, root)) ::kill(pid, SIGKILL);
    }
    fs::remove_all(root);
  }

  fs::path stateDirectory() const { return root / "data/Quorvel/Tandemry" / VELMIRO_APP_IDENTIFIER; }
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
    poll([&] { return fs::exists(file) && !(j = readJson(file)).is_null(); }, limit);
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

  unsigned long mainWindow() const {
    for (const auto& w : windowsOf(app->pid())) {
      if (w.title == "Velmiro" && w.transientFor == 0) return w.id;
    }
    return 0;
  }
  // The sheet on the main window showing `message`, once it has the focus (keys
  // go to it only then).
  unsigned long sheet(const std::string& message) const {
    unsigned long found = 0;
    poll([&] {
      unsigned long main = mainWindow();
      for (const auto& w : windowsOf(app->pid())) {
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

  fs::path root;
  std::string home;
  std::optional<Child> web;
  std::optional<Child> app;
  int steps = 0;
};

const Json kRuntimeDevices = Json::array({"device-a", "device-b"});  // the stand-in's answer, sorted

// The runtime's status object, as its state file describes it.
Json runtimeStatus(const Json& state) {
  return Json{{"state", state["state"]}, {"deviceId", state.value("deviceId", Json())},
              {"permissions", state["permissions"]}, {"api", build_settings::kApiOrigin}};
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
  unsigned long shown = sheet("Connect this Mac?");
  ASSERT_NE(shown, 0u) << log();
  EXPECT_EQ(activeWindow(), shown);
  commandOutput("xdotool key Escape");
  EXPECT_EQ(outcome(n).value("error", ""), "cancelled") << outcome(n);
  EXPECT_EQ(runtimeRequests("beginConnect"), 0);

  // "Connect" accepts it: the runtime takes the page's attempt, which then completes.
  std::string attempt = Uuid::random().str();
  n = begin("return await OrvanesTandemry.beginConnect({expectedUserId: 'u1', attemptId: '" + attempt + "'});");
  ASSERT_NE(sheet("Connect this Mac?"), 0u) << log();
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
  EXPECT_TRUE(poll([&] { return runtimeState()["account"].value("signedInUserIds", Json()) == Json{"u1"}; }))
      << runtimeState() << log();
  EXPECT_EQ(runtimeState()["account"], (Json{{"userId", "u1"}, {"deviceIds", kRuntimeDevices}, {"verified", true},
                                             {"revocationToken", "none"}, {"signedInUserIds", {"u1"}}}));
  EXPECT_EQ(webReplies(), replies) << log();

  // A reload while a request waits for the runtime: the old document's call is cancelled.
  changeRuntimeState([](Json& s) { s["replyDelay"] = {{"requestPermission", 1500}}; });
  EXPECT_EQ(step("window.pending = OrvanesTandemry.requestPermission({permission: 'accessibility'})"
                 ".then((v) => ({value: v}), (e) => ({error: e.code}));"
                 "return true;")["value"], true);
  ASSERT_TRUE(poll([&] { return runtimeRequests("requestPermission") == 1; })) << log();
  EXPECT_EQ(step("location.reload(); return await window.pending;")["value"],
            Json::parse(R"({"error":"cancelled"})")) << log();

  // The new document clears the account: the revocation is recorded first.
  Json cleared = step("return await OrvanesTandemry.updateAccount({});");
  EXPECT_EQ(cleared, Json::parse(R"({"value":{"accepted":true}})")) << log();
  EXPECT_EQ(runtimeState()["account"], Json::parse(R"({"userId":null,"deviceIds":[],"verified":false})"));
  std::string token = readJson(stateDirectory() / "revocation.json").value("revocationToken", "");
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << token;
}

}  // namespace
}  // namespace velmiro
