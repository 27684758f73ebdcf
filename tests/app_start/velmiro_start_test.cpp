// Starts the built Velmiro from the bundle tree and looks at it from outside:
// its window on the X server (through xprop and xwininfo) and what its page
// asked of a local stand-in of the web app.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <optional>

#include <velmiro/build_settings.h>

#include "base/url.h"
#include "platform/ui/probe/probe.h"
#include "tests/support/desktop_process.h"
#include "tests/web_harness/web_harness.h"

namespace velmiro {
namespace {

using platform::ui::probe::ProbedWindow;
using testing::commandOutput;
using testing::runUntil;
using testing::StandInWebApp;
using Folders = testing::PrivateFolders;

// The viewable managed windows of the process `pid`, in the window manager's order.
std::vector<ProbedWindow> windowsOf(int pid) {
  std::vector<ProbedWindow> shown;
  for (const auto& w : platform::ui::probe::windowsOf(pid)) {
    if (w.viewable) shown.push_back(w);
  }
  return shown;
}

class Velmiro {
 public:
  // Without folders of its own the app runs in fresh ones where the welcome was
  // completed before.
  explicit Velmiro(std::optional<std::string> home, const Folders* folders = nullptr)
      : process_({testing::velmiroExecutable()}, options(home, folders ? folders : ownFolders())) {}
  bool running() { return process_.running(); }
  // Asks it to quit with `signal` (`times` in a row); true when it ran its quit
  // steps and ended with status 0 (the signal itself would have killed it).
  bool stop(int signal = SIGTERM, int times = 1) {
    bool ended = !process_.running() || process_.stop(signal, times);
    return ended && process_.exitedWithZero();
  }
  int pid() const { return process_.pid(); }
  // The managed window of the app with this title, within the time limit.
  std::optional<ProbedWindow> waitForWindow(const std::string& title, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::optional<ProbedWindow> info;
    runUntil([&] {
      info.reset();
      for (const auto& w : windowsOf(pid())) {
        if (w.title == title && w.width > 0) info = w;
      }
      return info.has_value() || !running();
    }, limit);
    return info;
  }
  std::optional<ProbedWindow> waitForWindow() {
    std::optional<ProbedWindow> info;
    runUntil([&] {
      info = platform::ui::probe::findWindow(pid());
      return (info && info->width > 0) || !running();
    }, std::chrono::seconds(30));
    return info;
  }

 private:
  const Folders* ownFolders() {
    ownFolders_.emplace();
    ownFolders_->completeWelcome();
    return &*ownFolders_;
  }
  // The folders it runs in, and its home (VELMIRO_HOME_URL; none unsets it).
  static testing::Process::Options options(const std::optional<std::string>& home, const Folders* folders) {
    testing::Process::Options options{.environment = folders->environment()};
    options.environment["VELMIRO_HOME_URL"] = home;
    return options;
  }

  std::optional<Folders> ownFolders_;
  testing::Process process_;
};

// One test: the app is a single instance on the session bus, so two runs at
// once would meet each other.
TEST(VelmiroStart, ShowsTheHomePageAndSurvivesAnUnreachableHome) {
  StandInWebApp web;
  web.page("/", "<html><head><title>Stand-in</title></head><body>Stand-in web app<script>"
                "fetch('/seen/' + encodeURIComponent(typeof OrvanesApp + ' ' + navigator.userAgent));"
                "</script></body></html>");
  {
    Velmiro app(web.url("/"));
    auto window = app.waitForWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title, "Velmiro");
    EXPECT_EQ(window->width, 1180);
    EXPECT_EQ(window->height, 820);
    std::optional<std::string> seen;
    ASSERT_TRUE(runUntil([&] {
      for (const auto& path : web.requests()) {
        if (path.rfind("/seen/", 0) == 0) seen = Url::percentDecode(path.substr(6));
      }
      return seen.has_value();
    }, std::chrono::seconds(30)));
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->rfind("object ", 0) == 0) << *seen;
    EXPECT_TRUE(seen->ends_with(std::string("OrvanesMacApp/") + build_settings::kVersion) ||
                seen->ends_with("OrvanesMacApp/0.0.0"))
        << *seen;
    EXPECT_TRUE(app.stop());
  }
  {
    // The build's own home is not reachable from here: the app still starts and stays up.
    Velmiro app(std::nullopt);
    auto window = app.waitForWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title, "Velmiro");
    runUntil([&] { return !app.running(); }, std::chrono::seconds(3));
    EXPECT_TRUE(app.running());
    EXPECT_TRUE(app.stop());
  }
}

