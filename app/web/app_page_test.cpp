// The app's page in the main window as a person moves through it, in a real web
// view on a local stand-in of the web app: which documents the bridges serve
// (after Back, after the gate stopped a redirect, a sandboxed document of the
// app's URL), what child frames may show, and the page's own downloads.
#include <glib.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "app/notifications/native_notifications.h"
#include "app/testing/stand_ins.h"
#include "app/web/download_store.h"
#include "app/web/web_window.h"
#include "base/executor.h"
#include "platform/app_registry/application_registry.h"
#include "platform/app_registry/testing/fake_application_registry.h"
#include "platform/notifications/testing/fake_notifications.h"
#include "platform/pasteboard/pasteboard.h"
#include "platform/pasteboard/testing/fake_pasteboard.h"
#include "platform/ui/probe/probe.h"
#include "platform/web/webkit_web.h"
#include "tests/web_harness/web_harness.h"

namespace velmiro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::PageScript;

const Json kDisconnected = {{"state", "disconnected"}, {"online", false}, {"permissions", Json::object()}};

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AppPage : public ::testing::Test {
 protected:
  void SetUp() override {
    web_ = platform::makeWebKitPlatform();
    notifications_->start(*WebOrigin::from(Url::parse(app_.url("/"))));
    onboarding_ = makeOnboardingStandIn(computer_, *Url::parse(app_.url("/")));
    temporary_ = folder("velmiro-page-tmp");
  }
  void TearDown() override {
    for (auto& p : folders_) fs::remove_all(p);
  }
  std::unique_ptr<WebWindow> open() {
    WebWindowEnvironment env{application_, *web_, *notifications_, std::nullopt};
    env.openOutside = [this](const Url& url) { opened_.push_back(url.str()); };
    env.downloads = downloads_;
    env.desktopSignInForAnyHome = true;
    env.desktopAuthServices.registry = &registry_;
    env.desktopAuthServices.pasteboard = &pasteboard_;
    auto home = Url::parse(app_.url("/"));
    auto w = std::make_unique<WebWindow>(MacAppConfiguration(*home, *WebOrigin::from(home)), computer_, *onboarding_,
                                         env);
    w->showWindow();
    // The store's failures, as the window would show them.
    downloads_->reportError = [this](const std::string& m, const std::string&) { reports_.push_back(m); };
    return w;
  }
  fs::path folder(const std::string& name) {
    fs::path p = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    folders_.push_back(p);
    return p;
  }
  // What OrvanesTandemry.status() gives the page shown: its value, or the code it was refused with.
  static Json status(PageScript& page) {
    auto r = page.runAsync("try { return await OrvanesTandemry.status(); } catch (e) { return 'refused: ' + e.code; }");
    return r.value.value_or(Json("no answer"));
  }
  static void settle() { testing::runUntil([] { return false; }, 400ms); }
  // A click of the person's pointer in the middle of the test's window.
  static bool clickInWindow() {
    auto window = platform::ui::probe::findWindow(::getpid());
    if (!window || !platform::ui::probe::activateWindow(window->id)) return false;
    std::string command = "xdotool mousemove --window " + std::to_string(window->id) + " " +
                          std::to_string(window->width / 2) + " " + std::to_string(window->height / 2) + " click 1";
    int status = 0;
    return g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr) && status == 0;
  }

  MainExecutor executor_;
  platform::FakeApplicationRegistry registry_;
  platform::FakePasteboard pasteboard_;
  testing::HarnessApplication application_;
  testing::StandInWebApp app_;
  std::unique_ptr<platform::WebPlatform> web_;
  std::shared_ptr<platform::NotificationCenter> center_ = std::make_shared<platform::FakeNotificationCenter>();
  std::shared_ptr<Notifications> notifications_ =
      std::make_shared<NativeNotifications>(NativeNotificationsEnvironment{application_, center_, {}});
  TandemryCoordinator computer_;
  std::shared_ptr<OnboardingFlow> onboarding_;
  std::vector<std::string> opened_;
  std::vector<std::string> reports_;
  std::vector<fs::path> folders_;
  fs::path temporary_;
  // The save panel: each one waits for the test to answer it.
  struct Panel {
    platform::SavePanelOptions options;
    std::function<void(std::optional<std::string>)> done;
  };
  std::vector<Panel> panels_;
  std::shared_ptr<DownloadStore> downloads_ = std::make_shared<DownloadStore>(DownloadStore::Services{
      [this](const platform::SavePanelOptions& o, std::function<void(std::optional<std::string>)> done) {
        panels_.push_back({o, std::move(done)});
      },
      [this] { return temporary_.string(); }, [] { return std::string("/nowhere/Downloads"); }});
};

