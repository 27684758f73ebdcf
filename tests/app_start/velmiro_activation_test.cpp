// On Wayland a window comes to the front only for a request that presents an
// activation token the compositor issued. Velmiro presents the one the
// notification server hands over just before a click (ActivationToken, then
// ActionInvoked), and the one a second start comes with (XDG_ACTIVATION_TOKEN).
// On the sway desktop (scripts/with-wayland-desktop.sh), checked from outside:
// sway's tree names Velmiro's window focused over another app, and the app's
// own Wayland requests (WAYLAND_DEBUG) show the token it presented: sway 1.7
// also honours a token GTK asks for by itself, so the focus alone would pass
// with the server's token dropped.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/ui/probe/probe.h"
#include "tests/notification_server/activation_token.h"
#include "tests/notification_server/notification_server.h"
#include "tests/support/desktop_process.h"
#include "tests/web_harness/web_harness.h"

namespace velmiro {
namespace {

using namespace std::chrono_literals;
using testing::runUntil;

int activeWindowPid() {
  auto active = platform::ui::probe::activeWindow();
  return active ? active->pid : 0;
}

std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether the app's Wayland log shows it presenting `token` for a surface.
bool presented(const std::filesystem::path& log, const std::string& token) {
  std::string text = readAll(log);
  return text.find("xdg_activation_v1@") != std::string::npos &&
         text.find(".activate(\"" + token + "\"") != std::string::npos;
}

constexpr const char* kPage = R"HTML(<html><body>app<script>
(async () => {
  await Notification.requestPermission();
  const n = new Notification('Hi', {tag: 't1', data: {url: '/chat/x'}});
  n.onshow = () => fetch('/report/shown');
})();
</script></body></html>)HTML";

TEST(VelmiroActivation, ANotificationClickAndASecondStartBringTheWindowForwardWithTheirTokens) {
  if (!platform::ui::probe::onSway()) GTEST_SKIP() << "activation tokens are Wayland's";
  testing::StandInWebApp web;
  web.page("/", kPage);
  web.page("/chat/x", "<html><body>chat x</body></html>");
  testing::StandInNotificationServer server;
  ASSERT_TRUE(server.waitUntilOwned());
  testing::PrivateFolders folders("velmiro-activation-XXXXXX");
  const std::filesystem::path log = std::filesystem::path(folders.path()) / "wayland.log";
  auto environment = [&](std::map<std::string, std::optional<std::string>> extra) {
    auto env = folders.environment();
    env[testing::kOpenWithoutInstalling] = "1";
    env["VELMIRO_HOME_URL"] = web.url("/");
    for (auto& [name, value] : extra) env[name] = value;
    return env;
  };
  testing::Process app({testing::velmiroExecutable()},
                       {.environment = environment({{"WAYLAND_DEBUG", "client"}}), .output = log, .endSignal = SIGTERM});
  ASSERT_TRUE(runUntil([&] { return web.requested("/report/shown") && !server.notifies.empty(); }, 40s))
      << readAll(log).substr(0, 2000);
  ASSERT_TRUE(runUntil([&] { return activeWindowPid() == app.pid(); }, 20s));

  // Another app takes the front; the click, with the token the server got
  // from the compositor, brings Velmiro back.
  testing::Process other({"gtk4-widget-factory"});
  ASSERT_TRUE(runUntil([&] { return activeWindowPid() == other.pid(); }, 20s));
  std::optional<std::string> token = testing::compositorActivationToken();
  ASSERT_TRUE(token) << "sway gave no activation token";
  server.click(server.notifies[0].id, "default", *token);
  EXPECT_TRUE(runUntil([&] { return web.requested("/chat/x"); }, 20s));
  EXPECT_TRUE(runUntil([&] { return activeWindowPid() == app.pid(); }, 20s));
  EXPECT_TRUE(runUntil([&] { return presented(log, *token); }, 5s)) << "the server's token was not presented";

  // The other app in front again; Velmiro started again with a token of its
  // launcher: the running one presents that token and comes forward, the
  // second start ends.
  auto otherWindow = platform::ui::probe::findWindow(other.pid());
  ASSERT_TRUE(otherWindow);
  ASSERT_TRUE(platform::ui::probe::activateWindow(otherWindow->id));
  ASSERT_EQ(activeWindowPid(), other.pid());
  std::optional<std::string> launch = testing::compositorActivationToken();
  ASSERT_TRUE(launch);
  ASSERT_NE(*launch, *token);
  testing::Process second({testing::velmiroExecutable()}, {.environment = environment({{"XDG_ACTIVATION_TOKEN", *launch}})});
  EXPECT_EQ(second.waitForExit(30s), 0);
  EXPECT_TRUE(runUntil([&] { return activeWindowPid() == app.pid(); }, 20s));
  EXPECT_TRUE(runUntil([&] { return presented(log, *launch); }, 5s)) << "the second start's token was not presented";
}

}  // namespace
}  // namespace velmiro
