// On Wayland a window comes to the front only for a request that presents an
// activation token the compositor issued. Velmiro presents the one the
// notification server hands over just before a click (ActivationToken, then
// ActionInvoked), and the one a second start comes with (XDG_ACTIVATION_TOKEN).
// On the sway desktop (scripts/with-wayland-desktop.sh), checked from outside:
// sway's tree names Velmiro's window focused over another app, and the app's
// own Wayland requests (WAYLAND_DEBUG) show the token it presented: sway 1.7
// also honours a token GTK asks for by itself, so the focus alone would pass
// with the server's token dropped. On the GNOME desktop
// (scripts/with-gnome-desktop.sh) the same is checked with GNOME Shell's own
// banner and launcher, the windows read through the companion extension.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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

// Velmiro of the page above, its own Wayland requests logged, in folders of
// its own.
struct Activated {
  testing::StandInWebApp web;
  testing::PrivateFolders folders{"velmiro-activation-XXXXXX"};
  std::filesystem::path log = std::filesystem::path(folders.path()) / "wayland.log";
  std::optional<testing::Process> app;

  Activated() {
    web.page("/", kPage);
    web.page("/chat/x", "<html><body>chat x</body></html>");
  }
  std::map<std::string, std::optional<std::string>> environment(
      std::map<std::string, std::optional<std::string>> extra = {}) {
    auto env = folders.environment();
    env[testing::kOpenWithoutInstalling] = "1";
    env["VELMIRO_HOME_URL"] = web.url("/");
    for (auto& [name, value] : extra) env[name] = value;
    return env;
  }
  void start() {
    app.emplace(std::vector<std::string>{testing::velmiroExecutable()},
                testing::Process::Options{.environment = environment({{"WAYLAND_DEBUG", "client"}}),
                                          .output = log,
                                          .endSignal = SIGTERM});
  }
  // With the other app in front, Velmiro started again with the token its
  // launcher then gives (`launcherToken`): the running one presents that
  // token and comes forward, the second start ends.
  void secondStartComesForward(const testing::Process& other,
                               const std::function<std::optional<std::string>()>& launcherToken) {
    auto otherWindow = platform::ui::probe::findWindow(other.pid());
    ASSERT_TRUE(otherWindow);
    ASSERT_TRUE(platform::ui::probe::activateWindow(otherWindow->id));
    ASSERT_EQ(activeWindowPid(), other.pid());
    std::optional<std::string> launched = launcherToken();
    ASSERT_TRUE(launched) << "the launcher gave no activation token";
    const std::string& token = *launched;
    testing::Process second({testing::velmiroExecutable()},
                            {.environment = environment({{"XDG_ACTIVATION_TOKEN", token}})});
    EXPECT_EQ(second.waitForExit(30s), 0);
    EXPECT_TRUE(runUntil([&] { return activeWindowPid() == app->pid(); }, 20s));
    EXPECT_TRUE(runUntil([&] { return presented(log, token); }, 5s)) << "the second start's token was not presented";
  }
};

TEST(VelmiroActivation, ANotificationClickAndASecondStartBringTheWindowForwardWithTheirTokens) {
  if (!platform::ui::probe::onSway()) GTEST_SKIP() << "the stand-in notification server's tokens are sway's";
  testing::StandInNotificationServer server;
  ASSERT_TRUE(server.waitUntilOwned());
  Activated run;
  run.start();
  ASSERT_TRUE(runUntil([&] { return run.web.requested("/report/shown") && !server.notifies.empty(); }, 40s))
      << readAll(run.log).substr(0, 2000);
  ASSERT_TRUE(runUntil([&] { return activeWindowPid() == run.app->pid(); }, 20s));

  // Another app takes the front; the click, with the token the server got
  // from the compositor, brings Velmiro back.
  testing::Process other({"gtk4-widget-factory"});
  ASSERT_TRUE(runUntil([&] { return activeWindowPid() == other.pid(); }, 20s));
  std::optional<std::string> token = testing::compositorActivationToken();
  ASSERT_TRUE(token) << "sway gave no activation token";
  server.click(server.notifies[0].id, "default", *token);
  EXPECT_TRUE(runUntil([&] { return run.web.requested("/chat/x"); }, 20s));
  EXPECT_TRUE(runUntil([&] { return activeWindowPid() == run.app->pid(); }, 20s));
  EXPECT_TRUE(runUntil([&] { return presented(run.log, *token); }, 5s)) << "the server's token was not presented";

  run.secondStartComesForward(other, [&]() -> std::optional<std::string> {
    auto launch = testing::compositorActivationToken();
    if (launch == token) return std::nullopt;
    return launch;
  });
}

