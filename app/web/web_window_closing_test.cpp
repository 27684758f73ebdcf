// The main window's camera and microphone decisions, its closing with unsent
// messages, and its downloads: with fakes, then on real web views.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/app/gtk_app.h"
#include "app/web/testing/web_window_parts.h"
#include "app/web/unsent_messages.h"
#include "platform/defaults/testing/in_memory_user_defaults.h"
#include "platform/defaults/user_defaults.h"
#include "platform/log/testing/fake_logger.h"
#include "platform/media/testing/fake_media.h"
#include "platform/network/testing/fake_network.h"

namespace velmiro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::PageScript;
using platform::CaptureAuthorization;
using platform::CaptureDevice;
using platform::MediaCaptureRequest;
using platform::MediaCaptureType;

std::vector<std::string> messages(const platform::FakeLogger& log) {
  std::vector<std::string> out;
  for (const auto& e : log.entries) out.push_back(e.message);
  return out;
}

// ---- With fakes ----------------------------------------------------------------------------------

class WebWindowMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    WebWindowEnvironment env = parts.environment("https://app.example.com");
    env.captureDevices = &devices;
    env.mediaLog = log;
    env.openOutside = [this](const Url& url) { opened.push_back(url.str()); };
    env.networkMonitors = network.factory();
    env.downloads = std::make_shared<DownloadStore>(DownloadStore::Services{});
    window = parts.make("https://app.example.com", env);
    view().setURL("https://app.example.com/chat/1");
    window->showWindow();
  }
  platform::FakeWebView& view() { return *parts.web.views.at(0); }
  platform::FakeWindow& fakeWindow() { return *parts.app.windows.at(0); }
  static MediaCaptureRequest topFrame(MediaCaptureType type, const std::string& host = "app.example.com") {
    platform::SecurityOrigin o{"https", host, 443};
    return MediaCaptureRequest{type, platform::FrameInfo{true, o}, o};
  }
  // Asks as the engine would; the answer lands in `answers`.
  void ask(platform::WebView& from, const MediaCaptureRequest& request) {
    window->requestMediaCapturePermission(from, request, [this](bool grant) { answers.push_back(grant); });
  }

  VirtualExecutor executor;
  testing::FakeWindowParts parts;
  platform::FakeCaptureDevices devices;
  std::shared_ptr<platform::FakeLogger> log = std::make_shared<platform::FakeLogger>();
  platform::FakeNetwork network;
  std::vector<std::string> opened;
  std::vector<bool> answers;
  std::unique_ptr<WebWindow> window;
};

TEST_F(WebWindowMedia, OnlyTheAppsTopDocumentInItsOwnViewMayCapture) {
  devices.states = {{CaptureDevice::audio, CaptureAuthorization::authorized},
                    {CaptureDevice::video, CaptureAuthorization::authorized}};
  ask(view(), topFrame(MediaCaptureType::cameraAndMicrophone));
  executor.runUntilIdle();
  EXPECT_EQ(answers, std::vector<bool>{true});
  EXPECT_EQ(messages(*log), (std::vector<std::string>{
                                "capture request type=2 ownsView=true mainFrame=true liveOrigin=true "
                                "requestingOrigin=true frameOrigin=true closing=false",
                                "capture system authorization granted=true"}));

  struct Case {
    const char* what;
    MediaCaptureRequest request;
    bool otherView;
    const char* url;
    const char* line;
  } cases[] = {
      {"a child frame", MediaCaptureRequest{MediaCaptureType::camera, std::nullopt, std::nullopt}, false,
       "https://app.example.com/",
       "capture request type=0 ownsView=true mainFrame=false liveOrigin=true requestingOrigin=false "
       "frameOrigin=false closing=false"},
      {"another origin's top document", topFrame(MediaCaptureType::microphone, "evil.example.com"), false,
       "https://app.example.com/",
       "capture request type=1 ownsView=true mainFrame=true liveOrigin=true requestingOrigin=false "
       "frameOrigin=false closing=false"},
      {"a page off the origin", topFrame(MediaCaptureType::camera), false, "https://elsewhere.example.com/",
       "capture request type=0 ownsView=true mainFrame=true liveOrigin=false requestingOrigin=true "
       "frameOrigin=true closing=false"},
      {"another view", topFrame(MediaCaptureType::camera), true, "https://app.example.com/",
       "capture request type=0 ownsView=false mainFrame=true liveOrigin=true requestingOrigin=true "
       "frameOrigin=true closing=false"},
  };
  auto other = parts.web.makeWebView(platform::WebViewConfiguration{});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log->entries.clear();
    answers.clear();
    view().setURL(c.url);
    ask(c.otherView ? *other : view(), c.request);
    executor.runUntilIdle();
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_EQ(messages(*log), (std::vector<std::string>{c.line, "capture denied by document policy"}));
  }
  EXPECT_TRUE(devices.asked.empty());

  // A closing window denies everything.
  log->entries.clear();
  answers.clear();
  view().setURL("https://app.example.com/");
  fakeWindow().userClose();
  ask(view(), topFrame(MediaCaptureType::camera));
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_EQ(messages(*log).at(0).substr(messages(*log).at(0).size() - 12), "closing=true");
  EXPECT_EQ(messages(*log).at(1), "capture denied by document policy");
}