// ---- Which documents the bridges serve ----------------------------------------------------------

TEST_F(AppPage, APageShownAgainByBackAndForwardIsServed) {
  app_.page("/", "<html><body>home</body></html>");
  app_.page("/next", "<html><body>next</body></html>");
  auto window = open();
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  EXPECT_EQ(status(page), kDisconnected);
  ASSERT_TRUE(page.run("location.href = '/next'").ok());
  ASSERT_TRUE(page.waitForPage(app_.url("/next")));
  EXPECT_EQ(status(page), kDisconnected);
  for (const char* step : {"back", "forward", "back"}) {
    SCOPED_TRACE(step);
    if (std::string(step) == "back") {
      window->webView().goBack();
    } else {
      window->webView().goForward();
    }
    ASSERT_TRUE(page.waitForPage(app_.url(std::string(step) == "back" ? "/" : "/next")));
    EXPECT_EQ(status(page), kDisconnected);
  }
}

TEST_F(AppPage, ThePageKeptAfterTheGateStoppedARedirectIsServed) {
  app_.redirect("/away", app_.url("/redirected", "localhost"));
  app_.page("/", "<html><body><a id='away' href='/away'>away</a></body></html>");
  auto window = open();
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  EXPECT_EQ(status(page), kDisconnected);
  ASSERT_TRUE(page.run("window.state = 4; document.getElementById('away').click()").ok());
  ASSERT_TRUE(testing::runUntil([&] { return !opened_.empty(); }, 10s));
  ASSERT_TRUE(testing::runUntil([&] { return !window->webView().isLoading(); }, 10s));
  EXPECT_EQ(page.run("window.state").value, Json(4));
  EXPECT_EQ(app_.count("localhost", "/redirected"), 0);
  EXPECT_EQ(status(page), kDisconnected);
  EXPECT_EQ(page.runAsync("return await OrvanesDesktopAuth.status();").value, (Json{{"state", "idle"}}));
}

TEST_F(AppPage, ASandboxedDocumentOfTheAppsURLSpeaksForNoOne) {
  // The same page with and without a sandbox: only the one of the app's
  // origin (not merely its URL) gets the bridges' answers.
  const std::string body =
      "<html><body><script>window.seenOrigin = self.origin;</script></body></html>";
  app_.page("/", body);
  app_.page("/sandboxed", body);
  app_.header("/sandboxed", "Content-Security-Policy", "sandbox allow-scripts");
  auto window = open();
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  const std::string notificationPermission =
      "try { return await window.webkit.messageHandlers.orvanesNotifications.postMessage("
      "{operation: 'permission', params: {}}); } catch (e) { return 'refused: ' + e.message; }";
  const std::string signIn =
      "try { return await OrvanesDesktopAuth.status(); } catch (e) { return 'refused: ' + e.message; }";
  EXPECT_EQ(status(page), kDisconnected);
  EXPECT_EQ(page.runAsync(signIn).value, (Json{{"state", "idle"}}));
  auto permission = page.runAsync(notificationPermission).value.value_or(Json());
  EXPECT_TRUE(permission.is_string() && permission.get<std::string>().rfind("refused", 0) != 0) << permission;

  window->open(*Url::parse(app_.url("/sandboxed")));
  ASSERT_TRUE(page.waitForPage(app_.url("/sandboxed")));
  EXPECT_EQ(page.run("window.seenOrigin").value, Json("null"));
  EXPECT_EQ(status(page), Json("refused: untrusted_document"));
  EXPECT_EQ(page.runAsync(signIn).value, Json("refused: invalid_request"));
  EXPECT_EQ(page.runAsync(notificationPermission).value, Json("refused: untrusted_document"));
}

// ---- Child frames and the page's own documents --------------------------------------------------

