// "observe" in app mode through the real executable against real apps on the
// desktop of scripts/with-desktop.sh.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <gio/gio.h>

#include "base/crypto.h"
#include "base/json.h"
#include "base/testing/temporary_folder.h"
#include "computer/orvanes/app_window.h"
#include "computer/orvanes/testing/desktop_apps.h"
#include "computer/orvanes/testing/input_desktop.h"
#include "computer/orvanes/testing/run_orvanes.h"
#include "platform/accessibility/accessibility_bus.h"
#include "platform/workspace/workspace.h"
#include "platform/x11/testing/x11_test_client.h"

namespace velmiro::computer {
namespace {

using platform::x11::TestClient;
using testing::DesktopApp;
using testing::foundAs;
using testing::processName;
using testing::waitFor;

// Where the test app's desktop entry lives, so that it has a name and an identifier.
// Removed when the test process ends.
std::filesystem::path dataHome() {
  static velmiro::testing::TemporaryFolder folder("orvanes-observe-XXXXXX");
  static const std::filesystem::path home = [] {
    std::filesystem::path path = folder.path();
    std::filesystem::create_directories(path / "applications");
    std::ofstream(path / "applications" / "org.example.VelmiroTestApp.desktop")
        << "[Desktop Entry]\nType=Application\nName=Velmiro Test App\nExec=" << testing::testAppPath()
        << "\nStartupWMClass=velmiro-test-app\n";
    return path;
  }();
  return home;
}

Json observe(const Json& request) {
  testing::RunOptions options;
  options.environment["XDG_DATA_HOME"] = dataHome().string();
  auto run = testing::runOrvanes(request.dump(), options);
  EXPECT_EQ(run.err, "");
  auto parsed = parseJson(run.out);
  if (!parsed) return Json{{"unparsed", run.out}};
  return *parsed;
}

Json observeApp(const std::string& app) { return observe({{"operation", "observe"}, {"app", app}}); }

// Waits until the process owns a window the window manager lists, so that the
// observation finds it rather than launching another copy.
bool windowShown(pid_t pid) {
  auto workspace = platform::workspace::makeX11Workspace();
  return waitFor([&] {
    for (const auto& w : workspace->shareableWindows(true, true)) {
      if (w.ownerPid == pid && w.frame.width >= 80 && w.frame.height >= 60) return true;
    }
    return false;
  });
}

// The observation once the app answers with elements (it registers on the bus
// a moment after its window maps).
Json observeOnceReady(const std::string& app, std::size_t minimumElements = 1) {
  Json response;
  waitFor([&] {
    response = observeApp(app);
    return response.value("success", false) &&
           response["result"]["elements"].size() >= minimumElements;
  });
  return response;
}


// The pixel size in a baseline JPEG's frame header; none when it is not a JPEG.
std::optional<std::pair<int, int>> jpegSize(const std::string& bytes) {
  if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
      static_cast<unsigned char>(bytes[1]) != 0xD8) {
    return std::nullopt;
  }
  std::size_t i = 2;
  while (i + 9 < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) != 0xFF) return std::nullopt;
    auto marker = static_cast<unsigned char>(bytes[i + 1]);
    auto length = (static_cast<unsigned char>(bytes[i + 2]) << 8) | static_cast<unsigned char>(bytes[i + 3]);
    if (marker == 0xC0 || marker == 0xC2) {
      int height = (static_cast<unsigned char>(bytes[i + 5]) << 8) | static_cast<unsigned char>(bytes[i + 6]);
      int width = (static_cast<unsigned char>(bytes[i + 7]) << 8) | static_cast<unsigned char>(bytes[i + 8]);
      return std::pair{width, height};
    }
    i += 2 + static_cast<std::size_t>(length);
  }
  return std::nullopt;
}

const std::set<std::string>& tableRoles() {
  static const std::set<std::string> roles = {
      "AXButton", "AXMenuButton", "AXCheckBox", "AXRadioButton", "AXTextField", "AXTextArea",
      "AXSecureTextField", "AXComboBox", "AXPopUpButton", "AXIncrementor", "AXSlider", "AXLink",
      "AXMenuItem", "AXMenuBarItem", "AXRow", "AXCell", "AXOutlineRow", "AXTab", "AXTabGroup", "AXStaticText"};
  return roles;
}

