// Starts the built Velmiro from the bundle tree and looks at it from outside:
// its window on the X server (through xprop and xwininfo) or on sway (its
// tree), and what its page asked of a local stand-in of the web app.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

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
  // `environment` is added to the app's (a value of none unsets the variable).
  // `executable` is the build's bundle tree's unless given.
  explicit Velmiro(std::optional<std::string> home, const Folders* folders = nullptr,
                   const std::map<std::string, std::optional<std::string>>& environment = {},
                   const std::string& executable = testing::velmiroExecutable(),
                   const std::optional<std::filesystem::path>& output = std::nullopt)
      : process_({executable}, options(home, folders ? folders : ownFolders(), environment, output)) {}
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
  static testing::Process::Options options(const std::optional<std::string>& home, const Folders* folders,
                                           const std::map<std::string, std::optional<std::string>>& environment,
                                           const std::optional<std::filesystem::path>& output) {
    testing::Process::Options options{.environment = folders->environment()};
    if (output) options.output = *output;
    options.environment["VELMIRO_HOME_URL"] = home;
    options.environment[testing::kOpenWithoutInstalling] = "1";
    for (const auto& [name, value] : environment) options.environment[name] = value;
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

// Without a display it can open (none named, or one that refuses it), the app
// says so on its error output and ends with status 1: no crash inside the web
// engine, which needs a display before the first page.
TEST(VelmiroStart, WithoutADisplayItSaysSoAndEnds) {
  struct Case {
    const char* what;
    std::optional<std::string> display;
  };
  for (const Case& c : {Case{"no display named", std::nullopt}, Case{"a display nobody serves", ":4711"}}) {
    SCOPED_TRACE(c.what);
    Folders folders;
    folders.completeWelcome();
    std::filesystem::path output = std::filesystem::path(folders.path()) / "output";
    testing::Process::Options options{.environment = folders.environment()};
    options.environment["DISPLAY"] = c.display;
    options.environment["WAYLAND_DISPLAY"] = std::nullopt;
    options.environment["VELMIRO_HOME_URL"] = "http://127.0.0.1:9/";
    options.output = output;
    testing::Process app({testing::velmiroExecutable()}, options);
    EXPECT_EQ(app.waitForExit(), 1);
    std::ifstream file(output);
    std::string said((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(said.find("Velmiro: cannot open the display"), std::string::npos) << said;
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

    ASSERT_TRUE(platform::ui::probe::activateWindow(welcome->id));
    ASSERT_TRUE(platform::ui::probe::pressKeys("Escape"));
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

// Run from a bundle tree that the package did not install (the build's own),
// the app first offers the install and makes no main window until the person
// opens it without installing; the same bundle where the package puts it
// ("<prefix>/lib/velmiro", the package's desktop entry beside) offers nothing.
TEST(VelmiroStart, OffersTheInstallOnlyOutsideThePackagesPlace) {
  StandInWebApp web;
  web.page("/", "<html><body>Stand-in web app</body></html>");
  {
    Velmiro app(web.url("/"), nullptr, {{testing::kOpenWithoutInstalling, std::nullopt}});
    auto offer = app.waitForWindow("Set up Velmiro");
    ASSERT_TRUE(offer);
    ASSERT_TRUE(runUntil([&] { return item(app.pid(), "label", "Install Velmiro").has_value(); },
                         std::chrono::seconds(20)));
    EXPECT_TRUE(item(app.pid(), "push button", "Show in File Manager"));
    for (const auto& w : windowsOf(app.pid())) EXPECT_NE(w.title, "Velmiro");
    ASSERT_TRUE(runUntil([&] { return platform::ui::probe::pressItem(app.pid(), "push button", "Open without installing"); },
                         std::chrono::seconds(20)));
    ASSERT_TRUE(app.waitForWindow("Velmiro"));
    EXPECT_TRUE(runUntil([&] { return !app.waitForWindow("Set up Velmiro", std::chrono::seconds(0)); },
                         std::chrono::seconds(10)));
    EXPECT_TRUE(app.stop());
  }
  {
    testing::TemporaryFolder prefix("velmiro-prefix-XXXXXX");
    std::filesystem::path lib = std::filesystem::path(prefix.path()) / "usr/lib/velmiro";
    std::filesystem::path applications = std::filesystem::path(prefix.path()) / "usr/share/applications";
    std::filesystem::create_directories(lib);
    std::filesystem::create_directories(applications);
    // Linked where the file system allows: nothing here changes the files.
    std::string from = "'" + testing::bundleRoot() + "/Velmiro.app' '" + lib.string() + "/'";
    ASSERT_EQ(std::system(("cp -al " + from + " 2>/dev/null || cp -a " + from).c_str()), 0);
    std::string executable = (lib / "Velmiro.app/Contents/MacOS/Velmiro").string();
    std::string entry = (applications / (std::string(build_settings::kAppIdentifier) + ".desktop")).string();
    std::string text = "[Desktop Entry]\nType=Application\nName=Velmiro\nExec=" + executable + " %u\n";
    ASSERT_TRUE(g_file_set_contents(entry.c_str(), text.c_str(), -1, nullptr));
    Velmiro app(web.url("/"), nullptr, {{testing::kOpenWithoutInstalling, std::nullopt}}, executable);
    ASSERT_TRUE(app.waitForWindow("Velmiro"));
    for (const auto& w : windowsOf(app.pid())) EXPECT_NE(w.title, "Set up Velmiro");
    EXPECT_FALSE(item(app.pid(), "label", "Install Velmiro"));
    EXPECT_TRUE(app.stop());
  }
}

// The app from its bundle, with the web process extension of that bundle: a real
// click on a foreign link reaches the default browser (a probe desktop entry of
// the private folders) and not the foreign server; a foreign child frame loads;
// the page survives its own script navigation to a foreign URL.
TEST(VelmiroStart, ForeignLinksGoToTheDefaultBrowserAndNeverLoadInTheWindow) {
  ASSERT_TRUE(std::filesystem::exists(testing::bundleRoot() +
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

// The camera is never granted without an answer: a first getUserMedia shows
// the app's prompt; "Don't Allow" fails the page's request with
// NotAllowedError, and the next start remembers it (no prompt, the request
// fails at once). The engine's mock camera stands in for a real one.
TEST(VelmiroStart, AFirstCameraRequestAsksAndARefusalIsRemembered) {
  StandInWebApp web;
  web.page("/", "<html><body>Stand-in web app<script>"
                "const ask = () => {"
                "  if (document.visibilityState !== 'visible' || !document.hasFocus()) { setTimeout(ask, 100); return; }"
                "  navigator.mediaDevices.getUserMedia({video: true}).then("
                "    s => { s.getTracks().forEach(t => t.stop()); fetch('/capture/granted'); },"
                "    e => fetch('/capture/' + e.name));"
                "};"
                "ask();"
                "</script></body></html>");
  Folders folders;
  folders.completeWelcome();
  const std::map<std::string, std::optional<std::string>> mock = {{"VELMIRO_MOCK_CAPTURE_DEVICES", "1"}};
  {
    Velmiro app(web.url("/"), &folders, mock);
    ASSERT_TRUE(app.waitForWindow("Velmiro"));
    ASSERT_TRUE(runUntil([&] { return item(app.pid(), "label", "Allow Velmiro to use your camera?").has_value(); },
                         std::chrono::seconds(30)));
    EXPECT_TRUE(runUntil([&] { return item(app.pid(), "push button", "Allow").has_value(); }, std::chrono::seconds(20)));
    EXPECT_EQ(web.count("127.0.0.1", "/capture/granted") + web.count("127.0.0.1", "/capture/NotAllowedError"), 0);
    ASSERT_TRUE(runUntil([&] { return platform::ui::probe::pressItem(app.pid(), "push button", "Don't Allow"); },
                         std::chrono::seconds(20)));
    ASSERT_TRUE(runUntil([&] { return web.count("127.0.0.1", "/capture/NotAllowedError") == 1; },
                         std::chrono::seconds(20)));
    EXPECT_EQ(web.count("127.0.0.1", "/capture/granted"), 0);
    EXPECT_NE(folders.defaults().find("CaptureAuthorization.camera=false"), std::string::npos) << folders.defaults();
    EXPECT_TRUE(app.stop());
  }
  Velmiro app(web.url("/"), &folders, mock);
  ASSERT_TRUE(app.waitForWindow("Velmiro"));
  ASSERT_TRUE(runUntil([&] { return web.count("127.0.0.1", "/capture/NotAllowedError") == 2; },
                       std::chrono::seconds(30)));
  // Refused at once: the sheet offered is the way to turn the camera back on, not the prompt.
  ASSERT_TRUE(runUntil([&] { return item(app.pid(), "push button", "Not now").has_value(); }, std::chrono::seconds(20)));
  EXPECT_FALSE(item(app.pid(), "label", "Allow Velmiro to use your camera?"));
  EXPECT_EQ(web.count("127.0.0.1", "/capture/granted"), 0);
  EXPECT_TRUE(app.stop());
}

// The app's icon is on its window, in the desktop entry it writes (with the
// icon theme folder installed beside it) and in About, which shows the
// bundle's version and belongs to the main window.
TEST(VelmiroStart, TheIconIsOnTheWindowTheDesktopEntryAndAbout) {
  StandInWebApp web;
  web.page("/", "<html><body>Stand-in web app</body></html>");
  Folders folders;
  folders.completeWelcome();
  Velmiro app(web.url("/"), &folders);
  auto main = app.waitForWindow("Velmiro");
  ASSERT_TRUE(main);
  const std::string id = build_settings::kAppIdentifier;
  std::string icon = commandOutput("xprop -id " + std::to_string(main->id) + " _NET_WM_ICON");
  EXPECT_EQ(icon.rfind("_NET_WM_ICON(CARDINAL) = ", 0), 0u) << icon.substr(0, 200);
  std::string entry;
  {
    gchar* text = nullptr;
    if (g_file_get_contents((folders.path() + "/XDG_DATA_HOME/applications/" + id + ".desktop").c_str(), &text,
                            nullptr, nullptr)) {
      entry = text;
    }
    g_free(text);
  }
  EXPECT_NE(entry.find("\nIcon=" + id + "\n"), std::string::npos) << entry;
  for (const char* size : {"16x16", "48x48", "256x256", "512x512"}) {
    EXPECT_TRUE(std::filesystem::exists(folders.path() + "/XDG_DATA_HOME/icons/hicolor/" + size + "/apps/" + id + ".png"))
        << size;
  }
  EXPECT_TRUE(std::filesystem::exists(folders.path() + "/XDG_DATA_HOME/icons/hicolor/scalable/apps/" + id + ".svg"));

  // About, through the application's own action.
  std::string path = "/" + id;
  for (char& c : path) c = c == '.' ? '/' : c == '-' ? '_' : c;
  commandOutput("gdbus call --session --dest " + id + " --object-path " + path +
                " --method org.gtk.Actions.Activate about [] {}");
  auto about = app.waitForWindow("About Velmiro");
  ASSERT_TRUE(about);
  EXPECT_EQ(about->transientFor, main->id);
  EXPECT_TRUE(runUntil([&] { return item(app.pid(), "label", build_settings::kVersion).has_value(); },
                       std::chrono::seconds(20)));
  EXPECT_TRUE(app.stop());
}

// The window `info` as it is on the screen (raised first), as a PNG at `path`;
// the mean of its grey levels (0 black to 1 white), or -1 when it could not be
// taken. The screen is cut, since the web view draws past the window's own image.
double screenshot(const ProbedWindow& info, const std::string& path) {
  commandOutput("xdotool windowactivate --sync " + std::to_string(info.id));
  std::string geometry = commandOutput("xwininfo -id " + std::to_string(info.id));
  auto field = [&](const std::string& name) {
    auto at = geometry.find(name);
    return at == std::string::npos ? std::string("0") : std::to_string(std::atoi(geometry.c_str() + at + name.size()));
  };
  commandOutput("import -window root -crop " + field("Width:") + "x" + field("Height:") + "+" +
                field("Absolute upper-left X:") + "+" + field("Absolute upper-left Y:") + " +repage png:" + path);
  std::string mean = commandOutput("convert " + path + " -colorspace Gray -format %[fx:mean] info:");
  return mean.empty() ? -1 : std::stod(mean);
}

// Whether the picture at `path` has a row of 200 pixels of the colour `rgb`.
bool shows(const std::string& path, const std::string& rgb) {
  std::string ppm = path + ".ppm";
  commandOutput("convert " + path + " -depth 8 ppm:" + ppm);
  gchar* data = nullptr;
  gsize length = 0;
  bool found = false;
  if (g_file_get_contents(ppm.c_str(), &data, &length, nullptr)) {
    std::string pixel;
    for (std::size_t i = 0; i + 1 < rgb.size(); i += 2) pixel.push_back(static_cast<char>(std::stoi(rgb.substr(i, 2), nullptr, 16)));
    std::string row;
    for (int i = 0; i < 200; ++i) row += pixel;
    found = std::string(data, length).find(row) != std::string::npos;
  }
  g_free(data);
  g_remove(ppm.c_str());
  return found;
}

// The onboarding window, the main window and a popup in Adwaita's light and
// dark styles, as a person chooses them on X11 (GTK's settings.ini): each takes
// the style, the web page too (prefers-color-scheme). The pictures are kept
// (screenshots/app-<window>-<style>.png) for a person to look at.
TEST(VelmiroStart, TheWindowsTakeTheLightAndTheDarkStyle) {
  StandInWebApp web;
  const std::string page =
      "<html><head><meta name='color-scheme' content='light dark'><style>body{font:20px sans-serif;margin:40px}"
      ".mark{width:400px;height:40px;background:#d4ecd4}"
      "@media (prefers-color-scheme: dark){body{background:#1e1e1e;color:#eeeeee}.mark{background:#1f4d1f}}"
      "</style></head><body><h1>Stand-in web app</h1><p>PAGE</p><div class='mark'></div><script>"
      "const open = () => { if (document.visibilityState !== 'visible') { setTimeout(open, 100); return; }"
      "  if (WITH_POPUP) { const w = window.open('about:blank'); w.location = '/popup'; } };"
      "open();</script></body></html>";
  auto pageWith = [&](const std::string& text, bool popup) {
    std::string p = page;
    p.replace(p.find("PAGE"), 4, text);
    p.replace(p.find("WITH_POPUP"), 10, popup ? "true" : "false");
    return p;
  };
  web.page("/", pageWith("The main window", true));
  web.page("/popup", pageWith("A popup of the web app", false));
  std::string folder = std::string("screenshots");
  g_mkdir_with_parents(folder.c_str(), 0755);
  for (const std::string style : {"light", "dark"}) {
    SCOPED_TRACE(style);
    Folders folders;
    if (style == "dark") {
      std::string gtk = folders.path() + "/XDG_CONFIG_HOME/gtk-4.0";
      g_mkdir_with_parents(gtk.c_str(), 0700);
      g_file_set_contents((gtk + "/settings.ini").c_str(),
                          "[Settings]\ngtk-application-prefer-dark-theme=true\ngtk-theme-name=Adwaita-dark\n", -1,
                          nullptr);
    }
    auto styled = [&](double mean) { return style == "dark" ? mean >= 0 && mean < 0.35 : mean > 0.6; };
    // The page's mark in its colour for the style: the page is drawn and takes the style.
    const std::string mark = style == "dark" ? "1f4d1f" : "d4ecd4";
    Velmiro app(web.url("/"), &folders);
    auto welcome = app.waitForWindow("Set up Velmiro");
    ASSERT_TRUE(welcome);
    ASSERT_TRUE(runUntil([&] { return item(app.pid(), "label", "Welcome to Velmiro").has_value(); },
                         std::chrono::seconds(20)));
    double mean = -1;
    EXPECT_TRUE(runUntil([&] {
      mean = screenshot(*welcome, folder + "/app-onboarding-" + style + ".png");
      return styled(mean);
    }, std::chrono::seconds(10))) << mean;
    commandOutput("xdotool windowactivate --sync " + std::to_string(welcome->id) + " key Escape");
    auto main = app.waitForWindow("Velmiro");
    ASSERT_TRUE(main);
    auto popup = app.waitForWindow("127.0.0.1 \u2014 Velmiro");
    ASSERT_TRUE(popup);
    for (const auto& [window, name] : {std::pair{*popup, "popup"}, std::pair{*main, "main"}}) {
      SCOPED_TRACE(name);
      std::string path = folder + "/app-" + name + "-" + style + ".png";
      EXPECT_TRUE(runUntil([&] {
        mean = screenshot(window, path);
        return styled(mean) && shows(path, mark);
      }, std::chrono::seconds(20))) << mean;
    }
    EXPECT_TRUE(app.stop());
  }
}

// On Wayland a client cannot place its windows: a popup the page opens while
// the main window is shown is made transient for it (the app's own Wayland
// requests name the main window's toplevel its parent), and the compositor
// places it. sway floats it over the middle of the main window, which a tiled
// main window fills. GNOME Shell 43 centres only modal dialogs on their
// parent and puts a transient window where its own placement finds room (at
// the work area's top-left corner here), so there only the parent is checked.
TEST(VelmiroStart, PopupsGoOverTheShownMainWindow) {
  if (!platform::ui::probe::onWayland()) GTEST_SKIP() << "X11 windows are moved to their monitor's centre instead";
  StandInWebApp web;
  // The page opens its popup once the stand-in serves "/go".
  web.page("/", "<html><body>Stand-in web app<script>"
                "const wait = () => fetch('/go').then(r => r.ok ? r.text() : '').catch(() => '').then(t => {"
                "  if (t !== 'go') { setTimeout(wait, 100); return; }"
                "  const w = window.open('about:blank'); w.location = '/popup'; });"
                "wait();</script></body></html>");
  web.page("/popup", "<html><body>A popup of the web app</body></html>");
  Folders folders;
  folders.completeWelcome();
  const std::filesystem::path log = std::filesystem::path(folders.path()) / "wayland.log";
  Velmiro app(web.url("/"), &folders, {{"WAYLAND_DEBUG", "client"}}, testing::velmiroExecutable(), log);
  auto main = app.waitForWindow("Velmiro");
  ASSERT_TRUE(main);
  if (platform::ui::probe::onSway()) {
    // Tiled, as sway has a new window by default (the test desktop floats them).
    ASSERT_TRUE(platform::ui::probe::setFloating(main->id, false));
    ASSERT_TRUE(runUntil([&] {
      auto place = platform::ui::probe::swayPlace(main->id);
      return place && !place->floating;
    }, std::chrono::seconds(10)));
  }
  web.page("/go", "go", "text/plain");
  std::optional<ProbedWindow> popup;
  ASSERT_TRUE(runUntil([&] {
    for (const auto& w : windowsOf(app.pid())) {
      if (w.id != main->id && w.width > 0) popup = w;
    }
    return popup.has_value() || !app.running();
  }, std::chrono::seconds(30)));
  ASSERT_TRUE(popup);
  if (platform::ui::probe::onSway()) {
    auto popupPlace = platform::ui::probe::swayPlace(popup->id);
    ASSERT_TRUE(popupPlace);
    EXPECT_TRUE(popupPlace->floating);
  }
  // Both windows' frames as the compositor shows them now: sway lays the
  // main window out again a moment after it has turned it tiled, and a read
  // taken in between is no place it keeps.
  platform::Rect p, m;
  double offX = 0, offY = 0;
  auto centred = [&] {
    auto popupFrame = platform::ui::probe::shownFrame(popup->id);
    auto mainFrame = platform::ui::probe::shownFrame(main->id);
    if (!popupFrame || !mainFrame) return false;
    p = *popupFrame;
    m = *mainFrame;
    offX = (p.x + p.width / 2) - (m.x + m.width / 2);
    offY = (p.y + p.height / 2) - (m.y + m.height / 2);
    return !platform::ui::probe::onSway() || (std::abs(offX) <= 20 && std::abs(offY) <= 20);
  };
  EXPECT_TRUE(runUntil(centred, std::chrono::seconds(10))) << offX << ", " << offY;
  std::cout << "popup at " << p.x << ", " << p.y << " (" << p.width << " x " << p.height << "), main at " << m.x << ", "
            << m.y << " (" << m.width << " x " << m.height << "), off its middle: " << offX << ", " << offY << "\n";
  EXPECT_TRUE(app.stop());

  // The first toplevel the app made is the main window's; the popup's names it.
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  const std::string requests = text.str();
  std::smatch first;
  ASSERT_TRUE(std::regex_search(requests, first, std::regex(R"(get_toplevel\(new id (xdg_toplevel@\d+)\))")));
  EXPECT_NE(requests.find(".set_parent(" + first[1].str() + ")"), std::string::npos)
      << "no toplevel was made a child of " << first[1];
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