TEST_F(AppPage, ChildFramesShowTheirOwnDocumentsWhileTheTopFrameKeepsTheAppPage) {
  app_.page("/", R"(<html><body><script>
    window.reports = [];
    addEventListener('message', (e) => window.reports.push(e.data));
    const frame = (set) => { const f = document.createElement('iframe'); set(f); document.body.appendChild(f); return f; };
    window.srcdoc = frame((f) => { f.srcdoc = '<p>inline</p>'; });
    window.blank = frame((f) => { f.src = 'about:blank'; });
    frame((f) => { f.src = "data:text/html,<p>x y</p><script>parent.postMessage('data ' + document.body.innerHTML, '*')</scr" + "ipt>"; });
    window.blob = frame((f) => { f.src = URL.createObjectURL(new Blob(['<p>from a blob</p>'], {type: 'text/html'})); });
  </script></body></html>)");
  auto window = open();
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  ASSERT_TRUE(page.waitFor("window.reports.length === 1 && srcdoc.contentDocument.body &&"
                           " srcdoc.contentDocument.body.innerHTML === '<p>inline</p>' &&"
                           " blob.contentDocument.body && blob.contentDocument.body.innerHTML === '<p>from a blob</p>'"));
  EXPECT_EQ(page.run("window.reports[0].slice(0, 15)").value, Json("data <p>x y</p>"));
  EXPECT_EQ(page.run("blank.contentWindow.location.href").value, Json("about:blank"));
  // A child frame of the page's own document navigates again.
  ASSERT_TRUE(page.run("srcdoc.contentWindow.location.href = 'about:blank'; true").ok());
  ASSERT_TRUE(page.waitFor("srcdoc.contentWindow.location.href === 'about:blank'"));

  // The same documents never take the top frame's place, however often asked,
  // whether by the page's own script or by one of its frames.
  ASSERT_TRUE(page.run("window.state = 5; true").ok());
  const std::string blobURL = "URL.createObjectURL(new Blob(['<p>top</p>'], {type: 'text/html'}))";
  const std::string attempts[] = {
      "location.href = 'about:blank'",
      "location.href = 'about:blank'",
      "location.href = " + blobURL,
      "location.href = " + blobURL,
      "location.href = 'data:text/html,<p>top</p>'",
      "blank.contentWindow.eval(\"top.location.href = 'about:blank'\")",
      "window.open('about:blank', '_self')",
  };
  for (const auto& attempt : attempts) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(page.run(attempt + "; true").ok());
    settle();
    EXPECT_EQ(page.run("window.state").value, Json(5));
    EXPECT_EQ(window->webView().url(), app_.url("/"));
    EXPECT_EQ(status(page), kDisconnected);
  }
  EXPECT_TRUE(opened_.empty());
  EXPECT_FALSE(window->window()->hasAttachedSheet());
}