// The invariants of every successful observation. Elements of menus that are
// not showing may lie outside the window (Qt gives them real places there);
// `allInside` asks that every element lie inside the image.
void expectWellFormed(const Json& response, const std::string& what, bool allInside = true) {
  ASSERT_TRUE(response.value("success", false)) << what << ": " << response.dump().substr(0, 400);
  const Json& r = response["result"];
  // An observation without elements says why in one key more.
  EXPECT_EQ(r.size(), r["elements"].empty() ? 15u : 14u) << what;
  EXPECT_EQ(r.contains("elements_note"), r["elements"].empty()) << what;
  EXPECT_EQ(r["launched"], false) << what;
  EXPECT_EQ(r["raised"], false) << what;
  EXPECT_EQ(r["display_id"], 0);
  EXPECT_EQ(r["image_content_type"], "image/jpeg");
  auto jpeg = base64Decode(r["image_base64"].get<std::string>());
  ASSERT_TRUE(jpeg) << what;
  auto size = jpegSize(*jpeg);
  ASSERT_TRUE(size) << what;
  EXPECT_EQ(size->first, r["width"]) << what;
  EXPECT_EQ(size->second, r["height"]) << what;
  double bw = r["bounds"]["width"];
  double bh = r["bounds"]["height"];
  double scale = std::min(1.0, 1600.0 / std::max(bw, bh));
  EXPECT_NEAR(r["width"].get<double>(), bw * scale, 1.0) << what;
  EXPECT_NEAR(r["height"].get<double>(), bh * scale, 1.0) << what;
  const Json& elements = r["elements"];
  const Json& identities = r["element_identities"];
  ASSERT_EQ(elements.size(), identities.size()) << what;
  double sx = r["width"].get<double>() / bw;
  double sy = r["height"].get<double>() / bh;
  std::size_t inside = 0;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Json& e = elements[i];
    const Json& id = identities[i];
    EXPECT_EQ(e["index"], id["index"]) << what;
    EXPECT_TRUE(tableRoles().count(id["role"].get<std::string>())) << what << ": " << id.dump() << e.dump();
    EXPECT_EQ("AX" + e["role"].get<std::string>(), id["role"]) << what;
    // The element's image frame is its screen frame moved into the window and
    // scaled: it lies over the element in the image.
    const Json& f = id["frame"];
    EXPECT_NEAR(e["frame"][0].get<double>(), (f["x"].get<double>() - r["bounds"]["x"].get<double>()) * sx, 1.0);
    EXPECT_NEAR(e["frame"][1].get<double>(), (f["y"].get<double>() - r["bounds"]["y"].get<double>()) * sy, 1.0);
    bool in = e["frame"][0].get<double>() >= -1 && e["frame"][1].get<double>() >= -1 &&
              e["frame"][0].get<double>() + e["frame"][2].get<double>() <= r["width"].get<double>() + 1 &&
              e["frame"][1].get<double>() + e["frame"][3].get<double>() <= r["height"].get<double>() + 1;
    if (allInside) {
      EXPECT_TRUE(in) << what << ": " << e.dump() << id.dump() << r["bounds"].dump();
    }
    inside += in ? 1 : 0;
  }
  EXPECT_GE(inside, elements.empty() ? 0u : 1u) << what;
}

class ObserveAppDesktop : public testing::DesktopTest {
 protected:
  // Starts the in-tree test app, named by its desktop entry, and waits until
  // its window shows and an observation by its identifier lists all its
  // elements; `window` is the window observed.
  void startTestApp() {
    app.emplace(std::vector<std::string>{testing::testAppPath()},
                std::map<std::string, std::string>{{"XDG_DATA_HOME", dataHome().string()}});
    ASSERT_TRUE(windowShown(app->pid()));
    Json ready = observeOnceReady("org.example.VelmiroTestApp", 127);
    ASSERT_TRUE(ready.value("success", false));
    window = ready["result"]["window_id"];
  }

  std::optional<DesktopApp> app;
  std::uint32_t window = 0;
};

