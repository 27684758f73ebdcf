// orvanes on a real headless GNOME Shell (scripts/with-gnome-desktop.sh):
// the session picks the GNOME backend; the companion extension answers only
// programs of its folders; "Screen Recording" is the portal's screen cast,
// granted once in its dialog; apps, display frames, window frames of covered
// windows, accessibility input into GTK 4 and Mousepad, keys through brief
// activation, the pointer panel, KWrite's and Firefox's tasks; and, with the
// companion turned off, the apps GNOME lists freely and the refusal of the
// rest. The suites run in this order (one file): the first runs before the
// permission is granted, the last turns the companion off and on again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/executor.h"
#include "computer/gnome/testing/gnome_desktop.h"
#include "computer/orvanes/testing/web/web_pages.h"
#include "computer/wayland/testing/browser_form.h"
#include "platform/session/desktop_permissions.h"
#include "platform/session/display_server.h"
#include "platform/gnome/gnome_companion.h"
#include "platform/gnome/gnome_portal.h"

namespace velmiro::computer::gnome {
namespace {

namespace wl = platform::wayland::gnome;

std::optional<std::string> rowValue(const std::string& id) {
  auto permissions = platform::session::makeDesktopPermissions();
  return permissions ? permissions->value(id) : std::nullopt;
}

TEST(GnomeBeforeConsent, TheSessionIsGnomesAndTheCompanionAnswersOnlyItsFolders) {
  auto environment = platform::session::SessionEnvironment::fromProcess();
  EXPECT_TRUE(environment.gnomeShellAnswers);
  EXPECT_EQ(platform::session::chooseDisplayServer(environment), platform::session::DisplayServer::gnome);

  // This test's own folder is one the extension was installed for.
  EXPECT_EQ(wl::companionState(), wl::CompanionState::answers);
  // Any other program (gdbus, in /usr/bin) is refused before anything is read.
  for (const char* method : {"ListWindows", "Pointer", "HideOverlay"}) {
    auto [output, status] = run(std::string("gdbus call --session -d org.velmiro.Companion -o /org/velmiro/Companion "
                                            "-m org.velmiro.Companion.") +
                                method);
    EXPECT_NE(status, 0) << method;
    EXPECT_NE(output.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos) << method << ": " << output;
  }
  auto [focus, status] = run("gdbus call --session -d org.velmiro.Companion -o /org/velmiro/Companion "
                             "-m org.velmiro.Companion.Focus 1");
  EXPECT_NE(focus.find("AccessDenied"), std::string::npos) << focus;

  // The list is read at every call: a folder taken off counts at once, and so
  // does one put back.
  std::string list = std::string(std::getenv("HOME")) + "/.local/share/gnome-shell/extensions/" +
                     wl::kCompanionUuid + "/allowed-folders";
  std::string was;
  {
    std::ifstream in(list);
    was.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_FALSE(was.empty());
  {
    std::ofstream(list) << "/nowhere\n";
  }
  EXPECT_EQ(wl::companionState(), wl::CompanionState::refuses);
  {
    std::ofstream(list) << was;
  }
  EXPECT_EQ(wl::companionState(), wl::CompanionState::answers);
}

// Run as a probe by the test below: what the companion says to this process.
TEST(GnomeCompanionProbe, SaysWhatTheCompanionAnswers) {
  if (!std::getenv("VELMIRO_COMPANION_PROBE")) GTEST_SKIP() << "run by CallersOfTheCompanion";
  std::printf("companion %s\n", wl::companionState() == wl::CompanionState::answers ? "answers" : "refuses");
}

// The allowed program run with a library preloaded into it is refused; and
// the overlay is only the pointer panel: a picture of another size, one that
// would pass for a window or the whole screen, is not shown.
TEST(GnomeBeforeConsent, CallersOfTheCompanion) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string probe = "VELMIRO_COMPANION_PROBE=1 " + self + " --gtest_filter=GnomeCompanionProbe.*";
  auto [plain, plainStatus] = run("env " + probe);
  EXPECT_NE(plain.find("companion answers"), std::string::npos) << plain;
  auto [preloaded, status] = run("env LD_PRELOAD=libm.so.6 " + probe);
  EXPECT_NE(preloaded.find("companion refuses"), std::string::npos) << preloaded;

  std::vector<std::uint8_t> screen(1920u * 1080u * 4u, 0x80);
  EXPECT_FALSE(wl::companionShowOverlay(0, 0, 1920, 1080, screen));
  std::vector<std::uint8_t> wide(281u * 76u * 4u, 0x80);
  EXPECT_FALSE(wl::companionShowOverlay(0, 0, 281, 76, wide));
  std::vector<std::uint8_t> panel(280u * 76u * 4u, 0x80);
  EXPECT_TRUE(wl::companionShowOverlay(10, 10, 280, 76, panel));
  EXPECT_TRUE(wl::companionHideOverlay());
}

TEST(GnomeBeforeConsent, WithoutTheScreenCastTokenObservationIsTheScreenRecordingRefusal) {
  ASSERT_FALSE(wl::readScreenCastToken());
  EXPECT_EQ(rowValue("screen_recording"), "unknown");
  for (const Json& request : {Json{{"operation", "apps"}}, Json{{"operation", "observe"}}}) {
    Json reply = orvanes(request).json;
    EXPECT_EQ(reply["success"], false) << reply.dump();
    EXPECT_EQ(reply["error_type"], "screen_recording_denied") << reply.dump();
  }
}

TEST(GnomeConsent, TheScreenShareDialogAnsweredOnceStoresAPrivateToken) {
  // The onboarding's permission row starts the portal's dialog; here the
  // test's hand answers it.
  std::thread answer([] { EXPECT_TRUE(answerScreenShareDialog(std::chrono::seconds(20))); });
  auto outcome = requestRow("screen_recording", std::chrono::seconds(25));
  answer.join();
  ASSERT_TRUE(outcome) << "the row's request did not end";
  EXPECT_EQ(*outcome, std::nullopt) << **outcome;
  EXPECT_EQ(rowValue("screen_recording"), "granted");
  // A cast with the stored token starts without a dialog.
  wl::PortalCast cast;
  ASSERT_EQ(cast.start(false, false, std::chrono::seconds(10)), wl::PortalCast::Result::started);
  EXPECT_NE(cast.node(), 0u);
  auto token = wl::readScreenCastToken();
  ASSERT_TRUE(token);
  struct stat st {};
  ASSERT_EQ(stat(wl::screenCastTokenPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string folder = wl::screenCastTokenPath().substr(0, wl::screenCastTokenPath().rfind('/'));
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(GnomeObserve, DisplayFramesComeFromTheCastWithoutADialog) {
  ASSERT_TRUE(wl::readScreenCastToken());
  App widgets({"gtk4-widget-factory"});
  ASSERT_TRUE(windowOf(widgets.pid()));
  for (int i = 0; i < 2; ++i) {
    auto started = std::chrono::steady_clock::now();
    Json reply = orvanes({{"operation", "observe"}}).json;
    ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 600);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    auto picture = decodeImage(reply["result"]);
    ASSERT_TRUE(picture);
    // 1920x1080 reduced to at most 1600 on its longer side.
    EXPECT_EQ(picture->width, 1600);
    EXPECT_EQ(picture->height, 900);
  }
}

TEST(GnomeObserve, ThePortalsScreenShareDialogIsNeitherObservedNorDriven) {
  // A program asks for a cast of its own: without a stored token of its
  // (the one here is set aside while the cast is asked), the portal shows the
  // person its "Screen Share" dialog.
  std::string tokenPath = wl::screenCastTokenPath();
  ASSERT_TRUE(wl::readScreenCastToken());
  ASSERT_EQ(std::rename(tokenPath.c_str(), (tokenPath + ".aside").c_str()), 0);
  std::optional<wl::PortalCast::Result> asked;
  std::thread client([&] {
    wl::PortalCast cast;
    asked = cast.start(false, true, std::chrono::seconds(40));
  });
  struct Restore {
    std::string path;
    std::thread& client;
    ~Restore() {
      if (client.joinable()) client.join();
      std::rename((path + ".aside").c_str(), path.c_str());
    }
  } restore{tokenPath, client};

  // The dialog's window, as the shell shows it; then the token is put back
  // (the client has asked without it) for orvanes to read.
  std::optional<pid_t> portal;
  ASSERT_TRUE(waitFor([&] { return (portal = ownerOf("org.freedesktop.impl.portal.desktop.gnome")).has_value(); },
                      std::chrono::seconds(20)));
  auto dialog = windowOf(*portal, std::chrono::seconds(20));
  EXPECT_TRUE(dialog) << "no dialog";
  ASSERT_EQ(std::rename((tokenPath + ".aside").c_str(), tokenPath.c_str()), 0);
  // orvanes lists it as any app.
  Json listed;
  Json apps = orvanes({{"operation", "apps"}}).json;
  for (const auto& app : apps["result"]["apps"]) {
    for (const auto& w : app["windows"]) {
      if (dialog && w["window_id"] == dialog->id) listed = app;
    }
  }
  EXPECT_FALSE(listed.is_null()) << apps.dump().substr(0, 800);
  if (!listed.is_null()) {
    const std::string kRefusal =
        "That window is one of the desktop's consent or security dialogs (a sharing or permission prompt, a "
        "password prompt or the screen lock), and an agent never observes or acts in it: only the person "
        "answers what it asks. Nothing was sent.";
    std::uint32_t window = dialog ? dialog->id : 0;
    // By its listed name and by its window: an echo made up for its pid and
    // window is refused before anything is read from it or sent to it.
    // (The echo of another app's observation, with the dialog's pid and window.)
    App widgets({"gtk4-widget-factory"});
    ASSERT_TRUE(windowOf(widgets.pid()));
    Json other = observeReady("Widget Factory", 2);
    ASSERT_EQ(other["success"], true) << other.dump().substr(0, 400);
    Json echo = expectedOf(other["result"]);
    echo["pid"] = *portal;
    echo["window_id"] = window;
    for (const Json& request :
         {Json{{"operation", "observe"}, {"app", listed["name"]}},
          Json{{"operation", "observe"}, {"app", listed["name"]}, {"window_id", window}},
          Json{{"operation", "click"}, {"element", 0}, {"expected", echo}},
          Json{{"operation", "press_key"}, {"keys", {"RETURN"}}, {"expected", echo}},
          Json{{"operation", "type"}, {"text", " "}, {"expected", echo}}}) {
      Json reply = orvanes(request).json;
      EXPECT_EQ(reply["success"], false) << request.dump();
      EXPECT_EQ(reply["error_type"], "window_unavailable") << reply.dump().substr(0, 400);
      EXPECT_EQ(reply["error"], kRefusal) << reply.dump().substr(0, 400);
      EXPECT_EQ(reply["dispatched"], false);
    }
  }
  // The dialog still waits for the person, who answers it.
  std::thread person([] { EXPECT_TRUE(answerScreenShareDialog(std::chrono::seconds(20))); });
  person.join();
  client.join();
  EXPECT_EQ(asked, wl::PortalCast::Result::started);
}

TEST(GnomeObserve, AppsAndWindowsComeFromTheCompanion) {
  App mousepad({"mousepad"});
  App widgets({"gtk4-widget-factory"});
  ASSERT_TRUE(windowOf(mousepad.pid()));
  ASSERT_TRUE(windowOf(widgets.pid()));
  Json reply = orvanes({{"operation", "apps"}}).json;
  ASSERT_EQ(reply["success"], true) << reply.dump();
  // Each app with its window, by the compositor's window id; the focused
  // window's app is the frontmost.
  auto focused = focusedWindow();
  std::uint32_t pad = windowOf(mousepad.pid())->id;
  std::uint32_t factory = windowOf(widgets.pid())->id;
  bool sawMousepad = listsWindow(reply, "Mousepad", pad, focused == pad);
  bool sawWidgets = listsWindow(reply, "Widget Factory", factory, focused == factory);
  EXPECT_TRUE(sawMousepad) << reply.dump();
  EXPECT_TRUE(sawWidgets) << reply.dump();
}

TEST(GnomeObserve, ACoveredWindowIsCapturedWhole) {
  App mousepad({"mousepad"});
  auto back = windowOf(mousepad.pid());
  ASSERT_TRUE(back);
  ASSERT_TRUE(place(back->id, 100, 100, 640, 480));
  auto typed = setTextArea("Mousepad", 2, "covered text");
  ASSERT_TRUE(typed);

  App widgets({"gtk4-widget-factory"});
  auto front = windowOf(widgets.pid());
  ASSERT_TRUE(front);
  // Its smallest size is larger than Mousepad's window: it covers it whole.
  ASSERT_TRUE(place(front->id, 20, 40, static_cast<int>(front->frame.width), static_cast<int>(front->frame.height)));
  ASSERT_TRUE(activate(front->id));
  // Mousepad is under the widget factory whole.
  Json covered = orvanes({{"operation", "observe"}, {"app", "Mousepad"}}).json;
  ASSERT_EQ(covered["success"], true) << covered.dump().substr(0, 600);
  auto picture = decodeImage(covered["result"]);
  ASSERT_TRUE(picture);
  // The window's own frame, at its own size, with its own white text area
  // (the widget factory in front is grey where it covers it).
  EXPECT_NEAR(static_cast<double>(picture->width) / picture->height, 640.0 / 480.0, 0.02);
  EXPECT_GT(whiteShare(*picture), 0.75);
  EXPECT_EQ((*elementAt(covered["result"], typed->area))["value"], "covered text");
  // Nothing was raised for it.
  EXPECT_EQ(focusedWindow(), std::optional<std::uint32_t>(front->id));
}

TEST(GnomeInput, ClickAndSetTextThroughAccessibility) {
  App widgets({"gtk4-widget-factory"});
  auto window = windowOf(widgets.pid());
  ASSERT_TRUE(window);
  Json observation = observed("Widget Factory", 20);
  ASSERT_FALSE(observation.is_null());
  // Element frames are global points inside the window's frame.
  auto entry = elementIndex(observation, "TextField");
  ASSERT_TRUE(entry) << observation["elements"].dump().substr(0, 2000);
  const Json* field = elementAt(observation, *entry);
  ASSERT_TRUE(field);
  Json set = input(observation, {{"operation", "set_text"}, {"element", *entry}, {"text", "from orvanes"}});
  ASSERT_EQ(set["success"], true) << set.dump();
  Json after = observeReady("Widget Factory", 20);
  EXPECT_EQ((*elementAt(after["result"], *entry))["value"], "from orvanes");

  auto toggle = elementIndex(observation, "Button");
  ASSERT_TRUE(toggle);
  Json click = input(observation, {{"operation", "click"}, {"element", *toggle}});
  EXPECT_EQ(click["success"], true) << click.dump();
}

TEST(GnomeKeys, TypingIntoABackgroundAppActivatesItBrieflyAndGivesTheFocusBack) {
  App mousepad({"mousepad"});
  Desk desk = behindThePerson(mousepad, {60, 80, 640, 480}, Corner{200, 150});
  ASSERT_TRUE(desk.ready());
  Json observation = observed("Mousepad", 2);
  ASSERT_FALSE(observation.is_null());
  auto text = elementIndex(observation, "TextArea");
  ASSERT_TRUE(text);

  expectNeedsActivation(input(observation, {{"operation", "type"}, {"text", "nope"}}));

  // The companion's focus moves the keyboard focus and raises nothing.
  auto stacking = [] {
    std::vector<std::uint32_t> order;
    for (const auto& w : windows().windows) order.push_back(w.id);
    return order;
  };
  auto before = stacking();
  ASSERT_TRUE(wl::companionFocus(desk.appWindow->id));
  EXPECT_EQ(focusedWindow(), std::optional<std::uint32_t>(desk.appWindow->id));
  EXPECT_EQ(stacking(), before);
  ASSERT_TRUE(activate(desk.personWindow->id));

  Json typed = input(observation, {{"operation", "type"}, {"text", "abc xyz!"}, {"allow_activation", true}});
  ASSERT_EQ(typed["success"], true) << typed.dump();
  EXPECT_EQ(typed["result"]["method"], "brief_activation");
  EXPECT_EQ(focusedWindow(), std::optional<std::uint32_t>(desk.personWindow->id));
  // The keys were delivered; the app shows them once it has handled them.
  auto reads = [&](Json& observed, const std::string& value) {
    return waitFor([&] {
      observed = observeReady("Mousepad", 2);
      const Json* area = elementAt(observed["result"], *text);
      return area && (*area)["value"] == value;
    });
  };
  Json after;
  EXPECT_TRUE(reads(after, "abc xyz!")) << after.dump().substr(0, 600);

  Json enter = input(after["result"], {{"operation", "press_key"}, {"keys", {"RETURN"}}, {"allow_activation", true}});
  ASSERT_EQ(enter["success"], true) << enter.dump();
  Json more = input(after["result"], {{"operation", "type"}, {"text", "Z"}, {"allow_activation", true}});
  ASSERT_EQ(more["success"], true) << more.dump();
  Json last;
  EXPECT_TRUE(reads(last, "abc xyz!\nZ")) << last.dump().substr(0, 600);
  EXPECT_EQ(focusedWindow(), std::optional<std::uint32_t>(desk.personWindow->id));
}

// Mutter types a keysym only where the person's layout has a key for it, and
// drops the others: a text with such characters is refused before any key is
// sent (or, on a layout that has them all, typed whole).
TEST(GnomeKeys, ATextTheLayoutCannotTypeIsRefusedBeforeAnyKey) {
  if (!std::filesystem::exists("/usr/bin/gedit")) GTEST_SKIP() << "gedit is not installed";
  App gedit({"gedit", "--standalone"});
  Desk desk = behindThePerson(gedit, {60, 80, 640, 480}, std::nullopt);
  ASSERT_TRUE(desk.ready());
  Json observation = observed("gedit", 2);
  ASSERT_FALSE(observation.is_null());
  auto text = elementIndex(observation, "TextArea");
  ASSERT_TRUE(text) << observation["elements"].dump().substr(0, 2000);

  const std::string mixed = "Gr\u00fc\u00dfe \u2713 ok \u2014 \u65e5\u672c";
  Json typed = input(observation, {{"operation", "type"}, {"text", mixed}, {"allow_activation", true}});
  Json after = observeReady("gedit", 2);
  auto value = (*elementAt(after["result"], *text)).value("value", std::string());
  if (typed["success"] == true) {
    EXPECT_EQ(value, mixed) << typed.dump();
  } else {
    EXPECT_EQ(typed["error_type"], "invalid_arguments") << typed.dump();
    EXPECT_EQ(value, "") << typed.dump();
  }
  EXPECT_EQ(focusedWindow(), std::optional<std::uint32_t>(desk.personWindow->id));
  // What the layout has goes in.
  Json plain = input(after["result"], {{"operation", "type"}, {"text", "Gruesse ok"}, {"allow_activation", true}});
  ASSERT_EQ(plain["success"], true) << plain.dump();
  Json last = observeReady("gedit", 2);
  EXPECT_EQ((*elementAt(last["result"], *text)).value("value", std::string()),
            typed["success"] == true ? mixed + "Gruesse ok" : "Gruesse ok");
  EXPECT_EQ(focusedWindow(), std::optional<std::uint32_t>(desk.personWindow->id));
}

// The agent's pointer: drawn by the companion above every window, taking no
// focus and letting clicks through, and left out of this program's own
// display frames.

// Another app takes the focus while a long text is typed (a thief that moves
// it to the person's window once 20 characters arrived): mutter hands keys on
// at its next stage update, and each key waits for the ones before it to be
// handed on before the focus is checked; no key strays into the person's
// window, and the answer is a failure that says how many went in.
TEST(GnomeKeys, AFocusThiefMidTextGetsAtMostTheKeyInFlightAndTheAnswerSaysHowManyWereSent) {
  App mousepad({"mousepad"});
  // The person's window: the test app, whose entry reports every key it gets.
  Desk desk = behindThePerson(mousepad, {60, 80, 640, 480}, Corner{800, 150}, {testAppPath(), "--no-password"});
  ASSERT_TRUE(desk.ready());
  Json reply = observeReady("Mousepad", 2);
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 600);
  auto area = elementIndex(reply["result"], "TextArea");
  ASSERT_TRUE(area);
  std::string text;
  for (int i = 0; i < 40; ++i) text += "abcdefghijklmnopqrstuvwxy";  // 1,000 characters
  std::atomic<bool> stole{false};
  std::thread thief([&] {
    if (textLengthOnceAtLeast(mousepad.pid(), 20, std::chrono::seconds(30))) stole = activate(desk.personWindow->id);
  });
  Json typed = input(reply["result"], {{"operation", "type"}, {"text", text}, {"allow_activation", true}});
  thief.join();
  ASSERT_TRUE(stole) << typed.dump();
  auto sent = charactersSentBeforeTheFocusLeft(typed);
  ASSERT_TRUE(sent);
  std::size_t said = *sent;
  EXPECT_GE(said, 20u);
  EXPECT_LT(said, 1000u);
  // Mutter hands a key to the window focused when it delivers it: the focus
  // is read before each key (after the keys before it were delivered), so a
  // thief that takes it between that read and the key's delivery gets that
  // one key (the last one counted) and none after it. What went in is the
  // rest of what the answer says.
  const std::string out = desk.person->output();
  std::string strayed;
  if (auto at = out.rfind("entry "); at != std::string::npos) {
    auto end = out.find('\n', at);
    strayed = out.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
  }
  ASSERT_LE(strayed.size(), 1u) << out;
  if (!strayed.empty()) {
    EXPECT_EQ(strayed, text.substr(said - 1, 1)) << out;
  }
  const std::size_t arrived = said - strayed.size();
  Json after;
  EXPECT_TRUE(waitFor([&] {
    after = observeReady("Mousepad", 2);
    return elementAt(after["result"], *area)->value("value", "") == text.substr(0, arrived);
  })) << elementAt(after["result"], *area)->value("value", "").size() << " " << typed.value("error", "");
}

TEST(GnomeCursor, ThePointerIsOnTopLetsClicksThroughAndStaysOutOfFrames) {
  App below({"mousepad"});
  Desk desk = behindThePerson(below, {100, 100, 640, 480}, Corner{800, 150});
  ASSERT_TRUE(desk.ready());

  // The tip over Mousepad's text area.
  const int x = 400, y = 400;
  CursorRun cursor(orvanesPath());
  cursor.send(R"({"op":"move","x":400,"y":400,"label":"agent"})");
  std::optional<Picture> shown;
  ASSERT_TRUE(waitFor([&] { return (shown = screen()) && arrowAt(*shown, x, y); }));
  // It took no focus.
  EXPECT_EQ(focusedWindow(), std::optional<std::uint32_t>(desk.personWindow->id));

  // The person clicks on the pointer: the click reaches Mousepad below, which
  // takes the focus; the pointer stays above it.
  ASSERT_TRUE(personClick(x + 3, y + 9));
  EXPECT_TRUE(waitFor([&] { return focusedWindow() == std::optional<std::uint32_t>(desk.appWindow->id); }));
  ASSERT_TRUE((shown = screen()));
  EXPECT_TRUE(arrowAt(*shown, x, y));
  // The person's own pointer, drawn in display frames, moves on.
  ASSERT_TRUE(personMove(1500, 1000));

  // This program's display frames leave it out, and it shows again after them.
  expectDisplayFrameLeavesOutThePointer(x, y);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(waitFor([&] { return (shown = screen()) && arrowAt(*shown, x, y); }));
}

// An agent task as on X11 (tests/app_tasks): KWrite behind the person's active
// window, done with orvanes requests alone, checked on disk, the person's
// focus and the windows' order as they were.
std::vector<std::uint32_t> windowOrder() {
  std::vector<std::uint32_t> order;
  for (const auto& w : windows().windows) order.push_back(w.id);
  return order;
}

TEST(GnomeTasks, KWriteSavesTypedTextWithCtrlSBehindThePersonsWindow) {
  if (access("/usr/bin/kwrite", X_OK) != 0) GTEST_SKIP() << "kwrite is not installed";
  std::string file = wayland_desktop::temporaryFile("");
  // Qt on Wayland puts its tree on the bus only with the accessibility
  // setting on as it starts, as a person's Allow leaves it.
  AccessibilityAllowed allowed;
  ASSERT_TRUE(allowed.on);
  App kwrite({"kwrite", file});
  Desk desk = behindThePerson(kwrite, {60, 80, 900, 600}, Corner{700, 150});
  ASSERT_TRUE(desk.ready());
  Json reply = observeReady("KWrite", 3);
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 600);
  ASSERT_EQ(reply["result"]["app"]["pid"], kwrite.pid());
  ASSERT_TRUE(elementIndex(reply["result"], "TextArea")) << reply["result"]["elements"].dump();
  auto before = windowOrder();

  // Text whose every character has a key in the layout.
  const std::string text = "typed into KWrite on GNOME";
  Json typed = input(reply["result"], {{"operation", "type"}, {"text", text}, {"allow_activation", true}});
  ASSERT_EQ(typed["success"], true) << typed.dump();
  Json saved = input(reply["result"], {{"operation", "press_key"}, {"keys", {"CTRL", "S"}}, {"allow_activation", true}});
  ASSERT_EQ(saved["success"], true) << saved.dump();
  auto holdsText = [&] {
    std::string held = wayland_desktop::readFile(file);
    return held == text + "\n" || held == text;
  };
  EXPECT_TRUE(waitFor(holdsText)) << wayland_desktop::readFile(file);
  EXPECT_TRUE(waitFor([&] { return focusedWindow() == std::optional<std::uint32_t>(desk.personWindow->id); }));
  EXPECT_EQ(windowOrder(), before);
  std::filesystem::remove(file);
}

// The first element of the role and label in an observation, if any.
const Json* elementLabelled(const Json& observation, const std::string& role, const std::string& label) {
  for (const auto& e : observation["elements"]) {
    if (e["role"] == role && e.value("label", std::string()) == label) return &e;
  }
  return nullptr;
}

// Qt draws its own title bar inside mutter's frame, so its windows' extents
// are smaller than the frame: KWrite and its Save dialog are each paired with
// their window, the dialog is the window an observation of KWrite takes, its
// elements lie inside it, and the agent can cancel it.
TEST(GnomeObserve, KWriteAndItsSaveDialogArePairedWithTheirWindowsInsideQtsTitleBar) {
  if (std::system("command -v kwrite >/dev/null 2>&1") != 0) GTEST_SKIP() << "kwrite is not installed";
  // Gone after the app (declared before it).
  struct Folder {
    std::string path = std::filesystem::temp_directory_path() / ("orvanes-kwrite-" + std::to_string(getpid()));
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } own;
  const std::string& folder = own.path;
  std::ofstream(folder + "/draft.txt") << "draft text\n";
  AccessibilityAllowed allowed;
  ASSERT_TRUE(allowed.on);
  App kwrite({"kwrite", folder + "/draft.txt"}, {{"XDG_CONFIG_HOME", folder}, {"XDG_DATA_HOME", folder}});
  auto main = windowOf(kwrite.pid());
  ASSERT_TRUE(main);
  Json first;
  ASSERT_TRUE(waitFor([&] {
    first = orvanes({{"operation", "observe"}, {"app", "KWrite"}}).json;
    return first["success"] == true && elementLabelled(first["result"], "Button", "Save As");
  }, std::chrono::seconds(30))) << first.dump().substr(0, 600);
  EXPECT_EQ(first["result"]["window_id"], main->id);

  // The agent presses Save As in the toolbar; Qt answers the press only once
  // the dialog it opens has closed, so the answer is not waited on here.
  const Json& saveAs = *elementLabelled(first["result"], "Button", "Save As");
  std::thread agent([&] { input(first["result"], {{"operation", "click"}, {"element", saveAs["index"]}}); });
  struct Joined {
    std::thread& t;
    ~Joined() { t.join(); }
  } joined{agent};
  std::optional<platform::wayland::TreeWindow> dialog;
  ASSERT_TRUE(waitFor([&] {
    for (const auto& w : windows().windows) {
      if (w.pid == kwrite.pid() && w.title && w.title->starts_with("Save File")) dialog = w;
    }
    return dialog.has_value();
  }, std::chrono::seconds(20)));

  // Observed by name: the dialog, with its own elements in its frame, below
  // Qt's title bar.
  Json observed;
  ASSERT_TRUE(waitFor([&] {
    observed = orvanes({{"operation", "observe"}, {"app", "KWrite"}}).json;
    return observed["success"] == true && elementLabelled(observed["result"], "Button", "Cancel");
  }, std::chrono::seconds(20))) << observed.dump().substr(0, 600);
  const Json& result = observed["result"];
  EXPECT_EQ(result["window_id"], dialog->id);
  const Json* cancel = elementLabelled(result, "Button", "Cancel");
  // Its frame now (a new window is listed before its size is known).
  auto now = windows();
  ASSERT_TRUE(now.find(dialog->id));
  auto frame = now.find(dialog->id)->frame;
  ASSERT_GT(frame.width, 80);
  for (const auto& identity : result["element_identities"]) {
    const Json& f = identity["frame"];
    if (f["width"].get<double>() < 2 || f["height"].get<double>() < 2) continue;
    EXPECT_GE(f["x"].get<double>(), frame.x) << identity.dump();
    EXPECT_GE(f["y"].get<double>(), frame.y + 20) << "above Qt's title bar: " << identity.dump();
    // Rows of a list may reach past its viewport; each element starts inside.
    EXPECT_LT(f["x"].get<double>(), frame.x + frame.width) << identity.dump();
    EXPECT_LT(f["y"].get<double>(), frame.y + frame.height) << identity.dump();
  }
  // The document window is paired too, by its number.
  Json under = orvanes({{"operation", "observe"}, {"app", "KWrite"}, {"window_id", main->id}}).json;
  ASSERT_EQ(under["success"], true) << under.dump().substr(0, 600);
  EXPECT_TRUE(elementLabelled(under["result"], "Button", "Save As"));

  // The agent cancels the dialog: it closes.
  ASSERT_TRUE(cancel);
  Json cancelled = input(result, {{"operation", "click"}, {"element", (*cancel)["index"]}});
  ASSERT_EQ(cancelled["success"], true) << cancelled.dump();
  EXPECT_TRUE(waitFor([&] {
    for (const auto& w : windows().windows) {
      if (w.id == dialog->id) return false;
    }
    return true;
  }));
}

// Firefox as the person's launcher starts it (a native Wayland window), with
// the desktop's accessibility setting on, behind the person's active window:
// its form filled in and submitted by element index, checked at the form's
// server; the person's pointer, focus and the windows' order as they were.
TEST(GnomeBrowser, FirefoxFillsAndSubmitsAFormByIndexBehindThePersonsWindow) {
  using testing::BrowserKind;
  if (!testing::browserProgram(BrowserKind::firefox)) GTEST_SKIP() << "firefox-esr is not installed";
  ASSERT_TRUE(wl::readScreenCastToken());
  testing::AccessibilitySetting setting(true);
  testing::FormServer server;
  testing::BrowserProfile profile(BrowserKind::firefox, server.formUrl());
  // The test session's own GDK_BACKEND (set for the other tests' GTK apps) is
  // not a person's.
  std::vector<std::string> argv{"env", "-u", "GDK_BACKEND"};
  argv.insert(argv.end(), profile.argv().begin(), profile.argv().end());
  App firefox(argv, profile.environment());
  Desk desk = behindThePerson(firefox, {40, 40, 1000, 700}, Corner{1100, 150});
  ASSERT_TRUE(desk.ready()) << firefox.output();
  EXPECT_FALSE(desk.appWindow->xwayland);
  ASSERT_TRUE(personMove(1500, 900));
  auto pointer = wl::companionPointer();
  ASSERT_TRUE(pointer);
  auto order = windowOrder();
  auto personAsBefore = [&] {
    auto now = wl::companionPointer();
    return now && now->x == pointer->x && now->y == pointer->y && windowOrder() == order &&
           focusedWindow() == std::optional<std::uint32_t>(desk.personWindow->id);
  };
  // Keys come from the person's layout, which has none for "ß" or "日".
  wayland_desktop::expectFormFilledAndSubmitted(testing::browserAppName(BrowserKind::firefox), firefox.pid(), server,
                                                {"Order 42", "Grüße 日本"}, personAsBefore);
}

// The companion turned off in the running shell for the test's time, as a
// person does in GNOME's Extensions app, and on again after it.
class CompanionOff {
 public:
  CompanionOff() { switched_ = call("DisableExtension"); }
  ~CompanionOff() {
    call("EnableExtension");
    EXPECT_TRUE(waitFor([] { return wl::companionState() == wl::CompanionState::answers; })) << "not back on";
  }
  bool off() const {
    return switched_ && waitFor([] { return wl::companionState() == wl::CompanionState::absent; });
  }

