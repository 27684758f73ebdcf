// Velmiro from the bundle tree on the private desktop (X11 or sway): its menu bar read over
// the accessibility bus, a second start handing a chat link to the running
// instance (directly and through the desktop entry the app wrote), a plain
// second start after the main window was closed, and Ctrl+Q.
#include <atspi/atspi.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <velmiro/build_settings.h>

#include "platform/ui/probe/probe.h"
#include "tests/support/desktop_process.h"
#include "tests/web_harness/web_harness.h"

namespace velmiro {
namespace {

using testing::runUntil;
using testing::StandInWebApp;

const std::string kRoom = "0F8FAD5B-D9CB-469F-A165-70867728950E";

std::string executable() { return testing::velmiroExecutable(); }

// Private XDG folders (the welcome done before) and the stand-in home.
class Environment {
 public:
  explicit Environment(const std::string& home) : home_(home) { folders_.completeWelcome(); }
  // Starts `argv` in the folders, ended and reaped when it goes.
  std::unique_ptr<testing::Process> spawn(const std::vector<std::string>& argv) const {
    testing::Process::Options options{.environment = folders_.environment()};
    options.environment["VELMIRO_HOME_URL"] = home_;
    options.environment[testing::kOpenWithoutInstalling] = "1";
    auto process = std::make_unique<testing::Process>(argv, options);
    if (!process->started()) process.reset();
    return process;
  }
  const std::string& dir() const { return folders_.path(); }