// A call of the GNOME test desktop's own extension (scripts/with-gnome-desktop.sh).
GVariant* testDesktop(const char* method, const GVariantType* reply) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return nullptr;
  GVariant* answer = g_dbus_connection_call_sync(bus, "org.velmiro.TestDesktop", "/org/velmiro/TestDesktop",
                                                 "org.velmiro.TestDesktop", method, nullptr, reply,
                                                 G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(bus);
  return answer;
}

struct Banner {
  std::string title;
  int x = 0, y = 0, width = 0, height = 0;
};
std::optional<Banner> bannerShown() {
  GVariant* answer = testDesktop("Banner", G_VARIANT_TYPE("(siiii)"));
  if (!answer) return std::nullopt;
  Banner b;
  const char* title = nullptr;
  g_variant_get(answer, "(&siiii)", &title, &b.x, &b.y, &b.width, &b.height);
  b.title = title;
  g_variant_unref(answer);
  if (b.title.empty() || b.width <= 0) return std::nullopt;
  return b;
}

// GNOME Shell is its own notification server: the person clicks its banner
// with their pointer, and a second start comes from the shell's launcher
// with the token of its launch context. GNOME Shell 43 hands over no token
// with the click (it sends ActionInvoked alone); the window comes forward with
// the token GTK asks mutter for as it presents it, which mutter honours.
TEST(VelmiroActivation, OnGnomeTheBannersClickAndTheLaunchersTokenBringTheWindowForward) {
  if (!platform::ui::probe::onGnome()) GTEST_SKIP() << "GNOME Shell's banner and launcher";
  Activated run;
  run.start();
  ASSERT_TRUE(runUntil([&] { return run.web.requested("/report/shown"); }, 40s)) << readAll(run.log).substr(0, 2000);
  ASSERT_TRUE(runUntil([&] { return activeWindowPid() == run.app->pid(); }, 20s));

  testing::Process other({"gtk4-widget-factory"});
  std::optional<platform::ui::probe::ProbedWindow> otherWindow;
  ASSERT_TRUE(runUntil([&] { return (otherWindow = platform::ui::probe::findWindow(other.pid())).has_value(); }, 20s));
  ASSERT_TRUE(platform::ui::probe::activateWindow(otherWindow->id));
  // The shell keeps a banner up while the person is idle: another one (the
  // shell's "Screen Lock disabled" of its start, on this desktop) goes once
  // the person's pointer moves, as it does while they glance at it.
  std::optional<Banner> banner;
  int moves = 0;
  ASSERT_TRUE(runUntil([&] {
    banner = bannerShown();
    if (banner && banner->title != "Hi") platform::ui::probe::personPointer(900 + (++moves % 2), 600, false);
    return banner && banner->title == "Hi";
  }, 40s));
  ASSERT_TRUE(platform::ui::probe::personPointer(banner->x + banner->width / 2, banner->y + banner->height / 2, true));
  EXPECT_TRUE(runUntil([&] { return run.web.requested("/chat/x"); }, 20s));
  EXPECT_TRUE(runUntil([&] { return activeWindowPid() == run.app->pid(); }, 20s))
      << "the banner's click did not bring Velmiro forward";

  run.secondStartComesForward(other, []() -> std::optional<std::string> {
    GVariant* answer = testDesktop("LaunchToken", G_VARIANT_TYPE("(s)"));
    if (!answer) return std::nullopt;
    const char* token = nullptr;
    g_variant_get(answer, "(&s)", &token);
    std::string launch = token;
    g_variant_unref(answer);
    if (launch.empty()) return std::nullopt;
    return launch;
  });
}

}  // namespace
}  // namespace velmiro
