// orvanes on a real headless KWin (scripts/with-kde-desktop.sh): the session
// picks the KDE backend; KWin takes screenshots and fake input only for the
// programs a desktop file declares, which the onboarding's rows write; apps,
// display frames, window frames of covered and minimised windows,
// accessibility input into GTK 3, GTK 4 and Qt apps, keys through brief
// activation, and the pointer panel. The suites run in this order (one file):
// the first runs before anything is declared.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/executor.h"
#include "computer/kde/testing/kde_desktop.h"
#include "platform/kde/kde_grant.h"
#include "platform/kde/kde_permissions.h"
#include "platform/kde/kde_shot.h"
#include "platform/kde/kwin_script.h"
#include "base/glib_ptr.h"
#include "platform/session/display_server.h"

namespace velmiro::computer::kde {
namespace {

namespace pk = platform::kde;

// orvanes is on the person's PATH: that is where the onboarding finds it.
void putOrvanesOnPath() {
  std::string folder = std::filesystem::path(orvanesPath()).parent_path().string();
  const char* path = std::getenv("PATH");
  std::string value = path ? path : "";
  if (value.find(folder + ":") != 0) setenv("PATH", (folder + ":" + value).c_str(), 1);
}

// A permission row's request as the onboarding makes it, on an executor of
// this thread, within a bound; none when it did not end in time.
std::optional<std::optional<std::string>> requestRow(const std::string& id, std::chrono::seconds limit) {
  return wayland_desktop::requestRow(pk::makeKdePermissions(), id, limit);
}

std::optional<std::string> rowValue(const std::string& id) { return pk::makeKdePermissions()->value(id); }

TEST(KdeBeforeDeclaration, TheSessionIsKwinsAndObservationIsTheScreenRecordingRefusal) {
  auto environment = platform::session::SessionEnvironment::fromProcess();
  EXPECT_TRUE(environment.kwinAnswers);
  EXPECT_EQ(platform::session::chooseDisplayServer(environment), platform::session::DisplayServer::kde);
  putOrvanesOnPath();
  EXPECT_EQ(rowValue("screen_recording"), "unknown");
  EXPECT_EQ(rowValue("accessibility"), "unknown");
  for (const Json& request : {Json{{"operation", "apps"}}, Json{{"operation", "observe"}}}) {
    Json reply = orvanes(request).json;
    EXPECT_EQ(reply["success"], false) << reply.dump();
    EXPECT_EQ(reply["error_type"], "screen_recording_denied") << reply.dump();
  }
}

// orvanes declared to KWin as the onboarding's rows do (for a test run on its
// own), and answered.
bool orvanesDeclared() {
  putOrvanesOnPath();
  for (const char* id : {"screen_recording", "accessibility"}) {
    if (rowValue(id) == "granted") continue;
    auto outcome = requestRow(id, std::chrono::seconds(40));
    if (!outcome || *outcome) return false;
  }
  return waitFor([] { return orvanes({{"operation", "apps"}}).json["success"] == true; });
}

// Whether KWin still has a script of that name loaded.
bool scriptLoaded(const std::string& plugin) {
  auto* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  auto reply = GVariantRef::adopt(g_dbus_connection_call_sync(
      bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "isScriptLoaded", g_variant_new("(s)", plugin.c_str()),
      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
  g_object_unref(bus);
  gboolean loaded = TRUE;
  if (reply) g_variant_get(reply.get(), "(b)", &loaded);
  return loaded;
}

TEST(KdeScripts, EveryScriptEndsByItsDeadlineWithItsOutcomeAndNoneStaysLoaded) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    std::string body;
    bool answers;
    std::string error;
  };
  const Case cases[] = {
      {"an answer", "report({n: workspace.clientList().length});", true, ""},
      // KWin tells a script's exception only in its own log.
      {"a property of undefined", "var c = undefined; report(c.x);", false, "the script failed: TypeError"},
      {"a syntax error", "report(;", false, "did not answer in time"},
      {"no answer at all", "var quiet = 1;", false, "did not answer in time"},
  };
  for (const auto& c : cases) {
    auto started = std::chrono::steady_clock::now();
    auto result = pk::runKWinScript(c.body, milliseconds(700));
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.value.has_value(), c.answers) << c.name << ": " << result.error;
    EXPECT_NE(result.error.find(c.error), std::string::npos) << c.name << ": " << result.error;
    EXPECT_LT(took, milliseconds(700 + 700)) << c.name;
    EXPECT_FALSE(result.plugin.empty()) << c.name;
    EXPECT_FALSE(scriptLoaded(result.plugin)) << c.name;
  }
}

TEST(KdeDeclaration, TheOnboardingRowsWriteTheDesktopFileThatKwinReads) {
  putOrvanesOnPath();
  for (const char* id : {"screen_recording", "accessibility"}) {
    auto outcome = requestRow(id, std::chrono::seconds(40));
    ASSERT_TRUE(outcome) << id << ": the row's request did not end";
    EXPECT_EQ(*outcome, std::nullopt) << id << ": " << **outcome;
    EXPECT_EQ(rowValue(id), "granted") << id;
  }
  auto grant = pk::readGrantFile(pk::userApplicationsFolder() + "/" + pk::kGrantFileName);
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->executable, std::filesystem::canonical(orvanesPath()).string());
  EXPECT_TRUE(grant->screenshots);
  EXPECT_TRUE(grant->keys);
  // KWin answers orvanes now, with no restart (it looks at its cache again
  // at most every 1.5 s).
  Json reply;
  EXPECT_TRUE(waitFor([&] { return (reply = orvanes({{"operation", "apps"}}).json)["success"] == true; }))
      << reply.dump();
}