// SIGTERM and SIGINT are requests to quit: the quit steps run and the app ends
// with status 0, also when the request comes twice; closing the window alone
// never ends it.
TEST(VelmiroStart, SignalsQuitThroughTheQuitSteps) {
  StandInWebApp web;
  web.page("/", "<html><body>Stand-in web app</body></html>");
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    Velmiro app(web.url("/"));
    ASSERT_TRUE(app.waitForWindow());
    EXPECT_TRUE(app.stop(signal, signal == SIGTERM ? 2 : 1));
  }
}

std::optional<platform::ui::probe::AccessibleItem> item(int pid, const std::string& role, const std::string& name) {
  for (const auto& i : platform::ui::probe::accessibleItems(pid)) {
    if (i.role == role && i.name == name) return i;
  }
  return std::nullopt;
}

// A first start shows the welcome over a hidden main window; Escape ends it and
// the next start has no welcome. "Sign in" instead opens the web app's own
// sign-in page (there is no desktop sign-in off the production origin).
TEST(VelmiroStart, FirstStartWelcomesOnce) {
  StandInWebApp web;
  web.page("/", "<html><body>Stand-in web app</body></html>");
  web.page("/login", "<html><body>Sign-in page</body></html>");
  Folders folders;
  {
    Velmiro app(web.url("/"), &folders);
    auto welcome = app.waitForWindow("Set up Velmiro");
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->width, 520);
    EXPECT_EQ(welcome->height, 620);
    std::optional<platform::ui::probe::AccessibleItem> button;
    ASSERT_TRUE(runUntil([&] {
      button = item(app.pid(), "push button", "Sign in");
      return button.has_value();
    }, std::chrono::seconds(20)));
    EXPECT_TRUE(button->enabled);
    EXPECT_TRUE(item(app.pid(), "label", "Welcome to Velmiro"));
    EXPECT_TRUE(item(app.pid(), "label", "Make a chat, invite your friends and get things done together."));
    for (const auto& w : windowsOf(app.pid())) EXPECT_NE(w.title, "Velmiro");  // the main window is hidden

    commandOutput("xdotool windowactivate --sync " + std::to_string(welcome->id) + " key Escape");
    auto main = app.waitForWindow("Velmiro");
    ASSERT_TRUE(main);
    EXPECT_TRUE(runUntil([&] { return !app.waitForWindow("Set up Velmiro", std::chrono::seconds(0)); },
                         std::chrono::seconds(10)));
    EXPECT_NE(folders.defaults().find("OnboardingWelcomeCompleted=true"), std::string::npos) << folders.defaults();
    EXPECT_TRUE(app.stop());
  }
  {
    Velmiro app(web.url("/"), &folders);
    ASSERT_TRUE(app.waitForWindow("Velmiro"));
    for (const auto& w : windowsOf(app.pid())) EXPECT_NE(w.title, "Set up Velmiro");
    EXPECT_TRUE(app.stop());
  }
  {
    Folders fresh;
    Velmiro app(web.url("/"), &fresh);
    ASSERT_TRUE(app.waitForWindow("Set up Velmiro"));
    ASSERT_TRUE(runUntil([&] { return platform::ui::probe::pressItem(app.pid(), "push button", "Sign in"); },
                         std::chrono::seconds(20)));
    ASSERT_TRUE(app.waitForWindow("Velmiro"));
    EXPECT_TRUE(runUntil([&] { return web.requested("/login"); }, std::chrono::seconds(30)));
    EXPECT_TRUE(app.stop());
  }
}