 private:
  std::string home_;
  testing::PrivateFolders folders_{"velmiro-menus-XXXXXX"};
};

namespace probe = platform::ui::probe;

bool xdotool(const std::string& arguments) {
  int status = 0;
  return g_spawn_command_line_sync(("xdotool " + arguments).c_str(), nullptr, nullptr, &status, nullptr) && status == 0;
}

AtspiAccessible* applicationOf(pid_t pid) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  AtspiAccessible* found = nullptr;
  for (int i = 0, n = atspi_accessible_get_child_count(desktop, nullptr); i < n && !found; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    if (static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == pid) {
      found = app;
    } else {
      g_object_unref(app);
    }
  }
  g_object_unref(desktop);
  return found;
}

std::string text(gchar* value) {
  std::string s = value ? value : "";
  g_free(value);
  return s;
}

// Each menu of the menu bar with the items read so far: "title", then
// " [Ctrl+Q]" for a shortcut label and " (insensitive)"; a menu's items appear
// once it has been opened.
void readMenus(AtspiAccessible* node, const std::string& menu, int depth,
               std::map<std::string, std::vector<std::string>>& menus, std::vector<std::string>& topLevel) {
  if (depth > 30) return;
  std::string role = text(atspi_accessible_get_role_name(node, nullptr));
  std::string name = text(atspi_accessible_get_name(node, nullptr));
  std::string inMenu = menu;
  if (role == "menu item") {
    if (menu.empty()) {
      topLevel.push_back(name);
      inMenu = name;
    } else {
      std::string entry = name;
      for (int i = 0, n = atspi_accessible_get_child_count(node, nullptr); i < n; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        if (!child) continue;
        std::string label = text(atspi_accessible_get_name(child, nullptr));
        if (text(atspi_accessible_get_role_name(child, nullptr)) == "label" && label != name) entry += " [" + label + "]";
        g_object_unref(child);
      }
      AtspiStateSet* states = atspi_accessible_get_state_set(node);
      if (!atspi_state_set_contains(states, ATSPI_STATE_SENSITIVE)) entry += " (insensitive)";
      g_object_unref(states);
      menus[menu].push_back(entry);
      return;
    }
  } else if (role == "separator" && !menu.empty()) {
    menus[menu].push_back("-");
    return;
  }
  for (int i = 0, n = atspi_accessible_get_child_count(node, nullptr); i < n; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
    if (!child) continue;
    readMenus(child, inMenu, depth + 1, menus, topLevel);
    g_object_unref(child);
  }
}

struct MenuRead {
  std::vector<std::string> topLevel;
  std::map<std::string, std::vector<std::string>> menus;
};

MenuRead readMenuBar(pid_t pid) {
  MenuRead read;
  AtspiAccessible* app = applicationOf(pid);
  if (!app) return read;
  atspi_accessible_clear_cache(app);
  readMenus(app, "", 0, read.menus, read.topLevel);
  g_object_unref(app);
  return read;
}

TEST(VelmiroMenus, MenuBarSecondLaunchReopenAndQuit) {
  StandInWebApp web;
  // The home tells the stand-in its width in CSS pixels, which page zoom divides.
  web.page("/popup", "<!doctype html><title>Popup</title><p>popup</p>");
  web.page("/", "<!doctype html><title>Home</title><button id='b' style='position:fixed;inset:0;width:100%;height:100%'"
                " onclick=\"window.open('/popup')\">open</button><script>"
                "const report = () => fetch('/width-' + innerWidth);"
                "addEventListener('load', report); addEventListener('resize', report);</script>");
  // The chat page tells the stand-in what query it was opened with.
  web.page("/chat/" + kRoom,
           "<!doctype html><title>Chat</title><script>fetch('/seen-' + location.search.slice(1))</script>");
  Environment env(web.origin());
  // A failed assertion leaves no app running.
  auto app = env.spawn({executable()});
  ASSERT_TRUE(app);
  pid_t pid = app->pid();
  std::optional<platform::ui::probe::ProbedWindow> window;
  ASSERT_TRUE(runUntil([&] {
    window = platform::ui::probe::findWindow(pid);
    return window && window->width > 0 && web.count("127.0.0.1", "/") > 0;
  }, std::chrono::seconds(60))) << "window: " << (window ? window->title : "none") << ", home loads "
                                << web.count("127.0.0.1", "/");

  // The desktop entry, written at launch, names the app's icon and is the
  // default for the three schemes.
  std::string entryPath = env.dir() + "/XDG_DATA_HOME/applications/" + build_settings::kAppIdentifier + ".desktop";
  gchar* entry = nullptr;
  ASSERT_TRUE(g_file_get_contents(entryPath.c_str(), &entry, nullptr, nullptr));
  EXPECT_EQ(text(entry), "[Desktop Entry]\nType=Application\nName=Velmiro\nExec=" + executable() + " %u\nIcon=" +
                             build_settings::kAppIdentifier +
                             "\nMimeType=x-scheme-handler/orvanes;x-scheme-handler/orvanes-quelt;"
                             "x-scheme-handler/inc.orvanes.macos;\n");

  // The menus, over the accessibility bus: F10 opens the first, Right the next.
  atspi_init();
  std::string id = std::to_string(window->id);
  ASSERT_TRUE(probe::activateWindow(window->id));
  ASSERT_TRUE(probe::pressKeys("F10"));
  const std::vector<std::string> titles = {"Velmiro", "File", "Edit", "View", "Window"};
  // Only the open menu's items are in the tree.
  MenuRead menus;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    if (i > 0) {
      ASSERT_TRUE(probe::pressKeys("Right"));
    }
    std::size_t expected = i == 0 ? 12u : i == 1 ? 2u : i == 2 ? 7u : i == 3 ? 7u : 4u;
    MenuRead read;
    runUntil([&] {
      read = readMenuBar(pid);
      return read.menus[titles[i]].size() >= expected;
    }, std::chrono::seconds(10));
    menus.topLevel = read.topLevel;
    menus.menus[titles[i]] = read.menus[titles[i]];
  }
  probe::pressKeys("Escape");
  EXPECT_EQ(menus.topLevel, titles);
  using Items = std::vector<std::string>;
  EXPECT_EQ(menus.menus["Velmiro"],
            (Items{"About Velmiro", "-", "Settings\u2026 [Ctrl+,]", "Check for Updates\u2026 (insensitive)", "-",
                   "Computer connection\u2026", "-", "Hide Velmiro [Ctrl+H]", "Hide Others [Ctrl+Alt+H] (insensitive)",
                   "Show All (insensitive)", "-", "Quit Velmiro [Ctrl+Q]"}));
  EXPECT_EQ(menus.menus["File"], (Items{"New chat [Ctrl+N]", "Close Window [Ctrl+W]"}));
  EXPECT_EQ(menus.menus["Edit"], (Items{"Undo [Ctrl+Z]", "Redo [Shift+Ctrl+Z]", "-", "Cut [Ctrl+X]", "Copy [Ctrl+C]",
                                        "Paste [Ctrl+V]", "Select All [Ctrl+A]"}));
  EXPECT_EQ(menus.menus["View"], (Items{"Reload [Ctrl+R]", "Back [Ctrl+[]", "Forward [Ctrl+]]", "-",
                                        "Actual Size [Ctrl+0]", "Zoom In [Ctrl++]", "Zoom Out [Ctrl+-]"}));
  EXPECT_EQ(menus.menus["Window"], (Items{"Minimize [Ctrl+M]", "Zoom", "-", "Velmiro"}));