TEST(KdeObserve, AppsAndDisplayFramesComeFromKwin) {
  ASSERT_TRUE(orvanesDeclared());
  App mousepad({"mousepad"});
  App widgets({"gtk4-widget-factory"});
  auto pad = windowOf(mousepad.pid());
  auto factory = windowOf(widgets.pid());
  ASSERT_TRUE(pad);
  ASSERT_TRUE(factory);
  ASSERT_TRUE(activate(*factory));
  Json reply = orvanes({{"operation", "apps"}}).json;
  ASSERT_EQ(reply["success"], true) << reply.dump();
  EXPECT_TRUE(listsWindow(reply, "Mousepad", pad->id, false)) << reply.dump();
  EXPECT_TRUE(listsWindow(reply, "Widget Factory", factory->id, true)) << reply.dump();

  Json display = orvanes({{"operation", "observe"}}).json;
  ASSERT_EQ(display["success"], true) << display.dump().substr(0, 600);
  auto picture = decodeImage(display["result"]);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 1600);
  EXPECT_EQ(picture->height, 900);
  // Not a blank frame: the factory's window shows.
  std::set<std::uint32_t> colours;
  for (int y = 0; y < picture->height; y += 25) {
    for (int x = 0; x < picture->width; x += 25) colours.insert(picture->at(x, y) & 0xf0f0f0);
  }
  EXPECT_GT(colours.size(), 3u);
}

// Whether the process runs orvanes.
bool runsOrvanes(pid_t pid) {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return !error && exe == std::filesystem::canonical(orvanesPath());
}

// The test's own screenshots and pointer: this executable declared as
// orvanes is, by a file of its own.
bool declareThisTest() {
  if (pk::screenshotsAllowed()) return true;
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return false;
  auto text = pk::grantFileText({self.string(), true, true});
  if (!text) return false;
  std::string folder = pk::userApplicationsFolder();
  std::filesystem::create_directories(folder, error);
  {
    std::ofstream(folder + "/velmiro-kde-tests.desktop") << *text;
  }
  MainExecutor executor;
  bool rebuilt = false;
  auto run = [](bool* rebuilt, MainExecutor* executor) -> Task<void> {
    *rebuilt = co_await pk::rebuildDesktopCache();
    executor->quit();
  };
  auto handle = spawn(run(&rebuilt, &executor));
  executor.run();
  return rebuilt && waitFor([] { return pk::screenshotsAllowed(); });
}