TEST_F(AppPage, DownloadsThePageMakesAreSavedLikeAnyOther) {
  app_.page("/", R"(<html><body><script>
    window.save = (url, name) => { const a = document.createElement('a'); a.href = url; a.download = name; a.click(); };
  </script></body></html>)");
  auto window = open();
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  fs::path target = folder("velmiro-page-downloads");
  struct Case {
    const char* what;
    std::string script;
    std::string name;
    std::string data;
  } cases[] = {
      {"a blob", "save(URL.createObjectURL(new Blob(['made by the page'], {type: 'text/plain'})), 'notes.txt')",
       "notes.txt", "made by the page"},
      {"a data: URL", "save('data:text/csv,a%2Cb%0A1%2C2', 'table.csv')", "table.csv", "a,b\n1,2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    panels_.clear();
    ASSERT_TRUE(page.run(c.script + "; true").ok());
    ASSERT_TRUE(testing::runUntil([&] { return panels_.size() == 1; }, 10s));
    EXPECT_EQ(panels_[0].options.nameFieldValue, c.name);
    panels_[0].done((target / c.name).string());
    ASSERT_TRUE(testing::runUntil([&] { return fs::exists(target / c.name) && downloads_->downloadCount() == 0; },
                                  10s));
    EXPECT_EQ(readFile(target / c.name), c.data);
  }
  EXPECT_TRUE(reports_.empty());
  EXPECT_TRUE(fs::is_empty(temporary_));
  EXPECT_EQ(window->webView().url(), app_.url("/"));
}

// A page's download in each form pages make it, started by the person's click
// (the link itself, or a button whose handler makes the link): saved once the
// panel is answered, and told in a notice whose click opens the file.
TEST_F(AppPage, DownloadsStartedByThePersonsClickAreSavedAndTold) {
  // Each page fills the window with what the person clicks.
  const std::string fill = "style='position:fixed;inset:0;display:block;font-size:40px'";
  app_.page("/in-document", "<html><body><a id='l' download='notes.txt' " + fill + R"(>Save</a><script>
    document.getElementById('l').href = URL.createObjectURL(new Blob(['from a link'], {type: 'text/plain'}));
  </script></body></html>)");
  app_.page("/appended", "<html><body><button id='b' " + fill + R"(>Save</button><script>
    document.getElementById('b').onclick = () => {
      const url = URL.createObjectURL(new Blob(['appended and revoked'], {type: 'application/octet-stream'}));
      const a = document.createElement('a');
      a.href = url; a.download = 'made.bin';
      document.body.appendChild(a); a.click(); a.remove(); URL.revokeObjectURL(url);
    };
  </script></body></html>)");
  app_.page("/detached-data", "<html><body><button id='b' " + fill + R"(>Save</button><script>
    document.getElementById('b').onclick = () => {
      const a = document.createElement('a');
      a.href = 'data:text/csv,a%2Cb%0A1%2C2'; a.download = 'table.csv'; a.click();
    };
  </script></body></html>)");
  app_.page("/data-in-document", "<html><body><a download='page.html' href='data:text/html,<p>x y</p>' " + fill +
                                     ">Save</a></body></html>");
  app_.page("/", "<html><body>home</body></html>");
  auto window = open();
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  fs::path target = folder("velmiro-clicked-downloads");
  auto* center = static_cast<platform::FakeNotificationCenter*>(center_.get());
  struct Case {
    const char* path;
    const char* name;
    const char* data;
  } cases[] = {
      {"/in-document", "notes.txt", "from a link"},
      {"/appended", "made.bin", "appended and revoked"},
      {"/detached-data", "table.csv", "a,b\n1,2"},
      {"/data-in-document", "page.html", "<p>x y</p>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    window->webView().load(platform::URLRequest{app_.url(c.path)});
    ASSERT_TRUE(page.waitForPage(app_.url(c.path)));
    panels_.clear();
    center->delivered.clear();
    ASSERT_TRUE(clickInWindow());
    ASSERT_TRUE(testing::runUntil([&] { return panels_.size() == 1; }, 10s)) << "no save panel";
    EXPECT_EQ(panels_[0].options.nameFieldValue, c.name);
    panels_[0].done((target / c.name).string());
    ASSERT_TRUE(testing::runUntil([&] { return fs::exists(target / c.name) && downloads_->downloadCount() == 0; },
                                  10s));
    EXPECT_EQ(readFile(target / c.name), c.data);
    ASSERT_TRUE(testing::runUntil([&] { return !center->delivered.empty(); }, 5s));
    const auto& notice = center->delivered.back().request;
    EXPECT_EQ(notice.content.title, NativeNotifications::kDownloadTitle);
    EXPECT_EQ(notice.content.body, c.name);
    opened_.clear();
    EXPECT_TRUE(center->click(notice.identifier));
    ASSERT_TRUE(testing::runUntil([&] { return !opened_.empty(); }, 5s));
    EXPECT_EQ(opened_, std::vector<std::string>{"file://" + (target / c.name).string()});
    EXPECT_EQ(window->webView().url(), app_.url(c.path));
  }
  EXPECT_TRUE(reports_.empty());
}

// ---- Downloads that end badly or meet a file of their name ---------------------------------------

TEST_F(AppPage, ADownloadCutShortFailsAndKeepsNothing) {
  app_.cutShortAttachment("/big.bin", std::string(1 << 20, 'x'), 5000000);
  app_.page("/", "<html><body><a id='d' href='/big.bin'>d</a></body></html>");
  auto window = open();
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  fs::path target = folder("velmiro-page-cut");
  ASSERT_TRUE(page.run("document.getElementById('d').click(); true").ok());
  ASSERT_TRUE(testing::runUntil([&] { return panels_.size() == 1; }, 10s));
  panels_[0].done((target / "big.bin").string());
  ASSERT_TRUE(testing::runUntil([&] { return downloads_->downloadCount() == 0; }, 15s));
  EXPECT_EQ(reports_, std::vector<std::string>{DownloadStore::kCouldNotFinish});
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_TRUE(fs::is_empty(temporary_));
}

// The chosen folder's disk is full when the download is moved there: the
// complete file stays in the private staging folder, the user's alone, and the
// sheet's detail says where and why; nothing is left half-written in the
// chosen folder.
TEST_F(AppPage, AFullDiskKeepsTheCompleteFileAndSaysWhere) {
  fs::path full = folder("velmiro-full-disk");
  if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
    GTEST_SKIP() << "a small file system cannot be mounted here (needs root): " << std::strerror(errno);
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{full};
  std::vector<std::pair<std::string, std::string>> details;
  const std::string data(1 << 20, 'd');
  app_.attachment("/big.bin", data);
  app_.page("/", "<html><body><a id='d' href='/big.bin'>d</a></body></html>");
  auto window = open();
  downloads_->reportError = [&](const std::string& m, const std::string& d) { details.push_back({m, d}); };
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  ASSERT_TRUE(page.run("document.getElementById('d').click(); true").ok());
  ASSERT_TRUE(testing::runUntil([&] { return panels_.size() == 1; }, 10s));
  panels_[0].done((full / "big.bin").string());
  ASSERT_TRUE(testing::runUntil([&] { return downloads_->downloadCount() == 0; }, 15s));
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].first, DownloadStore::kCouldNotSave);
  std::vector<fs::path> kept(fs::directory_iterator(temporary_), fs::directory_iterator{});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(readFile(kept[0]), data);
  EXPECT_NE(details[0].second.find(kept[0].string()), std::string::npos) << details[0].second;
  EXPECT_NE(details[0].second.find(std::strerror(ENOSPC)), std::string::npos) << details[0].second;
  struct stat file {}, staging {};
  ASSERT_EQ(::stat(kept[0].c_str(), &file), 0);
  ASSERT_EQ(::stat(temporary_.c_str(), &staging), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(staging.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_empty(full));
}

TEST_F(AppPage, ALaterDownloadOfTheSameNameKeepsTheEarlierOne) {
  app_.attachment("/first.bin", "the first");
  app_.attachment("/second.bin", "the second");
  app_.page("/", "<html><body><a id='a' href='/first.bin'>a</a><a id='b' href='/second.bin'>b</a></body></html>");
  auto window = open();
  PageScript page(window->webView());
  ASSERT_TRUE(page.waitForPage(app_.url("/")));
  fs::path target = folder("velmiro-page-same-name");
  // Both panels are answered with the same new name before either download ends.
  ASSERT_TRUE(page.run("document.getElementById('a').click(); true").ok());
  ASSERT_TRUE(testing::runUntil([&] { return panels_.size() == 1; }, 10s));
  ASSERT_TRUE(page.run("document.getElementById('b').click(); true").ok());
  ASSERT_TRUE(testing::runUntil([&] { return panels_.size() == 2; }, 10s));
  panels_[0].done((target / "file.bin").string());
  panels_[1].done((target / "file.bin").string());
  ASSERT_TRUE(testing::runUntil([&] { return downloads_->downloadCount() == 0; }, 15s));
  std::set<std::string> contents = {readFile(target / "file.bin"), readFile(target / "file (1).bin")};
  EXPECT_EQ(contents, (std::set<std::string>{"the first", "the second"}));
  EXPECT_TRUE(reports_.empty());

  // A file that was there when the panel closed was confirmed there: it is replaced.
  ASSERT_TRUE(page.run("document.getElementById('b').click(); true").ok());
  ASSERT_TRUE(testing::runUntil([&] { return panels_.size() == 3; }, 10s));
  panels_[2].done((target / "file.bin").string());
  ASSERT_TRUE(testing::runUntil([&] { return downloads_->downloadCount() == 0; }, 15s));
  EXPECT_EQ(readFile(target / "file.bin"), "the second");
  EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace velmiro