// The app from its bundle, with the web process extension of that bundle: a real
// click on a foreign link reaches the default browser (a probe desktop entry of
// the private folders) and not the foreign server; a foreign child frame loads;
// the page survives its own script navigation to a foreign URL.
TEST(VelmiroStart, ForeignLinksGoToTheDefaultBrowserAndNeverLoadInTheWindow) {
  ASSERT_TRUE(std::filesystem::exists(std::string(build_settings::kBuildBundleRoot) +
                                      "/Velmiro.app/Contents/PlugIns/web-process/libvelmiro_web_process.so"));
  StandInWebApp web;
  const std::string foreign = web.url("/clicked", "localhost");
  web.page("/frame", "<html><body>frame</body></html>");
  web.page("/", "<html><body style='margin:0'>"
                "<a id='out' href='" + foreign + "' style='display:block;position:fixed;left:0;top:0;"
                "width:100%;height:100%;background:#ddd'>out</a>"
                "<iframe src='" + web.url("/frame", "localhost") + "' style='position:fixed;right:0;bottom:0;"
                "width:10px;height:10px'></iframe><script>"
                "window.state = 5;"
                "setTimeout(() => { location.href = '" + web.url("/scripted", "localhost") + "'; }, 300);"
                "setInterval(() => fetch('/alive/' + window.state), 500);"
                "</script></body></html>");
  Folders folders;
  folders.completeWelcome();
  const std::string opened = folders.path() + "/opened";
  const std::string probe = folders.path() + "/probe-browser.sh";
  g_file_set_contents(probe.c_str(), ("#!/bin/sh\necho \"$1\" >> '" + opened + "'\n").c_str(), -1, nullptr);
  g_chmod(probe.c_str(), 0755);
  std::string apps = folders.path() + "/XDG_DATA_HOME/applications";
  g_mkdir_with_parents(apps.c_str(), 0700);
  g_file_set_contents((apps + "/probe-browser.desktop").c_str(),
                      ("[Desktop Entry]\nType=Application\nName=Probe Browser\nExec=" + probe +
                       " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
                          .c_str(),
                      -1, nullptr);
  std::string config = folders.path() + "/XDG_CONFIG_HOME";
  g_mkdir_with_parents(config.c_str(), 0700);
  g_file_set_contents((config + "/mimeapps.list").c_str(),
                      "[Default Applications]\nx-scheme-handler/http=probe-browser.desktop\n"
                      "x-scheme-handler/https=probe-browser.desktop\n",
                      -1, nullptr);

  Velmiro app(web.url("/"), &folders);
  auto window = app.waitForWindow("Velmiro");
  ASSERT_TRUE(window);
  ASSERT_TRUE(runUntil([&] { return web.count("127.0.0.1", "/alive/5") > 0; }, std::chrono::seconds(30)));
  // The script navigation was stopped: the page lives on, nothing reached the foreign server.
  EXPECT_EQ(web.count("localhost", "/scripted"), 0);
  EXPECT_EQ(web.count("localhost", "/frame"), 1);
  commandOutput("xdotool mousemove --window " + std::to_string(window->id) + " 300 300 click 1");
  std::string text;
  ASSERT_TRUE(runUntil([&] {
    char* content = nullptr;
    if (g_file_get_contents(opened.c_str(), &content, nullptr, nullptr)) text = content;
    g_free(content);
    return !text.empty();
  }, std::chrono::seconds(20)));
  EXPECT_EQ(text, foreign + "\n");
  int alive = web.count("127.0.0.1", "/alive/5");
  ASSERT_TRUE(runUntil([&] { return web.count("127.0.0.1", "/alive/5") > alive; }, std::chrono::seconds(10)));
  EXPECT_EQ(web.count("localhost", "/clicked"), 0);
  EXPECT_TRUE(app.stop());
}

// A live session cookie of the home's host in the store: no welcome, and the
// welcome counts as completed.
TEST(VelmiroStart, ASessionCookieSkipsTheWelcome) {
  StandInWebApp web;
  web.page("/", "<html><body><script>"
                "document.cookie = 'better-auth.session_token=x; max-age=3600; path=/';"
                "fetch('/cookie-set');"
                "</script></body></html>");
  Folders folders;
  {
    // The first start welcomes; its hidden main window loads the page, which signs in.
    Velmiro app(web.url("/"), &folders);
    ASSERT_TRUE(app.waitForWindow("Set up Velmiro"));
    ASSERT_TRUE(runUntil([&] { return web.requested("/cookie-set"); }, std::chrono::seconds(30)));
    EXPECT_TRUE(app.stop());
  }
  EXPECT_EQ(folders.defaults().find("OnboardingWelcomeCompleted"), std::string::npos);
  Velmiro app(web.url("/"), &folders);
  ASSERT_TRUE(app.waitForWindow("Velmiro"));
  for (const auto& w : windowsOf(app.pid())) EXPECT_NE(w.title, "Set up Velmiro");
  EXPECT_NE(folders.defaults().find("OnboardingWelcomeCompleted=true"), std::string::npos);
  EXPECT_TRUE(app.stop());
}

}  // namespace
}  // namespace velmiro