TEST(KdeObserve, CoveredAndMinimisedWindowsAreCapturedWhole) {
  ASSERT_TRUE(orvanesDeclared());
  App mousepad({"mousepad"});
  auto back = windowOf(mousepad.pid());
  ASSERT_TRUE(back);
  ASSERT_TRUE(place(*back, 100, 100, 640, 480));
  auto typed = setTextArea("Mousepad", 2, "covered text");
  ASSERT_TRUE(typed);

  App widgets({"gtk4-widget-factory"});
  auto front = windowOf(widgets.pid());
  ASSERT_TRUE(front);
  ASSERT_TRUE(place(*front, 20, 40, static_cast<int>(front->frame.width), static_cast<int>(front->frame.height)));
  ASSERT_TRUE(activate(*front));
  Json covered = orvanes({{"operation", "observe"}, {"app", "Mousepad"}}).json;
  ASSERT_EQ(covered["success"], true) << covered.dump().substr(0, 600);
  auto picture = decodeImage(covered["result"]);
  ASSERT_TRUE(picture);
  // The window's own area at its own size, with its white text area (the
  // factory in front is grey where it covers it).
  auto own = windowOf(mousepad.pid());
  ASSERT_TRUE(own);
  EXPECT_NEAR(static_cast<double>(picture->width) / picture->height, own->content().width / own->content().height,
              0.02);
  EXPECT_GT(whiteShare(*picture), 0.75);
  EXPECT_EQ((*elementAt(covered["result"], typed->area))["value"], "covered text");
  // Nothing was raised for it.
  EXPECT_EQ(activeWindow(), std::optional<std::uint32_t>(front->id));

  // Minimised: KWin's shot of the window is whole, at its own size.
  ASSERT_TRUE(declareThisTest());
  ASSERT_TRUE(minimize(*own));
  ASSERT_TRUE(waitFor([&] {
    auto w = windowOf(mousepad.pid(), std::chrono::milliseconds(0));
    return w && w->minimized;
  }));
  auto shot = pk::shootWindow(own->uuid, std::chrono::steady_clock::now() + std::chrono::seconds(5));
  EXPECT_EQ(shot.width, static_cast<int>(own->content().width));
  EXPECT_EQ(shot.height, static_cast<int>(own->content().height));
  Picture minimised{shot.width, shot.height, {}};
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) minimised.pixels.push_back(shot.rgb(x, y));
  }
  EXPECT_GT(whiteShare(minimised), 0.75);
  // An app whose every window is minimised is a hidden one: observing it
  // shows it again, with its text as it is now.
  Json hidden = orvanes({{"operation", "observe"}, {"app", "Mousepad"}}).json;
  ASSERT_EQ(hidden["success"], true) << hidden.dump().substr(0, 600);
  EXPECT_EQ((*elementAt(hidden["result"], typed->area))["value"], "covered text");
  auto after = windowOf(mousepad.pid(), std::chrono::milliseconds(0));
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->minimized);
}

// Element frames in global points land inside the window's own area: GTK 4
// measures from its frame, GTK 3 and Qt from their surface.
TEST(KdeInput, SetTextAndClickThroughAccessibilityInGtk3Gtk4AndQt) {
  ASSERT_TRUE(orvanesDeclared());
  struct Case {
    std::vector<std::string> argv;
    std::string app;
    std::string field;
    std::size_t least;
  };
  const Case cases[] = {
      {{"gtk3-widget-factory"}, "Widget Factory", "TextField", 20},
      {{"gtk4-widget-factory"}, "Widget Factory", "TextField", 20},
      {{"featherpad"}, "FeatherPad", "TextArea", 2},
  };
  // FeatherPad (Qt) puts its tree on the bus only with the accessibility
  // setting on as it starts, as a person's Allow leaves it.
  AccessibilityAllowed allowed;
  ASSERT_TRUE(allowed.on);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[0]);
    App app(c.argv);
    auto window = windowOf(app.pid());
    ASSERT_TRUE(window);
    ASSERT_TRUE(activate(*window));
    Json observation = observed(c.app, c.least);
    ASSERT_FALSE(observation.is_null());
    auto field = elementIndex(observation, c.field);
    ASSERT_TRUE(field) << observation["elements"].dump().substr(0, 2000);
    platform::Rect area = window->content();
    for (const auto& identity : observation["element_identities"]) {
      const Json& f = identity["frame"];
      if (f["width"].get<double>() <= 0) continue;
      EXPECT_GE(f["x"].get<double>(), area.x - 1) << identity.dump();
      EXPECT_GE(f["y"].get<double>(), area.y - 1) << identity.dump();
      EXPECT_LE(f["x"].get<double>(), area.x + area.width) << identity.dump();
      EXPECT_LE(f["y"].get<double>(), area.y + area.height) << identity.dump();
    }
    Json set = input(observation, {{"operation", "set_text"}, {"element", *field}, {"text", "from orvanes"}});
    ASSERT_EQ(set["success"], true) << set.dump();
    Json after = observeReady(c.app, c.least);
    EXPECT_EQ((*elementAt(after["result"], *field))["value"], "from orvanes");
    if (auto button = elementIndex(observation, "Button")) {
      Json click = input(after["result"], {{"operation", "click"}, {"element", *button}});
      EXPECT_EQ(click["success"], true) << click.dump();
    }
  }
}

