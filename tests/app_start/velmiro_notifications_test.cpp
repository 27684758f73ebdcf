// Velmiro from the bundle tree with a stand-in notification server on the same
// private session bus: the page's notifications reach the server as the
// protocol says, a click on one brings the main window to the front and opens
// its link, and without a server the page is told "denied".
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>

#include <velmiro/build_settings.h>

#include "base/url.h"
#include "platform/ui/probe/probe.h"
#include "tests/notification_server/notification_server.h"
#include "tests/support/desktop_process.h"
#include "tests/web_harness/web_harness.h"

namespace velmiro {
namespace {

using testing::runUntil;
using testing::StandInNotificationServer;
using testing::StandInWebApp;
using testing::velmiroExecutable;

// The process that owns the active window, or 0.
int activeWindowPid() {
  auto active = platform::ui::probe::activeWindow();
  return active ? active->pid : 0;
}

// A program in XDG folders of its own, asked to quit (SIGTERM) when it goes.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env)
      : process_(argv, options(folders_, env)) {}
  int pid() const { return process_.pid(); }

 private:
  static testing::Process::Options options(const testing::PrivateFolders& folders,
                                           const std::map<std::string, std::string>& env) {
    testing::Process::Options options{.environment = folders.environment(), .endSignal = SIGTERM};
    options.environment[testing::kOpenWithoutInstalling] = "1";
    for (const auto& [name, value] : env) options.environment[name] = value;
    return options;
  }

  testing::PrivateFolders folders_{"velmiro-notify-XXXXXX"};
  testing::Process process_;
};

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
    Process app({velmiroExecutable()}, {{"VELMIRO_HOME_URL", web.url("/")}});
    ASSERT_TRUE(runUntil([&] { return hasReport(web, "shown t1") && hasReport(web, "shown 250") &&
                                      hasReport(web, "shown 2"); },
                         std::chrono::seconds(40)))
        << ::testing::PrintToString(reports(web));
    EXPECT_TRUE(hasReport(web, "requested granted granted"));

    ASSERT_EQ(server->notifies.size(), 3u);
    const auto& hi = server->notifies[0];
    EXPECT_EQ(hi.appName, "Velmiro");
    // The app's icon, from its bundle.
    EXPECT_EQ(hi.appIcon, "file://" + testing::bundleRoot() +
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
    // xterm is an X client; sway's test desktop runs no Xwayland.
    Process other({platform::ui::probe::onSway() ? "gtk4-widget-factory" : "xterm"}, {});
    ASSERT_TRUE(runUntil([&] { return activeWindowPid() == other.pid(); }, std::chrono::seconds(20)));
    server->click(hi.id);
    EXPECT_TRUE(runUntil([&] { return web.requested("/chat/x"); }, std::chrono::seconds(20)));
    EXPECT_TRUE(runUntil([&] { return activeWindowPid() == app.pid(); }, std::chrono::seconds(20)));
  }
  {
    std::size_t from = web.requests().size();
    Process app({velmiroExecutable()}, {{"VELMIRO_HOME_URL", web.url("/")}});
    ASSERT_TRUE(runUntil([&] { return hasReport(web, "error t1", from); }, std::chrono::seconds(40)))
        << ::testing::PrintToString(reports(web, from));
    EXPECT_TRUE(hasReport(web, "requested denied denied", from));
  }
}

}  // namespace
}  // namespace velmiro