TEST_F(WebWindowMedia, AnAnswerForAPageThatWentAwayGrantsNothing) {
  ask(view(), topFrame(MediaCaptureType::camera));
  executor.runUntilIdle();
  ASSERT_EQ(devices.pending.size(), 1u);
  // The page navigates while the system prompt is open.
  window->didStartProvisionalNavigation(view(), 7);
  devices.answer(true);
  executor.runUntilIdle();
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_EQ(log->entries.size(), 1u);  // no authorization line for a stale request
}

TEST_F(WebWindowMedia, AnEarlierRefusalDeniesAndOffersTheSettings) {
  devices.states = {{CaptureDevice::video, CaptureAuthorization::denied}};
  ask(view(), topFrame(MediaCaptureType::camera));
  executor.runUntilIdle();
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_TRUE(devices.asked.empty());
  ASSERT_TRUE(fakeWindow().sheet);
  EXPECT_EQ(*fakeWindow().sheet, (platform::Alert{"Allow camera access in Settings",
                                                  "Turn on Velmiro under Settings → Privacy → Camera, then try again.",
                                                  {"Open Settings", "Not now"},
                                                  1}));
  fakeWindow().pressEscape();  // "Not now"
  EXPECT_TRUE(opened.empty());

  ask(view(), topFrame(MediaCaptureType::camera));
  executor.runUntilIdle();
  ASSERT_TRUE(fakeWindow().sheet);
  fakeWindow().answerSheet(0);
  EXPECT_EQ(opened, std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_Camera"});

  // With a sheet already shown, the refusal shows nothing more.
  window->showError("Busy");
  ask(view(), topFrame(MediaCaptureType::camera));
  executor.runUntilIdle();
  EXPECT_EQ(fakeWindow().sheet->messageText, "Busy");
}

// Without devices of its own the window asks the person once per kind of
// device on its sheet; the answer is kept in the defaults. "Don't Allow",
// Escape and closing the sheet refuse; a window that goes away keeps nothing.
TEST_F(WebWindowMedia, AFirstRequestPromptsAndTheAnswerIsKept) {
  platform::InMemoryUserDefaults defaults;
  auto make = [&] {
    WebWindowEnvironment env = parts.environment("https://app.example.com");
    env.defaults = &defaults;
    env.mockCaptureDevices = true;  // the system offers both kinds
    env.mediaLog = log;
    env.downloads = std::make_shared<DownloadStore>(DownloadStore::Services{});
    auto w = parts.make("https://app.example.com", env);
    parts.web.views.back()->setURL("https://app.example.com/chat/1");
    w->showWindow();
    return w;
  };
  auto asking = make();
  auto& asker = *parts.web.views.back();
  auto* sheetWindow = parts.app.windows.back();
  auto askAsking = [&](MediaCaptureType type) {
    asking->requestMediaCapturePermission(asker, topFrame(type), [this](bool grant) { answers.push_back(grant); });
    executor.runUntilIdle();
  };

  askAsking(MediaCaptureType::camera);
  ASSERT_TRUE(sheetWindow->sheet);
  EXPECT_EQ(*sheetWindow->sheet, WebWindow::capturePrompt(CaptureDevice::video));
  EXPECT_EQ(sheetWindow->sheet->messageText, "Allow Velmiro to use your camera?");
  EXPECT_EQ(sheetWindow->sheet->buttons, (std::vector<std::string>{"Don't Allow", "Allow"}));
  EXPECT_TRUE(answers.empty());
  sheetWindow->pressEscape();
  executor.runUntilIdle();
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_EQ(defaults.values().at("CaptureAuthorization.camera"), false);

  // Kept: the next request is refused without a prompt, with the way to recover.
  askAsking(MediaCaptureType::camera);
  EXPECT_EQ(answers, (std::vector<bool>{false, false}));
  ASSERT_TRUE(sheetWindow->sheet);
  EXPECT_EQ(sheetWindow->sheet->messageText, "Allow camera access in Settings");
  sheetWindow->pressEscape();

  // The microphone is asked for on its own; "Allow" grants and is kept.
  askAsking(MediaCaptureType::microphone);
  ASSERT_TRUE(sheetWindow->sheet);
  EXPECT_EQ(sheetWindow->sheet->messageText, "Allow Velmiro to use your microphone?");
  sheetWindow->answerSheet(WebWindow::kCapturePromptAllow);
  executor.runUntilIdle();
  EXPECT_EQ(answers.back(), true);
  EXPECT_EQ(defaults.values().at("CaptureAuthorization.microphone"), true);
  askAsking(MediaCaptureType::microphone);
  EXPECT_EQ(answers.back(), true);
  EXPECT_FALSE(sheetWindow->sheet);

  // A window closed under the prompt refuses the request and keeps nothing:
  // the next window asks again.
  defaults.removeObject("CaptureAuthorization.camera");
  askAsking(MediaCaptureType::camera);
  ASSERT_TRUE(sheetWindow->sheet);
  sheetWindow->userClose();
  executor.runUntilIdle();
  EXPECT_EQ(answers.back(), false);
  EXPECT_EQ(defaults.values().count("CaptureAuthorization.camera"), 0u);
  auto next = make();
  next->requestMediaCapturePermission(*parts.web.views.back(), topFrame(MediaCaptureType::camera),
                                      [this](bool grant) { answers.push_back(grant); });
  executor.runUntilIdle();
  ASSERT_TRUE(parts.app.windows.back()->sheet);
  EXPECT_EQ(parts.app.windows.back()->sheet->messageText, "Allow Velmiro to use your camera?");
  // Return is "Don't Allow" (the first button).
  parts.app.windows.back()->answerSheet(0);
  executor.runUntilIdle();
  EXPECT_EQ(answers.back(), false);
  EXPECT_EQ(defaults.values().at("CaptureAuthorization.camera"), false);
}

TEST_F(WebWindowMedia, ClosingEmptiesThePageAndResendsInTheHiddenView) {
  bool holds = true;
  view().answerScript = [&](const std::string& script) {
    platform::ScriptResult r;
    if (script == UnsentMessages::script) r.value = holds;
    return r;
  };
  parts.web.journal.clear();
  fakeWindow().userClose();
  // At once: capture off, then the empty document.
  EXPECT_EQ(parts.web.journal, (std::vector<std::string>{"microphone:0", "camera:0", "loadHTML:"}));
  EXPECT_EQ(view().url(), "about:blank");
  executor.runUntilIdle();
  ASSERT_TRUE(window->unsentMessages());
  std::size_t loads = view().loads.size();
  executor.advance(5s);
  EXPECT_EQ(view().loads.size(), loads);  // still loading the empty document
  view().setLoading(false);
  executor.advance(3s);
  ASSERT_EQ(view().loads.size(), loads + 1);  // the round's start loads home
  EXPECT_EQ(view().loads.back().url, "https://app.example.com");
  EXPECT_EQ(view().loads.back().timeout, 60s);
  view().setURL("https://app.example.com/");
  view().setLoading(false);
  holds = false;
  executor.advance(3s);
  EXPECT_TRUE(window->unsentMessages()->done());
  EXPECT_EQ(view().url(), "about:blank");  // the round's finish empties it again
}

TEST_F(WebWindowMedia, ClosingWithoutUnsentMessagesRunsNothingAfterwards) {
  fakeWindow().userClose();
  EXPECT_FALSE(window->unsentMessages());
  EXPECT_EQ(view().htmlLoads.size(), 1u);
}

// Closed, the app runs on, and says so to the desktop, which lists it.
TEST_F(WebWindowMedia, ClosingTellsTheDesktopTheAppRunsInTheBackground) {
  auto background = [this] {
    return std::count(parts.app.journal.begin(), parts.app.journal.end(),
                      std::string("background:") + WebWindow::kBackgroundReason);
  };
  EXPECT_EQ(background(), 0);
  fakeWindow().userClose();
  EXPECT_EQ(background(), 1);
}

TEST_F(WebWindowMedia, HidingTheWindowResendsInTheLivePageAndShowingItCancels) {
  view().scriptResult.value = true;
  fakeWindow().setOccluded(true);
  ASSERT_TRUE(window->unsentMessages());
  auto resend = *window->unsentMessages();
  std::size_t loads = view().loads.size();
  executor.advance(10s);
  EXPECT_FALSE(resend.done());
  EXPECT_EQ(view().loads.size(), loads);  // the live page is left as it is
  EXPECT_TRUE(view().htmlLoads.empty());
  fakeWindow().setOccluded(false);
  executor.runUntilIdle();
  EXPECT_TRUE(resend.done());
  EXPECT_TRUE(view().htmlLoads.empty());
}

// ---- On real web views ----------------------------------------------------------------------------

class WebWindowReal : public testing::RealWindowTest {
 protected:
  void TearDown() override {
    for (auto& p : folders_) fs::remove_all(p);
  }
  std::unique_ptr<WebWindow> open() {
    WebWindowEnvironment env = environment();
    env.mediaLog = log_;
    env.mockCaptureDevices = true;
    env.networkMonitors = network_.factory();
    env.downloads = downloads_;
    if (fakeDevices_) env.captureDevices = &devices_;
    env.defaults = &defaults_;
    env.openOutside = [this](const Url& url) { opened_.push_back(url.str()); };
    return show(env);
  }
  fs::path folder(const fs::path& parent, const std::string& name) {
    fs::path p = parent / (name + "-" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    folders_.push_back(p);
    return p;
  }
  bool logged(const std::string& line) const {
    for (const auto& e : log_->entries) {
      if (e.message == line) return true;
    }
    return false;
  }

  std::shared_ptr<platform::FakeLogger> log_ = std::make_shared<platform::FakeLogger>();
  platform::FakeNetwork network_;
  // The save panel answers with `chosen_` (none: the user cancels).
  std::optional<std::string> chosen_;
  std::vector<platform::SavePanelOptions> panels_;
  fs::path temporary_;
  std::shared_ptr<DownloadStore> downloads_ = std::make_shared<DownloadStore>(DownloadStore::Services{
      [this](const platform::SavePanelOptions& o, std::function<void(std::optional<std::string>)> done) {
        panels_.push_back(o);
        done(chosen_);
      },
      [this] { return temporary_.string(); }, [] { return std::string("/nowhere/Downloads"); }});
  std::vector<fs::path> folders_;
  bool fakeDevices_ = false;
  platform::FakeCaptureDevices devices_;
  // Where the window's own camera and microphone prompt keeps its answers.
  platform::InMemoryUserDefaults defaults_;
  std::vector<std::string> opened_;
};

// The message dialog of the process shown with `text`, once it has the focus.
GtkWidget* activeDialog(const std::string& text) {
  GtkWidget* found = nullptr;
  testing::runUntil([&] {
    GListModel* list = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
      auto* w = static_cast<GtkWidget*>(g_list_model_get_item(list, i));
      g_object_unref(w);
      if (!GTK_IS_MESSAGE_DIALOG(w) || !gtk_widget_get_visible(w)) continue;
      gchar* shown = nullptr;
      g_object_get(w, "text", &shown, nullptr);
      bool same = shown && text == shown;
      g_free(shown);
      if (same && gtk_window_is_active(GTK_WINDOW(w))) found = w;
    }
    // Ready for keys once it no longer ignores Return for having just taken the focus.
    return found != nullptr && !platform::activationKeysGuarded();
  }, 10s);
  return found;
}

bool noDialogShown() {
  return testing::runUntil([] {
    GListModel* list = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
      auto* w = static_cast<GtkWidget*>(g_list_model_get_item(list, i));
      g_object_unref(w);
      if (GTK_IS_MESSAGE_DIALOG(w) && gtk_widget_get_visible(w)) return false;
    }
    return true;
  }, 10s);
}