TEST_F(ObserveAppDesktop, ObservesTheTestAppAndRealApps) {
  struct Case {
    std::vector<std::string> command;
    std::string app;
    // What its window shows once the app answers (Mousepad: the tab group
    // and the text).
    std::size_t minimumElements;
    std::map<std::string, std::string> environment = {};
  };
  const Case cases[] = {
      {{testing::testAppPath()}, "org.example.VelmiroTestApp", 127},
      // GTK 4 draws the factory's running animations with software GL on
      // this desktop: some three processors' worth while idle, with its
      // accessibility answers waiting between frames, so that one observation
      // of it on a loaded machine outlasted the request's time. Drawn with
      // cairo it idles, and answers as any app does.
      {{"gtk4-widget-factory"}, "org.gtk.WidgetFactory4", 20, {{"GSK_RENDERER", "cairo"}}},
      {{"gtk3-widget-factory"}, "gtk3-widget-factory", 20},
      {{"mousepad", "--disable-server"}, "org.xfce.mousepad", 2},
      {{"featherpad", "--standalone"}, "FeatherPad", 5},
  };
  for (const auto& c : cases) {
    auto environment = c.environment;
    environment["XDG_DATA_HOME"] = dataHome().string();
    DesktopApp running(c.command, environment);
    ASSERT_TRUE(windowShown(running.pid())) << c.app;
    // (The test app, which has no desktop entry where the desktop looks, is
    // found through the entry the observation would launch it from.)
    if (c.app != "org.example.VelmiroTestApp") {
      auto found = foundAs(running.pid(), c.app);
      ASSERT_EQ(found, running.pid()) << c.app << " finds " << processName(found);
    }
    Json response = observeOnceReady(c.app, c.minimumElements);
    expectWellFormed(response, c.app, c.app == "org.example.VelmiroTestApp");
    if (response.value("success", false)) {
      EXPECT_EQ(response["result"]["app"]["pid"], running.pid()) << c.app;
    }
  }
}

TEST_F(ObserveAppDesktop, AnAppOffTheAccessibilityBusGivesAnImageAndNoElements) {
  DesktopApp xterm({"xterm", "-geometry", "80x24"});
  ASSERT_TRUE(windowShown(xterm.pid()));
  Json response;
  waitFor([&] {
    response = observeApp("xterm");
    return response.value("success", false);
  });
  expectWellFormed(response, "xterm");
  EXPECT_TRUE(response["result"]["elements"].empty());
  EXPECT_EQ(response["result"]["app"]["pid"], xterm.pid());
}

TEST_F(ObserveAppDesktop, NamesThatFindNothingLaunchNothing) {
  auto client = TestClient::connect();
  auto before = client->stackingFrontToBack();
  for (std::string name : {std::string("zz-no-such-app"), std::string("../../usr/bin/xterm"),
                           std::string("/usr/share/applications/debian-xterm.desktop"),
                           std::string("debian-xterm\0", 13)}) {
    Json response = observeApp(name);
    EXPECT_EQ(response["error_type"], "app_not_found") << name;
    EXPECT_EQ(response["error"],
              "No running or installed app has that name or bundle id. Use operation apps to list running apps.");
  }
  Json empty = observeApp("");
  EXPECT_EQ(empty["error_type"], "invalid_arguments");
  EXPECT_EQ(empty["error"], "Name the app to observe.");
  // No window came up that was not there before (earlier tests' windows may go).
  for (auto w : client->stackingFrontToBack()) {
    EXPECT_NE(std::find(before.begin(), before.end(), w), before.end()) << w;
  }
}

TEST_F(ObserveAppDesktop, LaunchesAnAppStartedOverDBusAndGivesTheFocusBack) {
  auto client = TestClient::connect();
  auto mine = client->create({"Person's window", 300, 200, "velmiro-person", "VelmiroPerson", getpid()});
  ASSERT_TRUE(client->waitManaged({mine}));
  client->activate(mine);
  ASSERT_TRUE(client->waitActive(mine));
  Json response = observeApp("org.gnome.TextEditor");
  ASSERT_TRUE(response.value("success", false)) << response.dump().substr(0, 400);
  pid_t editor = response["result"]["app"]["pid"];
  EXPECT_EQ(response["result"]["launched"], true);
  EXPECT_EQ(response["result"]["app"]["bundle_id"], "org.gnome.TextEditor");
  EXPECT_TRUE(client->waitActive(mine));
  if (editor > 0) kill(editor, SIGKILL);
  client->destroy(mine);
}

TEST_F(ObserveAppDesktop, UnhidesAMinimisedAppAndGivesTheFocusBack) {
  ASSERT_NO_FATAL_FAILURE(startTestApp());
  auto client = TestClient::connect();
  auto mine = client->create({"Person's window", 300, 200, "velmiro-person", "VelmiroPerson", getpid()});
  ASSERT_TRUE(client->waitManaged({mine}));
  client->iconify(window);
  ASSERT_TRUE(client->waitHidden(window));
  client->activate(mine);
  ASSERT_TRUE(client->waitActive(mine));
  Json response = observeApp("org.example.VelmiroTestApp");
  expectWellFormed(response, "unhidden");
  EXPECT_EQ(response["result"]["elements"].size(), 127u);
  EXPECT_TRUE(client->waitActive(mine));
  client->destroy(mine);
}