// A double click needs pointer events, which would move the person's
// pointer (fake input drives the seat's one pointer): refused before anything
// is sent.
TEST(KdeInput, PointerEventsAreRefusedBeforeAnythingIsSent) {
  ASSERT_TRUE(orvanesDeclared());
  AccessibilityAllowed allowed;
  ASSERT_TRUE(allowed.on);
  App featherpad({"featherpad"});
  ASSERT_TRUE(windowOf(featherpad.pid()));
  Json reply = observeReady("FeatherPad", 2);
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 600);
  auto text = elementIndex(reply["result"], "TextArea");
  ASSERT_TRUE(text);
  auto cursorBefore = windows().cursor;
  Json twice = input(reply["result"], {{"operation", "click"}, {"element", *text}, {"click_count", 2}});
  EXPECT_EQ(twice["success"], false) << twice.dump();
  EXPECT_EQ(twice["error_type"], "native_control_failed") << twice.dump();
  EXPECT_EQ(twice["dispatched"], false) << twice.dump();
  auto cursorAfter = windows().cursor;
  EXPECT_EQ(cursorAfter.x, cursorBefore.x);
  EXPECT_EQ(cursorAfter.y, cursorBefore.y);
}

TEST(KdeKeys, TypingIntoABackgroundAppActivatesItBrieflyAndGivesTheFocusBack) {
  ASSERT_TRUE(orvanesDeclared());
  App mousepad({"mousepad"});
  Desk desk = behindThePerson(mousepad, {60, 80, 640, 480}, std::nullopt);
  ASSERT_TRUE(desk.ready());
  auto before = stacking();
  Json observation = observed("Mousepad", 2);
  ASSERT_FALSE(observation.is_null());
  auto text = elementIndex(observation, "TextArea");
  ASSERT_TRUE(text);

  expectNeedsActivation(input(observation, {{"operation", "type"}, {"text", "nope"}}));

  Json typed = input(observation, {{"operation", "type"}, {"text", "abc XYZ!"}, {"allow_activation", true}});
  ASSERT_EQ(typed["success"], true) << typed.dump();
  EXPECT_EQ(typed["result"]["method"], "brief_activation");
  EXPECT_EQ(activeWindow(), std::optional<std::uint32_t>(desk.personWindow->id));
  EXPECT_EQ(stacking(), before);
  Json after = observeReady("Mousepad", 2);
  EXPECT_EQ((*elementAt(after["result"], *text))["value"], "abc XYZ!");

  Json enter = input(after["result"], {{"operation", "press_key"}, {"keys", {"RETURN"}}, {"allow_activation", true}});
  ASSERT_EQ(enter["success"], true) << enter.dump();
  Json more = input(after["result"], {{"operation", "type"}, {"text", "z"}, {"allow_activation", true}});
  ASSERT_EQ(more["success"], true) << more.dump();
  Json last = observeReady("Mousepad", 2);
  EXPECT_EQ((*elementAt(last["result"], *text))["value"], "abc XYZ!\nz");
  EXPECT_EQ(activeWindow(), std::optional<std::uint32_t>(desk.personWindow->id));
  EXPECT_EQ(stacking(), before);
}