  // Ctrl++ twelve times gives page zoom 2.0 (half the CSS width), Ctrl+0 gives 1.0.
  std::string loadWidth;
  ASSERT_TRUE(runUntil([&] {
    for (const auto& path : web.requests()) {
      if (path.rfind("/width-", 0) == 0) loadWidth = path.substr(7);
    }
    return !loadWidth.empty();
  }, std::chrono::seconds(20)));
  int width = std::stoi(loadWidth);
  ASSERT_TRUE(probe::activateWindow(window->id));
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(probe::pressKeys("ctrl+plus"));
  EXPECT_TRUE(runUntil([&] {
    return web.count("127.0.0.1", "/width-" + std::to_string(width / 2)) > 0 ||
           web.count("127.0.0.1", "/width-" + std::to_string((width + 1) / 2)) > 0;
  }, std::chrono::seconds(10))) << "width at zoom 1.0: " << width;
  int before = web.count("127.0.0.1", "/width-" + std::to_string(width));
  ASSERT_TRUE(probe::pressKeys("ctrl+0"));
  EXPECT_TRUE(runUntil([&] { return web.count("127.0.0.1", "/width-" + std::to_string(width)) > before; },
                       std::chrono::seconds(10)));

  // With a popup in front, Ctrl+R reloads the popup, not the main window.
  ASSERT_TRUE(xdotool("mousemove --window " + id + " 400 400 click 1"));
  std::string popupId;
  ASSERT_TRUE(runUntil([&] {
    gchar* out = nullptr;
    g_spawn_command_line_sync(("xdotool search --onlyvisible --pid " + std::to_string(pid) + " --name Popup").c_str(), &out, nullptr,
                              nullptr, nullptr);
    popupId = text(out);
    if (auto newline = popupId.find('\n'); newline != std::string::npos) popupId.erase(newline);
    return !popupId.empty() && web.count("127.0.0.1", "/popup") == 1;
  }, std::chrono::seconds(20)));
  int homes = web.count("127.0.0.1", "/");
  ASSERT_TRUE(probe::activateWindow(std::stoul(popupId)));
  ASSERT_TRUE(probe::pressKeys("ctrl+r"));
  EXPECT_TRUE(runUntil([&] { return web.count("127.0.0.1", "/popup") == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(web.count("127.0.0.1", "/"), homes);
  probe::pressKeys("ctrl+w");
  EXPECT_TRUE(runUntil([&] {
    gchar* out = nullptr;
    g_spawn_command_line_sync(("xdotool search --onlyvisible --pid " + std::to_string(pid) + " --name Popup").c_str(), &out, nullptr,
                              nullptr, nullptr);
    return text(out).empty();
  }, std::chrono::seconds(10)));

  // A second start with a chat link hands it to the running instance and ends.
  auto second = env.spawn({executable(), "orvanes://chat/" + kRoom + "?x=1"});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->waitForExit(), 0);
  EXPECT_TRUE(runUntil([&] { return web.count("127.0.0.1", "/seen-x=1") == 1; }, std::chrono::seconds(20)));
  // The same through the desktop's handler of the scheme.
  auto gio = env.spawn({"gio", "open", "orvanes://chat/" + kRoom + "?x=2"});
  ASSERT_TRUE(gio);
  EXPECT_EQ(gio->waitForExit(), 0);
  EXPECT_TRUE(runUntil([&] { return web.count("127.0.0.1", "/seen-x=2") == 1; }, std::chrono::seconds(20)));
  // Bad input in one call: not URLs, a file name, then a chat link; the link still opens.
  auto bad = env.spawn({executable(), "not a url", "/etc/hostname", "::", "orvanes://chat/" + kRoom + "?x=3"});
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->waitForExit(), 0);
  EXPECT_TRUE(runUntil([&] { return web.count("127.0.0.1", "/seen-x=3") == 1; }, std::chrono::seconds(20)));

  // After the main window was closed, a plain second start brings up a new one on the home page.
  window = platform::ui::probe::findWindow(pid);
  ASSERT_TRUE(window);
  int homeLoads = web.count("127.0.0.1", "/");
  ASSERT_TRUE(platform::ui::probe::closeWindow(window->id));
  ASSERT_TRUE(runUntil([&] { return !platform::ui::probe::findWindow(pid); }, std::chrono::seconds(10)));
  auto reopen = env.spawn({executable()});
  ASSERT_TRUE(reopen);
  EXPECT_EQ(reopen->waitForExit(), 0);
  EXPECT_TRUE(runUntil([&] {
    window = platform::ui::probe::findWindow(pid);
    return window && window->width > 0 && web.count("127.0.0.1", "/") > homeLoads;
  }, std::chrono::seconds(20)));

  // Ctrl+Q quits with status 0.
  ASSERT_TRUE(window);
  ASSERT_TRUE(probe::activateWindow(window->id));
  ASSERT_TRUE(probe::pressKeys("ctrl+q"));
  EXPECT_EQ(app->waitForExit(), 0);
}

}  // namespace
}  // namespace velmiro