GtkWindow* gtkWindowOf(WebWindow& window) {
  return GTK_WINDOW(gtk_widget_get_root(static_cast<GtkWidget*>(window.webView().nativeWidget())));
}

// The first request shows the window's own prompt: "Allow" grants (and is kept).
TEST_F(WebWindowReal, TheTopDocumentGetsTheMockCameraAndAChildFrameDoesNot) {
  app_.page("/", "<html><body><iframe allow='camera; microphone' src='/frame'></iframe></body></html>");
  app_.page("/frame", "<html><body>frame</body></html>");
  auto window = open();
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  // The engine refuses capture to a page that is not yet shown; under load the
  // window may still be on its way to the screen.
  ASSERT_TRUE(page.waitFor("document.visibilityState === 'visible' && document.hasFocus()"));
  ASSERT_TRUE(page.run("window.top_ = ''; navigator.mediaDevices.getUserMedia({video: true}).then("
                       "s => { const n = s.getVideoTracks().length; s.getTracks().forEach(t => t.stop());"
                       " window.top_ = 'granted ' + n; }, e => { window.top_ = 'denied ' + e.name; }); true")
                  .ok());
  GtkWidget* prompt = activeDialog("Allow Velmiro to use your camera?");
  ASSERT_TRUE(prompt);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(prompt)), gtkWindowOf(*window));
  gtk_widget_activate(gtk_dialog_get_widget_for_response(GTK_DIALOG(prompt), WebWindow::kCapturePromptAllow));
  ASSERT_TRUE(page.waitFor("window.top_ !== ''"));
  EXPECT_EQ(page.run("window.top_").value, Json("granted 1"));
  EXPECT_EQ(defaults_.boolForKey("CaptureAuthorization.camera"), true);
  EXPECT_TRUE(logged("capture request type=0 ownsView=true mainFrame=true liveOrigin=true requestingOrigin=true "
                     "frameOrigin=true closing=false"));
  EXPECT_TRUE(logged("capture system authorization granted=true"));

  log_->entries.clear();
  ASSERT_TRUE(page.waitFor("frames.length === 1 && frames[0].document.readyState === 'complete'"));
  auto child = page.runAsync(
      "try { const s = await frames[0].navigator.mediaDevices.getUserMedia({video: true});"
      " s.getTracks().forEach(t => t.stop()); return 'granted'; } catch (e) { return 'denied ' + e.name; }");
  EXPECT_EQ(child.value, Json("denied NotAllowedError"));
  EXPECT_TRUE(logged("capture denied by document policy"));
  EXPECT_FALSE(logged("capture system authorization granted=true"));
}