TEST(KdeKeys, KeyCombinationsReachTheGtk4TestApp) {
  ASSERT_TRUE(orvanesDeclared());
  App app({testAppPath(), "--no-password"});
  auto window = windowOf(app.pid());
  ASSERT_TRUE(window);
  App featherpad({"featherpad"});
  auto person = windowOf(featherpad.pid());
  ASSERT_TRUE(person);
  ASSERT_TRUE(activate(*person));
  Json observation = observed("velmiro-test", 100);
  ASSERT_FALSE(observation.is_null());
  Json key = input(observation, {{"operation", "press_key"}, {"keys", {"SHIFT", "F5"}}, {"allow_activation", true}});
  ASSERT_EQ(key["success"], true) << key.dump();
  EXPECT_EQ(key["result"]["method"], "brief_activation");
  EXPECT_TRUE(waitFor([&] { return app.output().find("key shift+F5") != std::string::npos; })) << app.output();
  Json save = input(observation, {{"operation", "press_key"}, {"keys", {"CTRL", "S"}}, {"allow_activation", true}});
  ASSERT_EQ(save["success"], true) << save.dump();
  EXPECT_TRUE(waitFor([&] { return app.output().find("action save") != std::string::npos; })) << app.output();
  EXPECT_EQ(activeWindow(), std::optional<std::uint32_t>(person->id));
}

// The agent's pointer: a layer-shell surface above every window that takes
// no focus, left out of the window list and of this program's display frames.

TEST(KdeCursor, ThePointerIsShownTakesNoFocusLetsClicksThroughAndStaysOutOfWindowListsAndFrames) {
  ASSERT_TRUE(orvanesDeclared());
  ASSERT_TRUE(declareThisTest());
  App below({"mousepad"});
  Desk desk = behindThePerson(below, {100, 100, 640, 480}, Corner{800, 150});
  ASSERT_TRUE(desk.ready());
  // The tip over Mousepad's text area.
  const int x = 400, y = 400;
  CursorRun cursor(orvanesPath());
  cursor.send(R"({"op":"move","x":400,"y":400,"label":"agent"})");
  auto arrowShown = [&] {
    try {
      auto shot =
          pk::shootArea(platform::Rect{x, y, 20, 20}, false, std::chrono::steady_clock::now() + std::chrono::seconds(3));
      return near(shot.rgb(3, 9), kAccent, 40);
    } catch (const std::exception&) {
      return false;
    }
  };
  ASSERT_TRUE(waitFor(arrowShown));
  // KWin lists the panel's surface as a window of its own; it took no focus.
  bool listedByKwin = false;
  for (const auto& w : windows().windows) listedByKwin = listedByKwin || (w.pid && runsOrvanes(*w.pid));
  EXPECT_TRUE(listedByKwin);
  EXPECT_EQ(activeWindow(), std::optional<std::uint32_t>(desk.personWindow->id));

  // The person clicks on the pointer: the click reaches Mousepad below, which
  // takes the focus; the pointer stays above it.
  ASSERT_TRUE(personClick(x + 3, y + 9));
  EXPECT_TRUE(waitFor([&] { return activeWindow() == std::optional<std::uint32_t>(desk.appWindow->id); }));
  EXPECT_TRUE(arrowShown());
  // The person's own pointer, drawn in display frames, moves on.
  ASSERT_TRUE(personMove(1500, 1000));

  // orvanes' own lists leave it out.
  Json apps = orvanes({{"operation", "apps"}}).json;
  ASSERT_EQ(apps["success"], true) << apps.dump();
  for (const auto& app : apps["result"]["apps"]) EXPECT_NE(app["name"], "orvanes") << apps.dump();
  // This program's display frames leave it out, and it shows again after them.
  expectDisplayFrameLeavesOutThePointer(x, y);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(waitFor(arrowShown));
}

}  // namespace
}  // namespace velmiro::computer::kde
