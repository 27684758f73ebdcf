// Clicks on gtk3-widget-factory's widgets run by the real executable on the
// desktop of scripts/with-desktop.sh. What each widget did is read back over
// AT-SPI by a separate client (pyatspi), and the person's pointer, active window
// and stacking order must be as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "computer/orvanes/testing/input_desktop.h"

namespace velmiro::computer {
namespace {

using testing::activeOwner;
using testing::DesktopApp;
using testing::Observed;
using testing::PersonApp;
using testing::PersonState;
using testing::waitFor;

// One showing widget of an app as another AT-SPI client sees it.
struct Widget {
  std::string role;
  int x = 0, y = 0;
  bool checked = false;
  bool focused = false;
};

std::vector<Widget> widgetsOf(pid_t pid) {
  std::string script =
      "import pyatspi\n"
      "def walk(n, d):\n"
      "  if n is None or d > 40: return\n"
      "  s = n.getState()\n"
      "  r = n.getRoleName()\n"
      "  if s.contains(pyatspi.STATE_SHOWING) and r in ('check box', 'radio button', 'text'):\n"
      "    e = n.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)\n"
      "    print('%s|%d|%d|%d|%d' % (r, e.x, e.y, s.contains(pyatspi.STATE_CHECKED), "
      "s.contains(pyatspi.STATE_FOCUSED)))\n"
      "  for c in n: walk(c, d + 1)\n"
      "for app in pyatspi.Registry.getDesktop(0):\n"
      "  if app is not None and app.get_process_id() == " +
      std::to_string(pid) + ": walk(app, 0)\n";
  std::string out = testing::pythonOutput(script, true);
  std::vector<Widget> widgets;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    Widget w;
    int checked = 0, focused = 0;
    auto bar = line.find('|');
    if (bar == std::string::npos) continue;
    w.role = line.substr(0, bar);
    if (std::sscanf(line.c_str() + bar + 1, "%d|%d|%d|%d", &w.x, &w.y, &checked, &focused) != 4) continue;
    w.checked = checked != 0;
    w.focused = focused != 0;
    widgets.push_back(w);
  }
  return widgets;
}

// The widget at the element's frame.
std::optional<Widget> widgetAt(const std::vector<Widget>& widgets, ax::Element& element) {
  auto frame = axFrame(element);
  if (!frame) return std::nullopt;
  for (const auto& w : widgets) {
    if (std::lround(frame->x) == w.x && std::lround(frame->y) == w.y) return w;
  }
  return std::nullopt;
}

// Indices of the enabled elements of a role (and title, when one is given)
// that the other client sees neither checked nor focused.
std::vector<int> idleOfRole(const Observed& o, pid_t pid, const std::string& role,
                            const std::optional<std::string>& title = std::nullopt) {
  std::vector<int> found;
  auto widgets = widgetsOf(pid);
  for (std::size_t i = 0; i < o.elements.size(); ++i) {
    auto& e = *o.elements[i];
    if (axText(e, "AXRole") != role || axBool(e, "AXEnabled") != std::optional<bool>(true)) continue;
    if (title && axText(e, "AXTitle") != title) continue;
    auto w = widgetAt(widgets, e);
    if (w && !w->checked && !w->focused) found.push_back(static_cast<int>(i));
  }
  return found;
}

// Whether the widget at the element's frame comes to have `state` (checked,
// focused) as the other client sees it.
bool widgetBecomes(pid_t pid, ax::Element& element, bool Widget::*state) {
  return waitFor([&] {
    auto w = widgetAt(widgetsOf(pid), element);
    return w && (*w).*state;
  });
}

std::string methodOf(const Json& answer) {
  return answer.contains("result") ? answer["result"].value("method", "") : "";
}

TEST(WidgetDesktop, ClickingAGtk3EntryFocusesItOnlyWhileItsAppIsInFront) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no desktop";
  DesktopApp factory({"gtk3-widget-factory"});
  ASSERT_TRUE(waitFor([&] { return activeOwner() == factory.pid(); }));
  Observed o = testing::observe(factory.pid());
  ASSERT_FALSE(o.expected.is_null());
  auto entries = idleOfRole(o, factory.pid(), "AXTextField");
  ASSERT_GE(entries.size(), 2u);

