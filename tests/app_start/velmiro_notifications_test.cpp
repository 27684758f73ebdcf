// Velmiro from the bundle tree with a stand-in notification server on the same
// private session bus: the page's notifications reach the server as the
// protocol says, a click on one brings the main window to the front and opens
// its link, and without a server the page is told "denied".
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include <velmiro/build_settings.h>

#include "base/url.h"
#include "tests/notification_server/notification_server.h"
#include "tests/web_harness/web_harness.h"

namespace velmiro {
namespace {

using testing::runUntil;
using testing::StandInNotificationServer;
using testing::StandInWebApp;

std::string output(const std::string& command) {
  char* out = nullptr;
  if (!g_spawn_command_line_sync(command.c_str(), &out, nullptr, nullptr, nullptr)) return "";
  std::string text = out ? out : "";
  g_free(out);
  return text;
}

// The process that owns the active window, or 0.
int activeWindowPid() {
  std::smatch m;
  std::string active = output("xprop -root _NET_ACTIVE_WINDOW");
  if (!std::regex_search(active, m, std::regex("# (0x[0-9a-f]+)")) || m[1] == "0x0") return 0;
  std::string props = output("xprop -id " + m[1].str() + " _NET_WM_PID");
  if (!std::regex_search(props, m, std::regex("= (\\d+)"))) return 0;
  return std::stoi(m[1]);
}

class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    char* dir = g_dir_make_tmp("velmiro-notify-XXXXXX", nullptr);
    dir_ = dir;
    g_free(dir);
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
      std::string sub = dir_ + "/" + name;
      g_mkdir_with_parents(sub.c_str(), 0700);
      g_subprocess_launcher_setenv(launcher, name, sub.c_str(), TRUE);
    }
    for (const auto& [k, v] : env) g_subprocess_launcher_setenv(launcher, k.c_str(), v.c_str(), TRUE);
    std::vector<const char*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    GError* error = nullptr;
    process_ = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
    g_object_unref(launcher);
    if (!process_) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    pid_ = std::stoi(g_subprocess_get_identifier(process_));
  }
  ~Process() {
    if (process_) {
      g_subprocess_send_signal(process_, SIGTERM);
      g_subprocess_wait(process_, nullptr, nullptr);
      g_object_unref(process_);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  int pid() const { return pid_; }

 private:
  std::string dir_;
  GSubprocess* process_ = nullptr;
  int pid_ = 0;
};

std::string velmiroPath() { return std::string(build_settings::kBuildBundleRoot) + "/Velmiro.app/Contents/MacOS/Velmiro"; }

// What the page reported, from the given request on.
std::vector<std::string> reports(const StandInWebApp& web, std::size_t from = 0) {
  std::vector<std::string> out;
  const auto& requests = web.requests();
  for (std::size_t i = from; i < requests.size(); ++i) {
    if (requests[i].rfind("/report/", 0) == 0) out.push_back(Url::percentDecode(requests[i].substr(8)).value_or(""));
  }
  return out;
}

bool hasReport(const StandInWebApp& web, const std::string& what, std::size_t from = 0) {
  auto r = reports(web, from);
  return std::find(r.begin(), r.end(), what) != r.end();
}

constexpr const char* kPage = R"HTML(<html><body>app<script>
const report = (what) => fetch('/report/' + encodeURIComponent(what));
(async () => {
  const p = await Notification.requestPermission();
  report('requested ' + p + ' ' + Notification.permission);
  const n = new Notification('Hi', {body: 'B', tag: 't1', data: {url: '/chat/x'}, silent: true});
  n.onshow = () => report('shown t1');
  n.onerror = () => report('error t1');
  for (const tag of ['L'.repeat(250), 't3']) {
    const m = new Notification('Closed', {tag});
    m.onshow = () => { report('shown ' + tag.length); m.close(); };
    m.onerror = () => report('error ' + tag.length);
  }
})();
</script></body></html>)HTML";

// One test: the app is a single instance on the session bus, so its runs follow each other.
TEST(VelmiroNotifications, ReachTheServerAndClicksOpenTheirLinkAndWithoutAServerThePageIsDenied) {
  StandInWebApp web;
  web.page("/", kPage);
  web.page("/chat/x", "<html><body>chat x</body></html>");
  {
    auto server = std::make_unique<StandInNotificationServer>();
    ASSERT_TRUE(server->waitUntilOwned());
    Process app({velmiroPath()}, {{"VELMIRO_HOME_URL", web.url("/")}});
    ASSERT_TRUE(runUntil([&] { return hasReport(web, "shown t1") && hasReport(web, "shown 250") &&
                                      hasReport(web, "shown 2"); },
                         std::chrono::seconds(40)))
        << ::testing::PrintToString(reports(web));
    EXPECT_TRUE(hasReport(web, "requested granted granted"));

    ASSERT_EQ(server->notifies.size(), 3u);
    const auto& hi = server->notifies[0];
    EXPECT_EQ(hi.appName, "Velmiro");
    // The app's icon, from its bundle.
    EXPECT_EQ(hi.appIcon, "file://" + std::string(build_settings::kBuildBundleRoot) +
                              "/Velmiro.app/Contents/Resources/AppIcon.png");
    EXPECT_EQ(hi.summary, "Hi");
    EXPECT_EQ(hi.body, "B");
    EXPECT_EQ(hi.replacesId, 0u);
    EXPECT_EQ(hi.actions, (std::vector<std::string>{"default", ""}));
    EXPECT_EQ(hi.desktopEntry, build_settings::kAppIdentifier);
    EXPECT_EQ(hi.suppressSound, true);
    // Both closed notifications, the one with the 250-character tag too.
    std::vector<std::uint32_t> closedIds{server->notifies[1].id, server->notifies[2].id};
    ASSERT_TRUE(runUntil([&] { return server->closes.size() == 2; }, std::chrono::seconds(10)));
    std::sort(server->closes.begin(), server->closes.end());
    EXPECT_EQ(server->closes, closedIds);

    // Another window takes the front; the click brings Velmiro back and opens the link.
    ASSERT_TRUE(runUntil([&] { return activeWindowPid() == app.pid(); }, std::chrono::seconds(20)));
    Process xterm({"xterm"}, {});
    ASSERT_TRUE(runUntil([&] { return activeWindowPid() == xterm.pid(); }, std::chrono::seconds(20)));
    server->click(hi.id);
    EXPECT_TRUE(runUntil([&] {
      const auto& r = web.requests();
      return std::find(r.begin(), r.end(), "/chat/x") != r.end();
    }, std::chrono::seconds(20)));
    EXPECT_TRUE(runUntil([&] { return activeWindowPid() == app.pid(); }, std::chrono::seconds(20)));
  }
  {
    std::size_t from = web.requests().size();
    Process app({velmiroPath()}, {{"VELMIRO_HOME_URL", web.url("/")}});
    ASSERT_TRUE(runUntil([&] { return hasReport(web, "error t1", from); }, std::chrono::seconds(40)))
        << ::testing::PrintToString(reports(web, from));
    EXPECT_TRUE(hasReport(web, "requested denied denied", from));
  }
}

}  // namespace
}  // namespace velmiro