std::string commandOutput(const std::string& command) {
  gchar* out = nullptr;
  if (!g_spawn_command_line_sync(command.c_str(), &out, nullptr, nullptr, nullptr)) return "";
  std::string text = out ? out : "";
  g_free(out);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A first camera request shows the window's own prompt, attached to the
// window; Escape refuses, the refusal is kept, and the next request is refused
// at once with the way to recover instead of the prompt. ("Allow" is the test
// above; the microphone, with the fakes: the engine's mock microphone stalls
// its web process on a desktop without a sound server.)
TEST_F(WebWindowReal, AFirstRequestShowsThePromptAndARefusalIsKept) {
  app_.page("/", "<html><body>app</body></html>");
  const std::string ask =
      "window.result = ''; navigator.mediaDevices.getUserMedia({video: true}).then("
      "s => { s.getTracks().forEach(t => t.stop()); window.result = 'granted'; },"
      "e => { window.result = 'denied ' + e.name; }); true";
  auto window = open();
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  ASSERT_TRUE(page.waitFor("document.visibilityState === 'visible' && document.hasFocus()"));
  ASSERT_TRUE(page.run(ask).ok());
  GtkWidget* prompt = activeDialog("Allow Velmiro to use your camera?");
  ASSERT_TRUE(prompt);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(prompt)), gtkWindowOf(*window));
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(prompt)));
  EXPECT_EQ(page.run("window.result").value, Json(""));  // the page waits for the answer
  commandOutput("xdotool key Escape");
  ASSERT_TRUE(page.waitFor("window.result !== ''"));
  EXPECT_EQ(page.run("window.result").value, Json("denied NotAllowedError"));
  EXPECT_EQ(defaults_.boolForKey("CaptureAuthorization.camera"), false);
  EXPECT_TRUE(logged("capture system authorization granted=false"));
  ASSERT_TRUE(noDialogShown());

  ASSERT_TRUE(page.run(ask).ok());
  ASSERT_TRUE(page.waitFor("window.result !== ''"));
  EXPECT_EQ(page.run("window.result").value, Json("denied NotAllowedError"));
  ASSERT_TRUE(activeDialog("Allow camera access in Settings"));
  commandOutput("xdotool key Escape");
  ASSERT_TRUE(noDialogShown());
}

