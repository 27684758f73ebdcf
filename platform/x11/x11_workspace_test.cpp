// The X11 workspace on the desktop of scripts/with-desktop.sh (Xvfb + openbox).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>

#include "platform/workspace/workspace.h"
#include "platform/x11/testing/x11_test_client.h"

namespace velmiro::platform::workspace {
namespace {

using x11::TestClient;
using x11::TestWindowSpec;

const WindowInfo* find(const std::vector<WindowInfo>& windows, std::uint32_t id) {
  for (const auto& w : windows) {
    if (w.windowId == id) return &w;
  }
  return nullptr;
}

TEST(X11Workspace, ReadsWindowsAppsAndTheFrontmostApp) {
  auto client = TestClient::connect();
  if (!client) GTEST_SKIP() << "no X display";
  pid_t me = getpid();
  auto normal = client->create({"Main window", 320, 240, "ws-test", "WsTest", me});
  auto utility = client->create({"Palette", 150, 100, "ws-test", "WsTest", me, std::nullopt, "UTILITY"});
  auto remote = client->create({"Remote", 200, 100, "ws-remote", "WsRemote", me, "elsewhere.invalid"});
  auto dock = client->create({"Dock", 300, 30, "ws-dock", "WsDock", getppid(), std::nullopt, "DOCK"});
  ASSERT_TRUE(client->waitManaged({normal, utility, remote, dock}));

  auto workspace = makeX11Workspace();
  auto windows = workspace->shareableWindows(true, false);
  const WindowInfo* main = find(windows, normal);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->ownerPid, me);
  EXPECT_EQ(main->layer, 0);
  EXPECT_EQ(main->frame.width, 320);
  EXPECT_EQ(main->frame.height, 240);
  EXPECT_TRUE(main->onScreen);
  EXPECT_EQ(main->title, "Main window");
  ASSERT_NE(find(windows, utility), nullptr);
  EXPECT_NE(find(windows, utility)->layer, 0);
  ASSERT_NE(find(windows, remote), nullptr);
  EXPECT_EQ(find(windows, remote)->ownerPid, std::nullopt);
  // Other tests on the same display may take the focus meanwhile; ask again then.
  bool frontmost = false;
  for (int attempt = 0; attempt < 5 && !frontmost; ++attempt) {
    client->activate(normal);
    client->waitActive(normal);
    frontmost = workspace->frontmostApplication() == me;
  }
  EXPECT_TRUE(frontmost);

  auto apps = workspace->runningApplications();
  auto mine = std::find_if(apps.begin(), apps.end(), [&](const RunningApp& a) { return a.pid == me; });
  ASSERT_NE(mine, apps.end());
  EXPECT_EQ(mine->activationPolicy, ActivationPolicy::regular);
  EXPECT_EQ(mine->localizedName, "WsTest");
  EXPECT_EQ(mine->bundleIdentifier, std::nullopt);
  EXPECT_FALSE(mine->hidden);
  EXPECT_FALSE(mine->terminated);
  // A process with only a dock window is no regular app.
  auto parent = std::find_if(apps.begin(), apps.end(), [&](const RunningApp& a) { return a.pid == getppid(); });
  if (parent != apps.end()) {
    EXPECT_EQ(parent->activationPolicy, ActivationPolicy::accessory);
  }

