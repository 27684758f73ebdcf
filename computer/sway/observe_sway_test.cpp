// Observation on sway: the app list from sway's tree, display frames from
// screen copies, app frames with element frames composed into global points,
// and input through accessibility in GTK 3, GTK 4 and Qt apps as native
// Wayland clients.
#include <gtest/gtest.h>

#include <cstdlib>

#include "computer/orvanes/ax_read.h"
#include "computer/orvanes/elements.h"
#include "computer/sway/testing/sway_desktop.h"
#include "platform/accessibility/accessibility.h"
#include "platform/accessibility/window_system.h"
#include "platform/wayland/wayland_client.h"

namespace velmiro::computer::sway {
namespace {

using platform::wayland::TreeWindow;

// The value (a check's state) of element `index` of the app's window, read
// afresh over AT-SPI in this process.
std::optional<std::int64_t> checkValue(pid_t pid, std::int64_t index) {
  auto accessibility = platform::accessibility::makeSystemAccessibility(
      platform::accessibility::atspi::makeWlrWindowSystem());
  auto app = accessibility->applicationElement(pid);
  auto windows = axWindows(*app);
  if (windows.empty()) return std::nullopt;
  auto elements = collectElements(windows.front());
  if (index < 0 || index >= static_cast<std::int64_t>(elements.size())) return std::nullopt;
  return axNumber(*elements[static_cast<std::size_t>(index)], ax::kAttrValue);
}

TEST(SwayObserve, AppsAreTheProcessesOfSwaysWindowsNamedByTheirEntries) {
  App mousepad({"mousepad"});
  App featherpad({"featherpad"});
  auto mousepadWindow = windowOf(mousepad.pid());
  auto featherpadWindow = windowOf(featherpad.pid());
  ASSERT_TRUE(mousepadWindow && featherpadWindow);
  Json reply = orvanes({{"operation", "apps"}}).json;
  ASSERT_EQ(reply["success"], true) << reply.dump();
  auto current = tree();
  auto focused = current.focused();
  std::map<std::string, Json> byName;
  int frontmost = 0;
  for (const auto& app : reply["result"]["apps"]) {
    byName[app["name"]] = app;
    frontmost += app["frontmost"] == true;
  }
  ASSERT_TRUE(byName.count("Mousepad") && byName.count("FeatherPad")) << reply.dump();
  // Mousepad names itself after its program on Wayland ("mousepad"): its
  // entry is the one that runs that program.
  EXPECT_EQ(byName["Mousepad"]["bundle_id"], "org.xfce.mousepad");
  EXPECT_EQ(byName["FeatherPad"]["bundle_id"], "featherpad");
  for (auto [name, window] : {std::pair{"Mousepad", *mousepadWindow}, std::pair{"FeatherPad", *featherpadWindow}}) {
    const Json& windows = byName[name]["windows"];
    ASSERT_EQ(windows.size(), 1u) << name;
    EXPECT_EQ(windows[0]["window_id"], window.id) << name;
    EXPECT_EQ(windows[0]["on_screen"], true) << name;
    EXPECT_EQ(windows[0]["title"], window.title.value_or("")) << name;
  }
  ASSERT_TRUE(focused && focused->pid);
  EXPECT_EQ(frontmost, 1);
  EXPECT_EQ(byName[*focused->pid == mousepad.pid() ? "Mousepad" : "FeatherPad"]["frontmost"], true);
}

TEST(SwayObserve, ADisplayFrameIsTheOutputAsTheCompositorShowsIt) {
  App mousepad({"mousepad"});
  auto window = windowOf(mousepad.pid());
  ASSERT_TRUE(window);
  ASSERT_TRUE(place(window->id, 100, 100, 640, 480));
  // The window draws again at its new size a moment after it was placed: the
  // frame is compared once the screen stays as it is.
  auto sampled = [](const Screen& screen) {
    std::vector<std::uint32_t> points;
    for (int y = 20; y < 1080; y += 97) {
      for (int x = 20; x < 1920; x += 113) points.push_back(screen.at(x, y));
    }
    return points;
  };
  std::vector<std::uint32_t> previous;
  ASSERT_TRUE(waitFor([&] {
    auto now = grimScreen();
    if (!now || now->width != 1920) return false;
    auto points = sampled(*now);
    bool same = points == previous;
    previous = std::move(points);
    return same;
  }));
  Json reply = orvanes({{"operation", "observe"}}).json;
  ASSERT_EQ(reply["success"], true) << reply.dump();
  const Json& result = reply["result"];
  EXPECT_EQ(result["display_id"], platform::wayland::outputId("HEADLESS-1"));
  EXPECT_EQ(result["bounds"], (Json{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}));
  EXPECT_EQ(result["width"], 1600);
  EXPECT_EQ(result["height"], 900);
  ASSERT_EQ(result["displays"].size(), 1u);
  EXPECT_EQ(result["displays"][0]["id"], result["display_id"]);
  EXPECT_EQ(result["frontmost"]["pid"], *tree().focused()->pid);
  auto image = decodeImage(result);
  auto screen = grimScreen();
  ASSERT_TRUE(image && screen);
  ASSERT_EQ(screen->width, 1920);
  // Sample points over the desktop and the window: the frame is the screen
  // scaled by 1600/1920.
  int agreeing = 0, samples = 0;
  for (int y = 20; y < 1080; y += 97) {
    for (int x = 20; x < 1920; x += 113) {
      ++samples;
      agreeing += near(image->at(x * 1600 / 1920, y * 900 / 1080), screen->at(x, y), 40);
    }
  }
  EXPECT_GE(agreeing, samples * 9 / 10);

  Json unknown = orvanes({{"operation", "observe"}, {"display_id", 7}}).json;
  EXPECT_EQ(unknown["error_type"], "display_unavailable") << unknown.dump();
}

TEST(SwayObserve, Gtk3ElementsLieWhereTheyAreDrawnAndClicksReachThem) {
  // A floating GTK 3 window with a header bar draws client-side shadows: its
  // extents start before the frame sway gives it.
  App factory({"gtk3-widget-factory"});
  auto window = windowOf(factory.pid());
  ASSERT_TRUE(window);
  Json observation = observed("gtk3-widget-factory", 20);
  ASSERT_FALSE(observation.is_null());
  EXPECT_EQ(observation["window_id"], window->id);
  double width = observation["width"], height = observation["height"];
  // Every element of the shown page lies inside the image; the header bar's
  // close button ends at the window's right edge.
  for (const auto& e : observation["elements"]) {
    const Json& f = e["frame"];
    if (f[0].get<double>() < -1 || f[1].get<double>() < -1) continue;  // hidden pages answer a far corner
    EXPECT_LE(f[0].get<double>() + f[2].get<double>(), width + 1) << e.dump();
    EXPECT_LE(f[1].get<double>() + f[3].get<double>(), height + 1) << e.dump();
  }
  // The check buttons that are on or off (the page has a mixed one too, which
  // a click turns on).
  std::vector<std::int64_t> plain;
  for (int nth = 0; nth < 6; ++nth) {
    auto index = elementIndex(observation, "CheckBox", "checkbutton", nth);
    if (!index) break;
    auto state = checkValue(factory.pid(), *index);
    if (state == 0 || state == 1) plain.push_back(*index);
  }
  auto pick = [&](std::size_t n) { return n < plain.size() ? std::optional<std::int64_t>(plain[n]) : std::nullopt; };
  auto first = pick(0);
  auto second = pick(1);
  ASSERT_TRUE(first && second) << observation["elements"].dump();
  auto before = checkValue(factory.pid(), *first);
  ASSERT_TRUE(before);
  Json click = input(observation, {{"operation", "click"}, {"element", *first}});
  ASSERT_EQ(click["success"], true) << click.dump();
  EXPECT_EQ(click["result"]["method"], "accessibility");
  EXPECT_TRUE(waitFor([&] { return checkValue(factory.pid(), *first) == 1 - *before; }));

  // By a point of the image: the element under it, and no other, is pressed.
  const Json* target = elementAt(observation, *second);
  ASSERT_TRUE(target);
  const Json& f = (*target)["frame"];
  auto secondBefore = checkValue(factory.pid(), *second);
  Json atPoint = input(observation, {{"operation", "click"},
                                     {"point", {f[0].get<double>() + 8, f[1].get<double>() + f[3].get<double>() / 2}}});
  ASSERT_EQ(atPoint["success"], true) << atPoint.dump();
  EXPECT_TRUE(waitFor([&] { return checkValue(factory.pid(), *second) == 1 - *secondBefore; }));
  EXPECT_EQ(checkValue(factory.pid(), *first), 1 - *before);

  auto entry = elementIndex(observation, "TextField");
  ASSERT_TRUE(entry);
  Json set = input(observation, {{"operation", "set_text"}, {"element", *entry}, {"text", "set on sway"}});
  ASSERT_EQ(set["success"], true) << set.dump();
  Json again = observeReady("gtk3-widget-factory", 20);
  EXPECT_EQ((*elementAt(again["result"], *entry))["value"], "set on sway");
}

TEST(SwayObserve, Gtk4AppTakesClicksAndTextThroughAccessibility) {
  App app({staged("velmiro-test-app")});
  auto window = windowOf(app.pid());
  ASSERT_TRUE(window);
  Json observation = observed("velmiro-test", 100);
  ASSERT_FALSE(observation.is_null());
  // The window's own area as sway places it (a GTK 4 window without
  // client-side shadows: its extents start at that corner).
  auto frame = window->frame;
  EXPECT_EQ(observation["bounds"], (Json{{"x", frame.x}, {"y", frame.y}, {"width", frame.width}, {"height", frame.height}}));
  auto button = elementIndex(observation, "Button", "Button 7");
  ASSERT_TRUE(button) << observation["elements"].dump();
  Json click = input(observation, {{"operation", "click"}, {"element", *button}});
  ASSERT_EQ(click["success"], true) << click.dump();
  EXPECT_TRUE(waitFor([&] { return app.output().find("clicked Button 7") != std::string::npos; })) << app.output();

  const Json& f = (*elementAt(observation, *elementIndex(observation, "Button", "Button 12")))["frame"];
  Json atPoint = input(observation, {{"operation", "click"},
                                     {"point", {f[0].get<double>() + f[2].get<double>() / 2,
                                                f[1].get<double>() + f[3].get<double>() / 2}}});
  ASSERT_EQ(atPoint["success"], true) << atPoint.dump();
  EXPECT_TRUE(waitFor([&] { return app.output().find("clicked Button 12") != std::string::npos; })) << app.output();

  auto entry = elementIndex(observation, "TextField", "Name");
  ASSERT_TRUE(entry);
  Json set = input(observation, {{"operation", "set_text"}, {"element", *entry}, {"text", "wayland"}});
  ASSERT_EQ(set["success"], true) << set.dump();
  EXPECT_TRUE(waitFor([&] { return app.output().find("entry wayland") != std::string::npos; })) << app.output();
}

TEST(SwayObserve, Gtk4WidgetFactoryTakesText) {
  App factory({"gtk4-widget-factory"});
  auto window = windowOf(factory.pid());
  ASSERT_TRUE(window);
  Json observation = observed("org.gtk.WidgetFactory4", 20);
  ASSERT_FALSE(observation.is_null());
  EXPECT_EQ(observation["window_id"], window->id);
  auto entry = elementIndex(observation, "TextField", std::nullopt, 1);
  ASSERT_TRUE(entry) << observation["elements"].dump();
  Json set = input(observation, {{"operation", "set_text"}, {"element", *entry}, {"text", "gtk 4 on sway"}});
  ASSERT_EQ(set["success"], true) << set.dump();
  EXPECT_EQ(set["result"]["method"], "accessibility");
  Json again = observeReady("org.gtk.WidgetFactory4", 20);
  EXPECT_EQ((*elementAt(again["result"], *entry))["value"], "gtk 4 on sway");
}

TEST(SwayObserve, QtAppTakesClicksAndTextThroughAccessibility) {
  // Qt on Wayland puts its tree on the bus only with the accessibility
  // setting on as it starts, as a person's Allow leaves it.
  AccessibilityAllowed allowed;
  ASSERT_TRUE(allowed.on);
  App featherpad({"featherpad"});
  auto window = windowOf(featherpad.pid());
  ASSERT_TRUE(window);
  Json observation = observed("FeatherPad", 5);
  ASSERT_FALSE(observation.is_null());
  auto matchCase = elementIndex(observation, "CheckBox", "Match Case (F5)");
  auto wholeWord = elementIndex(observation, "CheckBox", "Whole Word (F6)");
  ASSERT_TRUE(matchCase && wholeWord) << observation["elements"].dump();
  auto before = checkValue(featherpad.pid(), *matchCase);
  ASSERT_TRUE(before);
  Json click = input(observation, {{"operation", "click"}, {"element", *matchCase}});
  ASSERT_EQ(click["success"], true) << click.dump();
  EXPECT_TRUE(waitFor([&] { return checkValue(featherpad.pid(), *matchCase) == 1 - *before; }));

  const Json& f = (*elementAt(observation, *wholeWord))["frame"];
  auto wholeBefore = checkValue(featherpad.pid(), *wholeWord);
  Json atPoint = input(observation, {{"operation", "click"},
                                     {"point", {f[0].get<double>() + f[2].get<double>() / 2,
                                                f[1].get<double>() + f[3].get<double>() / 2}}});
  ASSERT_EQ(atPoint["success"], true) << atPoint.dump();
  EXPECT_TRUE(waitFor([&] { return checkValue(featherpad.pid(), *wholeWord) == 1 - *wholeBefore; }));

  auto text = elementIndex(observation, "TextArea");
  ASSERT_TRUE(text);
  Json set = input(observation, {{"operation", "set_text"}, {"element", *text}, {"text", "qt on sway"}});
  ASSERT_EQ(set["success"], true) << set.dump();
  Json again = observeReady("FeatherPad", 5);
  EXPECT_EQ((*elementAt(again["result"], *text))["value"], "qt on sway");

  // A double click needs pointer events, which would move the person's
  // pointer: refused before anything is sent.
  Json twice = input(observation, {{"operation", "click"}, {"element", *text}, {"click_count", 2}});
  EXPECT_EQ(twice["error_type"], "native_control_failed") << twice.dump();
  EXPECT_EQ(twice["dispatched"], false);
}

TEST(SwayObserve, ACoveredPartOfAWindowIsLeftOutNotShownAsTheCoveringWindow) {
  App below({"mousepad"});
  auto belowWindow = windowOf(below.pid());
  ASSERT_TRUE(belowWindow);
  ASSERT_TRUE(place(belowWindow->id, 100, 100, 640, 480));
  App above({"featherpad"});
  auto aboveWindow = windowOf(above.pid());
  ASSERT_TRUE(aboveWindow);
  ASSERT_TRUE(place(aboveWindow->id, 420, 300, 640, 480));
  ASSERT_TRUE(swayCommand(platform::wayland::windowCriteria(aboveWindow->id) + " focus"));
  Json reply = observeReady("Mousepad");
  ASSERT_EQ(reply["success"], true) << reply.dump();
  auto image = decodeImage(reply["result"]);
  ASSERT_TRUE(image);
  auto frame = tree().find(belowWindow->id)->frame;
  auto cover = tree().find(aboveWindow->id)->outer;
  // Inside the covered corner: black; in the uncovered text area: the
  // window's own white.
  int cx = static_cast<int>(cover.x - frame.x) + 40;
  int cy = static_cast<int>(cover.y - frame.y) + 40;
  EXPECT_TRUE(near(image->at(cx, cy), 0x000000, 8)) << std::hex << image->at(cx, cy);
  EXPECT_TRUE(near(image->at(60, 200), 0xffffff, 24)) << std::hex << image->at(60, 200);

  // Nothing of a window on a workspace no output shows: it cannot be captured.
  ASSERT_TRUE(swayCommand(platform::wayland::windowCriteria(belowWindow->id) + " move to workspace 9"));
  Json hidden = orvanes({{"operation", "observe"}, {"app", "Mousepad"}}).json;
  EXPECT_EQ(hidden["error_type"], "window_unavailable") << hidden.dump();
  swayCommand(platform::wayland::windowCriteria(belowWindow->id) + " move to workspace 1");
}

// A window another covers whole is still observed: its picture is all black
// (sway copies only what shows) and its elements are read as ever; nothing is
// raised or focused for it.
TEST(SwayObserve, AWindowCoveredWholeIsObservedWithItsElementsAndABlackPicture) {
  App below({"mousepad"});
  auto belowWindow = windowOf(below.pid());
  ASSERT_TRUE(belowWindow);
  ASSERT_TRUE(place(belowWindow->id, 200, 200, 500, 400));
  auto typed = setTextArea("Mousepad", 2, "under cover");
  ASSERT_TRUE(typed);

  App above({"featherpad"});
  auto aboveWindow = windowOf(above.pid());
  ASSERT_TRUE(aboveWindow);
  ASSERT_TRUE(place(aboveWindow->id, 100, 100, 800, 600));
  ASSERT_TRUE(swayCommand(platform::wayland::windowCriteria(aboveWindow->id) + " focus"));
  // Covered whole, as sway's own tree tells.
  ASSERT_TRUE(waitFor([&] {
    auto now = tree();
    const auto* b = now.find(belowWindow->id);
    const auto* a = now.find(aboveWindow->id);
    return a && b && a->focused && a->outer.x <= b->frame.x && a->outer.y <= b->frame.y &&
           a->outer.x + a->outer.width >= b->frame.x + b->frame.width &&
           a->outer.y + a->outer.height >= b->frame.y + b->frame.height;
  }));

  Json covered = orvanes({{"operation", "observe"}, {"app", "Mousepad"}}).json;
  ASSERT_EQ(covered["success"], true) << covered.dump().substr(0, 600);
  const Json& observation = covered["result"];
  EXPECT_EQ(observation["window_id"], belowWindow->id);
  EXPECT_EQ(observation["raised"], false);
  auto picture = decodeImage(observation);
  ASSERT_TRUE(picture);
  // The window's own area at its own size.
  auto frame = tree().find(belowWindow->id)->frame;
  EXPECT_NEAR(static_cast<double>(picture->width) / picture->height, frame.width / frame.height, 0.02);
  EXPECT_EQ(observation["bounds"]["width"], frame.width);
  bool black = true;
  for (std::uint32_t pixel : picture->pixels) black = black && near(pixel, 0, 8);
  EXPECT_TRUE(black);
  const Json* area = elementAt(observation, typed->area);
  ASSERT_TRUE(area) << observation["elements"].dump().substr(0, 1500);
  EXPECT_EQ((*area)["value"], "under cover");
  // The person's window keeps the focus and stays on top.
  auto after = tree();
  ASSERT_TRUE(after.focused());
  EXPECT_EQ(after.focused()->id, aboveWindow->id);
  EXPECT_EQ(after.windows.back().id, aboveWindow->id);
}

}  // namespace
}  // namespace velmiro::computer::sway