// confirm() is true only for "OK": Escape and the window manager's close are
// "Cancel". A window closed under a confirm ends it; the page it hides later
// (a resend of unsent messages) gets its alert() answered at once.
TEST_F(WebWindowReal, ConfirmIsTrueOnlyForOKAndAClosedWindowAnswersAtOnce) {
  app_.page("/", "<html><body><script>"
                 "window.ask = () => { window.answer = 'waiting';"
                 " setTimeout(() => { window.answer = confirm('Sure?'); }, 0); };"
                 "</script>app</body></html>");
  app_.page("/alerting", "<html><body><script>alert('Hidden'); fetch('/after-alert');</script></body></html>");
  auto window = open();
  window->window()->makeKeyAndOrderFront();
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  struct Case {
    const char* how;
    bool answer;
  } cases[] = {{"Escape", false}, {"Return", true}, {"close", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    ASSERT_TRUE(page.run("ask(); true").ok());
    GtkWidget* dialog = activeDialog("Sure?");
    ASSERT_TRUE(dialog);
    if (std::string(c.how) == "close") {
      commandOutput("wmctrl -c :ACTIVE:");  // the dialog has the focus
    } else {
      commandOutput(std::string("xdotool key ") + c.how);
    }
    ASSERT_TRUE(page.waitFor("window.answer !== 'waiting'"));
    EXPECT_EQ(page.run("window.answer").value, Json(c.answer));
  }

  ASSERT_TRUE(page.run("ask(); true").ok());
  ASSERT_TRUE(activeDialog("Sure?"));
  window->window()->close();
  EXPECT_FALSE(window->window()->hasAttachedSheet());
  ASSERT_TRUE(noDialogShown());
  window->webView().load(platform::URLRequest{app_.url("/alerting")});
  EXPECT_TRUE(testing::runUntil([&] { return app_.count("127.0.0.1", "/after-alert") == 1; }, 10s));
}

// prompt() shows a sheet with a text field holding the page's default text:
// "OK" (Return) gives what the field holds, Escape gives null.
TEST_F(WebWindowReal, PromptAsksOnASheetAndGivesTheTextTyped) {
  app_.page("/", "<html><body><script>"
                 "window.ask = () => { window.answer = 'waiting';"
                 " setTimeout(() => { window.answer = prompt('Your name?', 'Ann'); }, 0); };"
                 "</script>app</body></html>");
  auto window = open();
  window->window()->makeKeyAndOrderFront();
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  struct Case {
    const char* what;
    std::vector<std::string> typed;  // xdotool commands, in order
    Json answer;
  } cases[] = {
      {"Return", {"key Return"}, "Ann"},
      {"new text", {"key ctrl+a", "type Bo", "key Return"}, "Bo"},
      {"Escape", {"key ctrl+a", "type Bo", "key Escape"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(page.run("ask(); true").ok());
    GtkWidget* dialog = activeDialog("Your name?");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), gtkWindowOf(*window));
    for (const auto& command : c.typed) commandOutput("xdotool " + command);
    ASSERT_TRUE(page.waitFor("window.answer !== 'waiting'"));
    EXPECT_EQ(page.run("window.answer").value, c.answer);
  }
  ASSERT_TRUE(noDialogShown());
}

// newChat() gives the web view the window's keyboard focus.
TEST_F(WebWindowReal, NewChatGivesTheWebViewTheFocus) {
  app_.page("/", "<html><body>app</body></html>");
  auto window = open();
  window->window()->makeKeyAndOrderFront();
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  auto* view = static_cast<GtkWidget*>(window->webView().nativeWidget());
  GtkRoot* root = gtk_widget_get_root(view);
  ASSERT_TRUE(root);
  gtk_root_set_focus(root, nullptr);
  ASSERT_EQ(gtk_root_get_focus(root), nullptr);
  window->newChat();
  GtkWidget* focus = gtk_root_get_focus(root);
  EXPECT_TRUE(focus == view || (focus && gtk_widget_is_ancestor(focus, view))) << focus;
}

TEST_F(WebWindowReal, ScreenCaptureIsDeniedWithoutAsking) {
  app_.page("/", "<html><body>app</body></html>");
  auto window = open();
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  auto shared = page.runAsync(
      "if (!navigator.mediaDevices.getDisplayMedia) return 'absent';"
      "try { const s = await navigator.mediaDevices.getDisplayMedia({video: true});"
      " s.getTracks().forEach(t => t.stop()); return 'granted'; } catch (e) { return 'denied ' + e.name; }");
  EXPECT_EQ(shared.value, Json("denied NotAllowedError"));
  EXPECT_FALSE(window->window()->hasAttachedSheet());
  EXPECT_FALSE(logged("capture system authorization granted=true"));
}

// An earlier refusal on the real sheet: Escape is "Not now", Return the first button.
TEST_F(WebWindowReal, TheRecoverySheetAnswersEscapeWithNotNow) {
  fakeDevices_ = true;
  devices_.states = {{CaptureDevice::video, CaptureAuthorization::denied}};
  app_.page("/", "<html><body>app</body></html>");
  auto window = open();
  window->window()->makeKeyAndOrderFront();
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  const char* ask =
      "try { await navigator.mediaDevices.getUserMedia({video: true}); return 'granted'; }"
      " catch (e) { return 'denied ' + e.name; }";
  for (const char* key : {"Escape", "Return"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(page.runAsync(ask).value, Json("denied NotAllowedError"));
    ASSERT_TRUE(activeDialog("Allow camera access in Settings"));
    commandOutput(std::string("xdotool key ") + key);
    ASSERT_TRUE(testing::runUntil([&] { return !window->window()->hasAttachedSheet(); }, 5s));
  }
  EXPECT_EQ(opened_, std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_Camera"});
}

TEST_F(WebWindowReal, MinimisingWithAnOutboxResendsInTheLivePageAndRestoringCancels) {
  app_.page("/", "<html><body>app</body></html>");
  auto window = open();
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  ASSERT_TRUE(page.run("localStorage.setItem('quelt:offline-outbox:actions:v1:2', '{}'); true").ok());
  std::string xid;
  ASSERT_TRUE(testing::runUntil([&] {
    xid = commandOutput("xdotool search --all --pid " + std::to_string(::getpid()) + " --name '^Velmiro$'");
    return !xid.empty() && xid.find('\n') == std::string::npos;
  }, 10s)) << xid;
  commandOutput("xdotool windowminimize " + xid);
  ASSERT_TRUE(testing::runUntil([&] { return window->unsentMessages().has_value(); }, 10s));
  auto resend = *window->unsentMessages();
  settle();
  EXPECT_FALSE(resend.done());
  EXPECT_EQ(window->webView().url(), app_.url("/"));  // the live page stays
  commandOutput("xdotool windowactivate " + xid);
  ASSERT_TRUE(testing::runUntil([&] { return resend.done(); }, 10s));
  EXPECT_EQ(window->webView().url(), app_.url("/"));
}

TEST_F(WebWindowReal, ADownloadLandsByteForByteAcrossFileSystemsAndACancelledOneLeavesNothing) {
  temporary_ = folder("/dev/shm", "velmiro-download-tmp");
  fs::path target = folder(fs::current_path(), "velmiro-download-target");
  std::string data;
  for (int i = 0; i < 300000; ++i) data.push_back(static_cast<char>((i * 31) ^ (i >> 8)));
  app_.attachment("/files/report.bin", data);
  app_.page("/", "<html><body><a id='d' href='/files/report.bin'>d</a></body></html>");
  chosen_ = (target / "report.bin").string();
  auto window = open();
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  ASSERT_TRUE(page.run("document.getElementById('d').click(); true").ok());
  ASSERT_TRUE(testing::runUntil([&] { return fs::exists(target / "report.bin") && downloads_->downloadCount() == 0; },
                                15s));
  ASSERT_EQ(panels_.size(), 1u);
  EXPECT_EQ(panels_[0].nameFieldValue, "file.bin");  // the server's Content-Disposition name
  EXPECT_EQ(panels_[0].directory, "/nowhere/Downloads");
  std::ifstream in(target / "report.bin", std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_TRUE(got.str() == data) << got.str().size();
  EXPECT_TRUE(fs::is_empty(temporary_));
  EXPECT_FALSE(window->window()->hasAttachedSheet());

  // Cancelled in the panel: nothing anywhere.
  chosen_.reset();
  fs::remove(target / "report.bin");
  ASSERT_TRUE(page.run("document.getElementById('d').click(); true").ok());
  ASSERT_TRUE(testing::runUntil([&] { return panels_.size() == 2; }, 15s));
  settle();
  EXPECT_EQ(downloads_->downloadCount(), 0u);
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_TRUE(fs::is_empty(temporary_));
  EXPECT_FALSE(window->window()->hasAttachedSheet());
}

TEST_F(WebWindowReal, ClosingWithAnOutboxEmptiesThePageThenResendsUntilTheOutboxIsGone) {
  // The web app sends its outbox when it hears "online".
  app_.page("/",
            "<html><body><script>"
            "addEventListener('online', () => { localStorage.setItem('heard', 'online');"
            " localStorage.removeItem('quelt:offline-outbox:actions:v1:1'); });"
            "</script>app</body></html>");
  auto window = open();
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  ASSERT_TRUE(page.run("localStorage.setItem('quelt:offline-outbox:actions:v1:1', '{}'); true").ok());
  int homeLoads = app_.count("127.0.0.1", "/");
  window->window()->close();
  EXPECT_TRUE(window->isClosed());
  ASSERT_TRUE(testing::runUntil([&] { return window->webView().url() == std::optional<std::string>("about:blank"); },
                                5s));
  EXPECT_EQ(window->webView().microphoneCaptureState(), platform::MediaCaptureState::none);
  EXPECT_EQ(window->webView().cameraCaptureState(), platform::MediaCaptureState::none);
  ASSERT_TRUE(testing::runUntil([&] { return window->unsentMessages().has_value(); }, 5s));
  // The hidden view loads home, the page hears "online", sends, and the resend ends.
  ASSERT_TRUE(testing::runUntil([&] { return window->unsentMessages()->done(); }, 20s));
  EXPECT_GT(app_.count("127.0.0.1", "/"), homeLoads);
  EXPECT_EQ(window->webView().url(), std::optional<std::string>("about:blank"));
  // The storage the page left: read from a fresh load of the app.
  window->webView().load(platform::URLRequest{app_.url("/")});
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  EXPECT_EQ(page.run("localStorage.getItem('heard')").value, Json("online"));
  EXPECT_EQ(page.run(UnsentMessages::script).value, Json(false));
}

}  // namespace
}  // namespace velmiro
