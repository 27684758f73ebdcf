// The Edit menu chosen with the mouse acts on the web page as its keys do:
// Velmiro from the bundle tree on a stand-in page, the menu bar's items found
// over the accessibility bus and clicked where they are on the screen.
#include <atspi/atspi.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/probe/probe.h"
#include "tests/support/desktop_process.h"
#include "tests/web_harness/web_harness.h"

namespace velmiro {
namespace {

using testing::runUntil;
using testing::StandInWebApp;
using namespace std::chrono_literals;

std::string text(gchar* value) {
  std::string s = value ? value : "";
  g_free(value);
  return s;
}

bool xdotool(const std::string& arguments) {
  int status = 0;
  return g_spawn_command_line_sync(("xdotool " + arguments).c_str(), nullptr, nullptr, &status, nullptr) && status == 0;
}

// The accessible of process `pid` with this role and name, searched depth first.
AtspiAccessible* find(AtspiAccessible* node, const std::string& role, const std::string& name, int depth = 0) {
  if (depth > 40) return nullptr;
  if (text(atspi_accessible_get_role_name(node, nullptr)) == role &&
      text(atspi_accessible_get_name(node, nullptr)) == name) {
    return static_cast<AtspiAccessible*>(g_object_ref(node));
  }
  for (int i = 0, n = atspi_accessible_get_child_count(node, nullptr); i < n; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
    if (!child) continue;
    AtspiAccessible* found = find(child, role, name, depth + 1);
    g_object_unref(child);
    if (found) return found;
  }
  return nullptr;
}

struct Found {
  int x = 0, y = 0;  // the centre, in the toolkit's coordinates
  bool focused = false;
};

// The menu item `name` of `pid` as the accessibility bus shows it; a menu's
// items are there only while it is open.
std::optional<Found> menuItem(pid_t pid, const std::string& name) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  std::optional<Found> out;
  for (int i = 0, n = atspi_accessible_get_child_count(desktop, nullptr); i < n && !out; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    if (static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == pid) {
      atspi_accessible_clear_cache(app);
      if (AtspiAccessible* item = find(app, "menu item", name)) {
        AtspiComponent* component = atspi_accessible_get_component_iface(item);
        AtspiRect* r = component ? atspi_component_get_extents(component, ATSPI_COORD_TYPE_WINDOW, nullptr) : nullptr;
        AtspiStateSet* states = atspi_accessible_get_state_set(item);
        if (r && r->width > 0 && r->height > 0) {
          out = Found{r->x + r->width / 2, r->y + r->height / 2, atspi_state_set_contains(states, ATSPI_STATE_FOCUSED) != 0};
        }
        g_object_unref(states);
        if (r) g_free(r);
        if (component) g_object_unref(component);
        g_object_unref(item);
      }
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return out;
}

// Opens the menu bar's `menu` of `window` with a click and clicks `item` in
// it. The toolkit gives its accessibles' places in the window's coordinates;
// those inside the menu's popup are offset by where the popup lies, so the
// pointer goes where the item should be, and from the item the toolkit then
// highlights under it, as far again as the two lie apart, until it is over
// the item itself.
bool choose(pid_t pid, unsigned long window, const std::string& menu, const std::vector<std::string>& items,
            const std::string& item) {
  auto move = [&](int x, int y, bool click) {
    return xdotool("mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " + std::to_string(y) +
                   (click ? " click 1" : ""));
  };
  std::optional<Found> at;
  if (!runUntil([&] { return (at = menuItem(pid, menu)).has_value(); }, 10s) || !move(at->x, at->y, true)) return false;
  std::optional<Found> target;
  if (!runUntil([&] { return (target = menuItem(pid, item)).has_value(); }, 10s)) return false;
  int x = target->x, y = target->y;
  for (int step = 0; step < 4; ++step) {
    if (!move(x, y, false)) return false;
    std::optional<std::string> under;
    runUntil([&] {
      for (const auto& name : items) {
        if (auto f = menuItem(pid, name); f && f->focused) under = name;
      }
      return under.has_value();
    }, 5s);
    if (!under) return false;
    if (*under == item) return xdotool("click 1");
    auto other = menuItem(pid, *under);
    if (!other) return false;
    y += target->y - other->y;
  }
  return false;
}

TEST(EditMenu, CopyPasteAndSelectAllChosenWithTheMouseActOnThePage) {
  StandInWebApp web;
  // The page tells the stand-in what it selected, copied and was given (the
  // stand-in logs paths decoded).
  web.page("/", R"(<!doctype html><title>Edit</title><body><p>Words to copy</p><input id='i'><script>
    const tell = (what) => fetch('/' + what);
    document.addEventListener('selectionchange', () => {
      const s = String(getSelection());
      if (s) tell('selected-' + encodeURIComponent(s.trim()));
    });
    document.addEventListener('copy', () => { tell('copied'); setTimeout(() => document.getElementById('i').focus(), 0); });
    document.getElementById('i').addEventListener('input', (e) => tell('value-' + encodeURIComponent(e.target.value)));
    addEventListener('load', () => tell('ready'));
  </script></body>)");
  testing::PrivateFolders folders("velmiro-edit-XXXXXX");
  folders.completeWelcome();
  auto environment = folders.environment();
  environment["VELMIRO_HOME_URL"] = web.origin();
  testing::Process app({testing::velmiroExecutable()}, {.environment = environment});
  ASSERT_TRUE(app.started());
  pid_t pid = app.pid();
  std::optional<platform::ui::probe::ProbedWindow> window;
  ASSERT_TRUE(runUntil([&] {
    window = platform::ui::probe::findWindow(pid);
    return window && window->width > 0 && web.count("127.0.0.1", "/ready") > 0;
  }, 60s));
  atspi_init();
  ASSERT_TRUE(xdotool("windowactivate --sync " + std::to_string(window->id)));

  const std::vector<std::string> edit = {"Undo", "Redo", "Cut", "Copy", "Paste", "Select All"};
  auto seen = [&](const std::string& path) { return runUntil([&] { return web.count("127.0.0.1", path) > 0; }, 10s); };
  ASSERT_TRUE(choose(pid, window->id, "Edit", edit, "Select All"));
  EXPECT_TRUE(seen("/selected-Words to copy"));
  ASSERT_TRUE(choose(pid, window->id, "Edit", edit, "Copy"));
  ASSERT_TRUE(seen("/copied"));
  ASSERT_TRUE(choose(pid, window->id, "Edit", edit, "Paste"));
  EXPECT_TRUE(seen("/value-Words to copy"));
}

}  // namespace
}  // namespace velmiro