 private:
  static bool call(const char* method) {
    auto [output, status] = run(std::string("gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell "
                                            "-m org.gnome.Shell.Extensions.") +
                                method + " " + wl::kCompanionUuid);
    EXPECT_EQ(status, 0) << method << ": " << output;
    return status == 0;
  }
  bool switched_ = false;
};

TEST(GnomeWithoutCompanion, AppsAreListedAndNamedAndObservingAnAppIsTheAccessibilityRefusal) {
  ASSERT_TRUE(wl::readScreenCastToken());
  App mousepad({"mousepad"});
  App calculator({"gnome-calculator"});
  ASSERT_TRUE(windowOf(mousepad.pid()));
  ASSERT_TRUE(windowOf(calculator.pid()));
  // An observation made while the companion answered.
  Json before = observeReady("Mousepad", 2);
  ASSERT_EQ(before["success"], true) << before.dump().substr(0, 600);
  auto text = elementIndex(before["result"], "TextArea");
  ASSERT_TRUE(text);
  CompanionOff companion;
  ASSERT_TRUE(companion.off());
  EXPECT_EQ(rowValue("accessibility"), "unknown");

  // The apps and their windows, known from the accessibility bus, each named
  // by its desktop entry (the calculator's process name is cut to
  // "gnome-calculato" by the kernel).
  Json apps = orvanes({{"operation", "apps"}}).json;
  ASSERT_EQ(apps["success"], true) << apps.dump();
  auto shownWindows = [&](const std::string& name, const std::string& id) {
    int shown = 0;
    for (const auto& app : apps["result"]["apps"]) {
      if (app["name"] != name || app["bundle_id"] != id) continue;
      for (const auto& w : app["windows"]) shown += w["on_screen"] == true;
    }
    return shown;
  };
  EXPECT_EQ(shownWindows("Mousepad", "org.xfce.mousepad"), 1) << apps.dump();
  EXPECT_EQ(shownWindows("Calculator", "org.gnome.Calculator"), 1) << apps.dump();

  // No app is observed: its window's place, stacking and pixels are unknown
  // without the companion, and the agent is told what to allow.
  const std::string refusal = "Allow Keyboard and mouse in Velmiro's computer setup.";
  for (const char* app : {"Mousepad", "Calculator"}) {
    Json observed = orvanes({{"operation", "observe"}, {"app", app}}).json;
    EXPECT_EQ(observed["success"], false) << observed.dump().substr(0, 600);
    EXPECT_EQ(observed["error_type"], "accessibility_denied") << app;
    EXPECT_EQ(observed["error"], refusal) << app;
  }
  // Nor is input sent on the observation made before.
  Json set = input(before["result"], {{"operation", "set_text"}, {"element", *text}, {"text", "no companion"}});
  EXPECT_EQ(set["error_type"], "accessibility_denied") << set.dump();
  EXPECT_EQ(set["dispatched"], false) << set.dump();
  // The refusal came before anything was sent: the text area is as empty as it was.
  EXPECT_EQ(textLengthOnceAtLeast(mousepad.pid(), 0, std::chrono::seconds(5)), std::optional<std::size_t>(0));

  // Display frames come from the portal as before.
  Json display = orvanes({{"operation", "observe"}}).json;
  ASSERT_EQ(display["success"], true) << display.dump().substr(0, 400);
  EXPECT_TRUE(decodeImage(display["result"]));

  // The onboarding's row turns it on again: the shell knows its files.
  auto outcome = requestRow("accessibility", std::chrono::seconds(10));
  ASSERT_TRUE(outcome) << "the row's request did not end";
  EXPECT_EQ(*outcome, std::nullopt) << **outcome;
  EXPECT_EQ(rowValue("accessibility"), "granted");
  EXPECT_EQ(wl::companionState(), wl::CompanionState::answers);
}

}  // namespace
}  // namespace velmiro::computer::gnome