  client->iconify(normal);
  client->iconify(utility);
  client->iconify(remote);
  ASSERT_TRUE(client->waitHidden(normal));
  ASSERT_TRUE(client->waitHidden(utility));
  windows = workspace->shareableWindows(true, false);
  ASSERT_NE(find(windows, normal), nullptr);
  EXPECT_FALSE(find(windows, normal)->onScreen);
  EXPECT_EQ(find(workspace->shareableWindows(true, true), normal), nullptr);
  apps = workspace->runningApplications();
  mine = std::find_if(apps.begin(), apps.end(), [&](const RunningApp& a) { return a.pid == me; });
  ASSERT_NE(mine, apps.end());
  EXPECT_TRUE(mine->hidden);
  for (auto w : {normal, utility, remote, dock}) client->destroy(w);
}

// The app list's one read gives what the three reads give, for the windows
// and the app of this test (other tests share the display).
TEST(X11Workspace, TheAppListingsOneReadMatchesTheThreeReads) {
  auto client = TestClient::connect();
  if (!client) GTEST_SKIP() << "no X display";
  pid_t me = getpid();
  auto normal = client->create({"Listed", 320, 240, "ws-list", "WsList", me});
  auto utility = client->create({"Tools", 150, 100, "ws-list", "WsList", me, std::nullopt, "UTILITY"});
  auto remote = client->create({"Far", 200, 100, "ws-far", "WsFar", me, "elsewhere.invalid"});
  ASSERT_TRUE(client->waitManaged({normal, utility, remote}));
  client->iconify(utility);
  ASSERT_TRUE(client->waitHidden(utility));
  auto workspace = makeX11Workspace();
  auto ours = [&](const std::vector<WindowInfo>& windows) {
    std::vector<std::tuple<std::uint32_t, std::optional<pid_t>, int, double, double, bool, std::optional<std::string>>> kept;
    for (const auto& w : windows) {
      if (w.windowId == normal || w.windowId == utility || w.windowId == remote) {
        kept.emplace_back(w.windowId, w.ownerPid, w.layer, w.frame.width, w.frame.height, w.onScreen, w.title);
      }
    }
    return kept;
  };
  auto mine = [&](const std::vector<RunningApp>& apps) {
    auto it = std::find_if(apps.begin(), apps.end(), [&](const RunningApp& a) { return a.pid == me; });
    EXPECT_NE(it, apps.end());
    return it == apps.end() ? std::tuple<std::optional<std::string>, bool, bool>{}
                            : std::tuple{it->localizedName, it->activationPolicy == ActivationPolicy::regular, it->hidden};
  };
  for (bool onScreenOnly : {false, true}) {
    auto listing = workspace->appListing(true, onScreenOnly);
    EXPECT_EQ(ours(listing.windows), ours(workspace->shareableWindows(true, onScreenOnly)));
    EXPECT_EQ(ours(listing.windows).size(), onScreenOnly ? 2u : 3u);
    EXPECT_EQ(mine(listing.apps), mine(workspace->runningApplications()));
  }
  // Other tests may take the focus meanwhile; ask again then.
  bool same = false;
  for (int attempt = 0; attempt < 5 && !same; ++attempt) {
    client->activate(normal);
    client->waitActive(normal);
    auto listing = workspace->appListing(true, false);
    same = listing.frontmost == me && workspace->frontmostApplication() == me;
  }
  EXPECT_TRUE(same);
}

TEST(X11Workspace, ReadsLatin1TitlesAndRefusesProcessIdsOutOfRange) {
  auto client = TestClient::connect();
  if (!client) GTEST_SKIP() << "no X display";
  pid_t me = getpid();
  TestWindowSpec legacy{"", 200, 100, "ws-legacy", "WsLegacy", me};
  legacy.latin1Name = "caf\xe9 \xbd";
  auto old = client->create(legacy);
  TestWindowSpec bogus{"Bogus", 200, 100, "ws-bogus", "WsBogus", std::nullopt};
  bogus.rawPid = 0xFFFFFFFFu;  // reads as -1 when taken as a process id
  auto negative = client->create(bogus);
  ASSERT_TRUE(client->waitManaged({old, negative}));

  auto workspace = makeX11Workspace();
  auto windows = workspace->shareableWindows(true, false);
  ASSERT_NE(find(windows, old), nullptr);
  EXPECT_EQ(find(windows, old)->title, "caf\u00e9 \u00bd");
  ASSERT_NE(find(windows, negative), nullptr);
  EXPECT_EQ(find(windows, negative)->ownerPid, std::nullopt);
  for (const auto& app : workspace->runningApplications()) EXPECT_GT(app.pid, 0);
  for (auto w : {old, negative}) client->destroy(w);
}

TEST(X11Workspace, CoveredOnlyBehindOrdinaryWindowsThatHideEverySamplePoint) {
  auto client = TestClient::connect();
  if (!client) GTEST_SKIP() << "no X display";
  TestWindowSpec target{.title = "Target", .width = 300, .height = 200, .instance = "ws-target", .klass = "WsTarget",
                        .pid = getpid(), .x = 400, .y = 300};
  auto t = client->create(target);
  ASSERT_TRUE(client->waitManaged({t}));
  auto workspace = makeX11Workspace();
  auto frameOf = [&](std::uint32_t id) {
    auto windows = workspace->shareableWindows(true, false);
    const WindowInfo* w = find(windows, id);
    return w ? w->frame : Rect{};
  };
  Rect frame = frameOf(t);
  ASSERT_GT(frame.width, 0);
  EXPECT_FALSE(fullyCovered(*workspace, t, frame));

  struct Case {
    const char* name;
    std::string type;
    std::vector<std::string> states;
    int dx, dy, width, height;  // the cover, relative to the target's client area
    bool covered;
  };
  const Case cases[] = {
      {"behind a larger normal window", "", {}, -50, -50, 400, 300, true},
      {"behind a larger window that stays above", "", {"ABOVE"}, -50, -50, 400, 300, false},
      {"behind a larger utility window", "UTILITY", {}, -50, -50, 400, 300, false},
      {"half covered", "", {}, -50, -50, 200, 300, false},
  };
  for (const auto& c : cases) {
    TestWindowSpec cover{"Cover", c.width, c.height, "ws-cover", "WsCover", getpid(), std::nullopt, c.type};
    cover.x = static_cast<int>(frame.x) + c.dx;
    cover.y = static_cast<int>(frame.y) + c.dy;
    cover.states = c.states;
    auto w = client->create(cover);
    ASSERT_TRUE(client->waitManaged({w})) << c.name;
    client->activate(w);
    client->waitActive(w);
    EXPECT_EQ(fullyCovered(*workspace, t, frame), c.covered) << c.name;
    client->destroy(w);
  }
  // A window the list does not know is not covered.
  EXPECT_FALSE(fullyCovered(*workspace, 0x7fffffff, frame));
  client->destroy(t);
}

}  // namespace
}  // namespace velmiro::platform::workspace