  auto before = PersonState::now();
  Json answer = testing::request(o, {{"operation", "click"}, {"element", entries[0]}});
  ASSERT_TRUE(answer["success"]) << answer;
  EXPECT_EQ(methodOf(answer), "accessibility_focus");
  EXPECT_TRUE(widgetBecomes(factory.pid(), *o.elements[entries[0]], &Widget::focused));
  EXPECT_EQ(PersonState::now(), before);

  // Behind the person's app, GTK 3 would present its window to take the focus.
  PersonApp person;
  ASSERT_EQ(activeOwner(), person.app.pid());
  before = PersonState::now();
  Json behind = testing::request(o, {{"operation", "click"}, {"element", entries[1]}});
  EXPECT_NE(methodOf(behind), "accessibility_focus") << behind;
  EXPECT_EQ(PersonState::now(), before);
  EXPECT_EQ(activeOwner(), person.app.pid());
}

TEST(WidgetDesktop, PressesAGtk3RadioButtonAndCheckBoxByIndex) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no desktop";
  DesktopApp factory({"gtk3-widget-factory"});
  Observed o = testing::observe(factory.pid());
  ASSERT_FALSE(o.expected.is_null());
  PersonApp person;
  ASSERT_EQ(activeOwner(), person.app.pid());
  auto before = PersonState::now();
  // The first page's own buttons; the page switcher's are radio buttons too.
  for (auto [role, title] : {std::pair{"AXRadioButton", "radiobutton"}, std::pair{"AXCheckBox", "checkbutton"}}) {
    SCOPED_TRACE(role);
    auto idle = idleOfRole(o, factory.pid(), role, title);
    ASSERT_FALSE(idle.empty());
    Json answer = testing::request(o, {{"operation", "click"}, {"element", idle[0]}});
    ASSERT_TRUE(answer["success"]) << answer;
    EXPECT_EQ(methodOf(answer), "accessibility");
    EXPECT_TRUE(widgetBecomes(factory.pid(), *o.elements[idle[0]], &Widget::checked));
  }
  EXPECT_EQ(PersonState::now(), before);
}

TEST(WidgetDesktop, SetsTheTextOfAGtk4EntryBehindThePersonsApp) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no desktop";
  // The in-tree GTK 4 app: gtk4-widget-factory's first walks list its page's
  // entries only some of the time on a busy machine.
  DesktopApp target({testing::testAppPath()});
  Observed o;
  int entry = -1;
  waitFor([&] {
    o = testing::observe(target.pid());
    entry = testing::indexWhere(o, [](ax::Element& e) {
      return axText(e, "AXRole") == "AXTextField" && axBool(e, "AXEnabled") == std::optional<bool>(true);
    });
    return entry >= 0;
  });
  ASSERT_FALSE(o.expected.is_null());
  ASSERT_GE(entry, 0);
  PersonApp person;
  ASSERT_EQ(activeOwner(), person.app.pid());
  auto before = PersonState::now();
  const std::string text = "Velmiro wrote this é";
  Json answer = testing::request(o, {{"operation", "set_text"}, {"element", entry}, {"text", text}});
  ASSERT_TRUE(answer["success"]) << answer;
  EXPECT_EQ(methodOf(answer), "accessibility");
  // Read back in this process (a walk of GTK 4's tree by another client takes
  // over a minute): the text and, apart from it, its character count.
  EXPECT_TRUE(waitFor([&] { return axText(*o.elements[entry], "AXValue") == text; }))
      << axText(*o.elements[entry], "AXValue").value_or("(none)");
  auto count = o.elements[entry]->copyAttributeValue("AXNumberOfCharacters");
  ASSERT_EQ(count.error, ax::AxError::success);
  EXPECT_EQ(std::get<std::int64_t>(*count.value), 20);
  EXPECT_EQ(PersonState::now(), before);
}

}  // namespace
}  // namespace velmiro::computer
