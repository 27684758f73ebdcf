// The Edit menu chosen with the mouse acts on the web page as its keys do:
// Velmiro from the bundle tree on a stand-in page, the menu bar's items found
// over the accessibility bus and clicked where they are on the screen.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility/accessibility.h"
#include "platform/accessibility/ax_names.h"
#include "platform/ui/probe/probe.h"
#include "tests/support/desktop_process.h"
#include "tests/web_harness/web_harness.h"

namespace velmiro {
namespace {

using testing::runUntil;
using testing::StandInWebApp;
using namespace std::chrono_literals;

namespace ax = platform::accessibility;

bool xdotool(const std::string& arguments) {
  int status = 0;
  return g_spawn_command_line_sync(("xdotool " + arguments).c_str(), nullptr, nullptr, &status, nullptr) && status == 0;
}

// A text attribute; "" when it cannot be read.
std::string text(ax::Element& element, const char* attribute) {
  auto read = element.copyAttributeValue(attribute);
  const auto* value = read.value ? std::get_if<std::string>(&*read.value) : nullptr;
  return value ? *value : "";
}

// The menu item below `node` with this title, searched depth first.
ax::ElementRef findMenuItem(ax::Element& node, const std::string& title, int depth = 0) {
  if (depth > 40) return nullptr;
  auto children = node.copyAttributeValue(ax::kAttrChildren);
  const auto* list = children.value ? std::get_if<std::vector<ax::ElementRef>>(&*children.value) : nullptr;
  for (const auto& child : list ? *list : std::vector<ax::ElementRef>{}) {
    if (!child) continue;
    if (text(*child, ax::kAttrRole) == ax::kRoleMenuItem && text(*child, ax::kAttrTitle) == title) return child;
    if (auto found = findMenuItem(*child, title, depth + 1)) return found;
  }
  return nullptr;
}

struct Found {
  int x = 0, y = 0;  // the centre, on the screen as the toolkit places it
};

// The menu item `name` of `pid` as the accessibility bus shows it; a menu's
// items are there only while it is open. Each look is a new client, so that
// nothing read before answers it.
std::optional<Found> menuItem(pid_t pid, const std::string& name) {
  auto accessibility = ax::makeSystemAccessibility();
  auto item = findMenuItem(*accessibility->applicationElement(pid), name);
  if (!item) return std::nullopt;
  auto position = item->copyAttributeValue(ax::kAttrPosition);
  auto size = item->copyAttributeValue(ax::kAttrSize);
  if (!position.value || !size.value) return std::nullopt;
  const auto* at = std::get_if<ax::GeometryValue>(&*position.value);
  const auto* extent = std::get_if<ax::GeometryValue>(&*size.value);
  const auto* point = at ? std::get_if<platform::Point>(at) : nullptr;
  const auto* wide = extent ? std::get_if<platform::Size>(extent) : nullptr;
  if (!point || !wide || wide->width <= 0 || wide->height <= 0) return std::nullopt;
  return Found{static_cast<int>(point->x + wide->width / 2), static_cast<int>(point->y + wide->height / 2)};
}

// The title of the menu item of `pid` that has the keyboard focus (the one
// the toolkit highlights); "" when no menu item has it.
std::string focusedMenuItem(pid_t pid) {
  auto accessibility = ax::makeSystemAccessibility();
  auto focused = accessibility->applicationElement(pid)->copyAttributeValue(ax::kAttrFocusedUIElement);
  const auto* element = focused.value ? std::get_if<ax::ElementRef>(&*focused.value) : nullptr;
  if (!element || !*element || text(**element, ax::kAttrRole) != ax::kRoleMenuItem) return "";
  return text(**element, ax::kAttrTitle);
}

// Opens the menu bar's `menu` with a click and clicks `item` in it. The
// toolkit gives its accessibles' places from its window's origin, and those
// inside the menu's popup from the popup's, so the places read are off by
// where the popup lies: the pointer goes where the item should be, and from
// the item the toolkit then highlights under it, as far again as the two lie
// apart, until it is over the item itself.
bool choose(pid_t pid, const std::string& menu, const std::vector<std::string>& items, const std::string& item) {
  auto move = [&](int x, int y, bool click) {
    return xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + (click ? " click 1" : ""));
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
      auto focused = focusedMenuItem(pid);
      if (std::find(items.begin(), items.end(), focused) != items.end()) under = focused;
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
  environment[testing::kOpenWithoutInstalling] = "1";
  testing::Process app({testing::velmiroExecutable()}, {.environment = environment});
  ASSERT_TRUE(app.started());
  pid_t pid = app.pid();
  std::optional<platform::ui::probe::ProbedWindow> window;
  ASSERT_TRUE(runUntil([&] {
    window = platform::ui::probe::findWindow(pid);
    return window && window->width > 0 && web.count("127.0.0.1", "/ready") > 0;
  }, 60s));
  ASSERT_TRUE(xdotool("windowactivate --sync " + std::to_string(window->id)));

  const std::vector<std::string> edit = {"Undo", "Redo", "Cut", "Copy", "Paste", "Select All"};
  auto seen = [&](const std::string& path) { return runUntil([&] { return web.count("127.0.0.1", path) > 0; }, 10s); };
  ASSERT_TRUE(choose(pid, "Edit", edit, "Select All"));
  EXPECT_TRUE(seen("/selected-Words to copy"));
  ASSERT_TRUE(choose(pid, "Edit", edit, "Copy"));
  ASSERT_TRUE(seen("/copied"));
  ASSERT_TRUE(choose(pid, "Edit", edit, "Paste"));
  EXPECT_TRUE(seen("/value-Words to copy"));
}

}  // namespace
}  // namespace velmiro