TEST_F(ObserveAppDesktop, AWindowOnAnotherDesktopCannotBeCaptured) {
  ASSERT_NO_FATAL_FAILURE(startTestApp());
  std::string move = "wmctrl -i -r " + std::to_string(window) + " -t 1";
  ASSERT_EQ(std::system(move.c_str()), 0);
  Json response;
  waitFor([&] {
    response = observeApp("org.example.VelmiroTestApp");
    return response.value("error_type", "") == "window_unavailable";
  });
  EXPECT_EQ(response["error"],
            "The window could not be captured (it may be minimized or on another desktop). Use operation "
            "menu, or ask the person to show it.");
  std::system(("wmctrl -i -r " + std::to_string(window) + " -t 0").c_str());
}

TEST_F(ObserveAppDesktop, AStoppedAppCostsOneTimeOutAndStillAnswers) {
  ASSERT_NO_FATAL_FAILURE(startTestApp());
  ASSERT_EQ(kill(app->pid(), SIGSTOP), 0);
  auto started = std::chrono::steady_clock::now();
  Json response = observeApp("org.example.VelmiroTestApp");
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  kill(app->pid(), SIGCONT);
  ASSERT_TRUE(response.value("success", false)) << response.dump().substr(0, 400);
  EXPECT_TRUE(response["result"]["elements"].empty());
  // One 1 s time-out, the empty probe's pause and the capture; not 261 time-outs.
  EXPECT_LT(took, 4.0);
}

// The accessibility calls one observation of the test app makes with this
// many buttons (the fewest of three, once it answers with its 150 elements:
// an app registers objects with its list as they are first asked for).
std::uint64_t callsOfObservation(int buttons) {
  DesktopApp running({testing::testAppPath(), "--buttons=" + std::to_string(buttons)},
                     {{"XDG_DATA_HOME", dataHome().string()}});
  EXPECT_TRUE(windowShown(running.pid()));
  Json ready = observeOnceReady("org.example.VelmiroTestApp", 150);
  EXPECT_EQ(ready["result"]["elements"].size(), 150u) << buttons;
  auto file = std::filesystem::temp_directory_path() / ("orvanes-calls-" + std::to_string(getpid()));
  std::uint64_t fewest = UINT64_MAX;
  for (int run = 0; run < 3; ++run) {
    std::filesystem::remove(file);
    testing::RunOptions options;
    options.environment["XDG_DATA_HOME"] = dataHome().string();
    options.environment["VELMIRO_AX_CALLS_FILE"] = file.string();
    auto seen = parseJson(testing::runOrvanes(R"({"operation":"observe","app":"org.example.VelmiroTestApp"})",
                                              options).out);
    EXPECT_TRUE(seen && (*seen)["success"] == true && (*seen)["result"]["elements"].size() == 150u) << buttons;
    std::ifstream counted(file);
    std::uint64_t calls = 0;
    EXPECT_TRUE(counted >> calls) << "no count written";
    fewest = std::min(fewest, calls);
  }
  std::filesystem::remove(file);
  return fewest;
}

// The list holds at most 150 elements: ten times the buttons beyond them
// cost no more calls (reads ahead once ran over 6000 nodes, and every read
// was a call of its own).
TEST_F(ObserveAppDesktop, ItsCallsGrowWithTheElementsReturnedNotWithTheWindow) {
  std::uint64_t few = callsOfObservation(144);
  std::uint64_t many = callsOfObservation(1440);
  EXPECT_GT(few, 0u);
  EXPECT_LE(many, few + few / 5) << few << " calls with 144 buttons, " << many << " with 1440";
  // Some calls per element remain (extents, texts), but not one per attribute.
  EXPECT_LE(few, 3u * 150u);
  // Each element's extents, and few others: the buttons' own labels, which
  // the list does not number, cost none (reads ahead once spent half their
  // places on them, and the walk then read 74 buttons one call at a time).
  EXPECT_LE(few, 150u + 60u);
}

// How many objects the app of this process lists in its AT-SPI cache
// (GetItems): a GTK 4 app lists each object once a client was handed it, and
// answers every later GetItems with all of them. Asked on a connection of
// the test's own; none when the app cannot be found or does not answer.
std::optional<std::size_t> listedObjects(pid_t pid) {
  auto address = platform::accessibility::accessibilityBusAddress();
  if (!address) return std::nullopt;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!bus) return std::nullopt;
  auto call = [&](const char* name, const char* path, const char* interface, const char* method,
                  GVariant* parameters, const char* type) {
    return g_dbus_connection_call_sync(bus, name, path, interface, method, parameters, G_VARIANT_TYPE(type),
                                       G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  };
  std::optional<std::size_t> count;
  if (GVariant* apps = call("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Accessible",
                            "GetChildren", nullptr, "(a(so))")) {
    GVariantIter* iter = nullptr;
    const char* name = nullptr;
    const char* path = nullptr;
    g_variant_get(apps, "(a(so))", &iter);
    while (!count && g_variant_iter_next(iter, "(&s&o)", &name, &path)) {
      GVariant* owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixProcessID", g_variant_new("(s)", name), "(u)");
      if (!owner) continue;
      guint32 ownerPid = 0;
      g_variant_get(owner, "(u)", &ownerPid);
      g_variant_unref(owner);
      if (static_cast<pid_t>(ownerPid) != pid) continue;
      if (GVariant* items = call(name, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", "GetItems", nullptr,
                                 "(a((so)(so)(so)iiassusau))")) {
        GVariant* list = g_variant_get_child_value(items, 0);
        count = g_variant_n_children(list);
        g_variant_unref(list);
        g_variant_unref(items);
      }
    }
    g_variant_iter_free(iter);
    g_variant_unref(apps);
  }
  g_object_unref(bus);
  return count;
}

// What an observation of the test app with this many buttons leaves the app
// listing: the app is observed until it answers with its 150 elements, then
// twice more.
std::optional<std::size_t> listedAfterObserving(int buttons) {
  DesktopApp running({testing::testAppPath(), "--buttons=" + std::to_string(buttons)},
                     {{"XDG_DATA_HOME", dataHome().string()}});
  EXPECT_TRUE(windowShown(running.pid()));
  EXPECT_EQ(observeOnceReady("org.example.VelmiroTestApp", 150)["result"]["elements"].size(), 150u) << buttons;
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(observeApp("org.example.VelmiroTestApp")["result"]["elements"].size(), 150u) << buttons;
  }
  return listedObjects(running.pid());
}

// A walk that stops at 150 elements hands the app no more of a long list
// than it reads: the app's own list, which every observation reads whole,
// stays as long with 1,500 buttons as with 150 (a whole list of children once
// left the app listing all 1,500, and each observation's read of it took
// ten times as long).
TEST_F(ObserveAppDesktop, LeavesTheAppListingOnlyWhatItRead) {
  auto few = listedAfterObserving(150);
  auto many = listedAfterObserving(1500);
  ASSERT_TRUE(few && many);
  EXPECT_GT(*few, 150u);
  EXPECT_LE(*many, *few + *few / 10) << *few << " objects listed with 150 buttons, " << *many << " with 1500";
}

// Past the first children of a long list the walk reads each child as it
// reaches it: 200 separators ahead of 100 buttons in one parent, and every
// button is listed, in order, where the window shows it.
TEST_F(ObserveAppDesktop, ReadsALongListPastItsFirstChildren) {
  DesktopApp running({testing::testAppPath(), "--separators=200", "--buttons=100"},
                     {{"XDG_DATA_HOME", dataHome().string()}});
  ASSERT_TRUE(windowShown(running.pid()));
  for (int run = 0; run < 2; ++run) {
    Json response = observeOnceReady("org.example.VelmiroTestApp", 100);
    ASSERT_TRUE(response.value("success", false)) << response.dump().substr(0, 400);
    std::vector<std::string> buttons;
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < response["result"]["elements"].size(); ++i) {
      const Json& element = response["result"]["elements"][i];
      std::string label = element.value("label", "");
      if (element.value("role", "") != "Button" || !label.starts_with("Button ")) continue;
      if (!first) first = i;
      EXPECT_EQ(i, *first + buttons.size()) << label << " is not next to the buttons before it";
      buttons.push_back(label);
    }
    ASSERT_EQ(buttons.size(), 100u) << "run " << run;
    for (std::size_t i = 0; i < buttons.size(); ++i) EXPECT_EQ(buttons[i], "Button " + std::to_string(i + 1));
  }
}

}  // namespace
}  // namespace velmiro::computer
