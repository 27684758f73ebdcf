#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/web/cookie_database.h"
#include "platform/web/testing/fake_cookie_store.h"
#include "platform/web/webkit_cookie_store.h"
#include "platform/web/webkit_web.h"
#include "tests/web_harness/web_harness.h"

namespace velmiro::platform {
namespace {

using testing::await;
using testing::PageHarness;
using testing::StandInWebApp;

struct CountingObserver final : HttpCookieStoreObserver {
  void cookiesDidChange(HttpCookieStore&) override { ++changes; }
  int changes = 0;
};

std::vector<HttpCookie> named(const std::vector<HttpCookie>& all, const std::string& prefix) {
  std::vector<HttpCookie> out;
  for (const auto& c : all) {
    if (c.name.rfind(prefix, 0) == 0) out.push_back(c);
  }
  return out;
}

class WebKitCookies : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensureGtk(); }
  MainExecutor executor_;
};

TEST_F(WebKitCookies, WritesReadsAndDeletesExactlyAndTellsEveryChange) {
  auto store = makeWebKitPlatform()->defaultHttpCookieStore();
  ASSERT_TRUE(store);
  CountingObserver observer;
  store->addObserver(observer);

  HttpCookie host{"rt.host", "a", "127.0.0.1", "/", true, true, CookieSameSite::strict,
                  HttpCookie::WallClock::time_point(std::chrono::seconds(4102444800))};
  HttpCookie domain{"rt.domain", "b", ".example.test", "/p", false, false, CookieSameSite::none, std::nullopt};
  await(store->setCookie(host));
  await(store->setCookie(domain));
  // A host-only cookie and a domain cookie of one name and host are two cookies.
  HttpCookie bare{"rt.twin", "1", "example.test", "/"};
  HttpCookie dotted{"rt.twin", "2", ".example.test", "/"};
  await(store->setCookie(bare));
  await(store->setCookie(dotted));
  ASSERT_TRUE(testing::runUntil([&] { return observer.changes >= 4; }));

  auto all = named(await(store->allCookies()), "rt.");
  ASSERT_EQ(all.size(), 4u);
  auto find = [&](const std::string& name, const std::string& d) -> std::optional<HttpCookie> {
    for (const auto& c : all) {
      if (c.name == name && c.domain == d) return c;
    }
    return std::nullopt;
  };
  EXPECT_EQ(find("rt.host", "127.0.0.1"), host);
  EXPECT_EQ(find("rt.domain", ".example.test"), domain);
  EXPECT_TRUE(find("rt.twin", "example.test"));
  EXPECT_TRUE(find("rt.twin", ".example.test"));

  // Same name, domain and path: replaced, not added.
  HttpCookie replaced = host;
  replaced.value = "a2";
  await(store->setCookie(replaced));
  all = named(await(store->allCookies()), "rt.host");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].value, "a2");

  // A deletion with another value removes nothing; with the cookie as read it removes it.
  await(store->deleteCookie(host));
  EXPECT_EQ(named(await(store->allCookies()), "rt.host").size(), 1u);
  int before = observer.changes;
  await(store->deleteCookie(all[0]));
  EXPECT_TRUE(named(await(store->allCookies()), "rt.host").empty());
  ASSERT_TRUE(testing::runUntil([&] { return observer.changes > before; }));

  store->removeObserver(observer);
  for (const auto& c : named(await(store->allCookies()), "rt.")) await(store->deleteCookie(c));
}

TEST_F(WebKitCookies, PagesAndAnswersChangeTheStoreTheViewHandsOut) {
  StandInWebApp app;
  app.page("/", "<html><body>page</body></html>");
  WebViewConfiguration config;
  PageHarness page(config);
  auto store = page.view().httpCookieStore();
  ASSERT_TRUE(store);
  EXPECT_EQ(store, page.web().defaultHttpCookieStore());
  CountingObserver observer;
  store->addObserver(observer);
  ASSERT_TRUE(page.load(app.url("/")));
  ASSERT_TRUE(page.run("document.cookie = 'fromPage=yes; path=/'; true").ok());
  ASSERT_TRUE(testing::runUntil([&] { return observer.changes >= 1; }));
  auto cookies = named(await(store->allCookies()), "fromPage");
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_EQ(cookies[0].domain, "127.0.0.1");
  EXPECT_EQ(cookies[0].value, "yes");
  store->removeObserver(observer);

  // An ephemeral view has a store of its own.
  WebViewConfiguration ephemeral;
  ephemeral.websiteDataStore = WebsiteDataStoreKind::NonPersistent;
  auto other = page.web().makeWebView(ephemeral);
  ASSERT_TRUE(other->httpCookieStore());
  EXPECT_NE(other->httpCookieStore(), store);
  EXPECT_TRUE(named(await(other->httpCookieStore()->allCookies()), "fromPage").empty());
}

// Runs the probe with a data folder of its own; its output, or none on failure.
std::optional<std::string> probe(const std::string& home, const std::string& what) {
  std::string command = "env XDG_DATA_HOME='" + home + "/data' XDG_CACHE_HOME='" + home + "/cache' '" +
                        VELMIRO_COOKIE_PROBE + "' " + what;
  gchar* out = nullptr;
  gint status = 0;
  if (!g_spawn_command_line_sync(command.c_str(), &out, nullptr, &status, nullptr)) return std::nullopt;
  std::string text = out ? out : "";
  g_free(out);
  if (!g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
  return text;
}

TEST_F(WebKitCookies, CookiesWithAnExpirySurviveARestartInAnOwnerOnlyFolder) {
  char* dir = g_dir_make_tmp("velmiro-cookies-XXXXXX", nullptr);
  std::string home = dir;
  g_free(dir);
  ASSERT_TRUE(probe(home, "set"));
  auto read = probe(home, "read");
  ASSERT_TRUE(read);
  EXPECT_NE(read->find("kept=1 127.0.0.1 / expires\n"), std::string::npos) << *read;
  EXPECT_EQ(read->find("dropped="), std::string::npos) << *read;

  for (const char* folder : {"/data/Velmiro/WebKit", "/cache/Velmiro/WebKit", "/data/Velmiro"}) {
    struct stat st {};
    ASSERT_EQ(::stat((home + folder).c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  EXPECT_TRUE(std::filesystem::exists(home + "/data/Velmiro/WebKit/cookies.sqlite"));
  std::filesystem::remove_all(home);
}

// A cookie database that is not one, or is cut short, is moved aside (kept)
// and a new one started: cookies set after it survive a restart again.
TEST_F(WebKitCookies, AnUnreadableCookieDatabaseIsSetAsideAndStartedAnew) {
  struct Case {
    const char* name;
    std::function<void(const std::string& file)> spoil;
  };
  const std::vector<Case> cases = {
      {"not a database", [](const std::string& file) { std::ofstream(file) << "this is no database\n"; }},
      {"cut short",
       [](const std::string& file) {
         auto size = std::filesystem::file_size(file);
         ASSERT_GT(size, 4096u);
         std::filesystem::resize_file(file, size / 2);
       }},
      {"only its header", [](const std::string& file) { std::filesystem::resize_file(file, 100); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char* dir = g_dir_make_tmp("velmiro-cookies-XXXXXX", nullptr);
    std::string home = dir;
    g_free(dir);
    std::string file = home + "/data/Velmiro/WebKit/cookies.sqlite";
    ASSERT_TRUE(probe(home, "set"));
    ASSERT_TRUE(std::filesystem::exists(file));
    c.spoil(file);
    auto first = probe(home, "set");
    ASSERT_TRUE(first);
    EXPECT_NE(first->find("set aside " + file + ".damaged-"), std::string::npos) << *first;
    auto read = probe(home, "read");
    ASSERT_TRUE(read);
    EXPECT_NE(read->find("kept=1 127.0.0.1 / expires\n"), std::string::npos) << *read;
    EXPECT_EQ(read->find("set aside"), std::string::npos) << *read;
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(home + "/data/Velmiro/WebKit")) {
      if (entry.path().filename().string().rfind("cookies.sqlite.damaged-", 0) == 0) ++kept;
    }
    EXPECT_EQ(kept, 1);
    std::filesystem::remove_all(home);
  }
}

TEST(CookieDatabase, OnlyAFileSQLiteCanReadWholeIsUsable) {
  char* dir = g_dir_make_tmp("velmiro-cookie-db-XXXXXX", nullptr);
  std::string folder = dir;
  g_free(dir);
  std::string good = folder + "/good.sqlite";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(good.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(a); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
    return folder + "/" + name;
  };
  std::string header(100, '\0');
  header.replace(0, 16, std::string("SQLite format 3\0", 16));
  EXPECT_TRUE(cookieDatabaseUsable(folder + "/absent.sqlite"));
  EXPECT_TRUE(cookieDatabaseUsable(write("empty.sqlite", "")));
  EXPECT_TRUE(cookieDatabaseUsable(good));
  EXPECT_FALSE(cookieDatabaseUsable(write("text.sqlite", "cookies")));
  EXPECT_FALSE(cookieDatabaseUsable(write("header.sqlite", header)));  // page size 0
  EXPECT_FALSE(cookieDatabaseUsable(folder));                         // not a file
  EXPECT_FALSE(setAsideUnusableCookieDatabase(good));
  auto kept = setAsideUnusableCookieDatabase(folder + "/text.sqlite");
  ASSERT_TRUE(kept);
  EXPECT_FALSE(std::filesystem::exists(folder + "/text.sqlite"));
  EXPECT_TRUE(std::filesystem::exists(*kept));
  std::filesystem::remove_all(folder);
}

TEST_F(WebKitCookies, AFolderOpenToOthersIsClosedBeforeUse) {
  // The persistent store is made once per process, so a process of its own
  // finds the folders there already, open to others, and closes them first.
  char* dir = g_dir_make_tmp("velmiro-cookies-XXXXXX", nullptr);
  std::string home = dir;
  g_free(dir);
  const char* folders[] = {"/data/Velmiro/WebKit", "/cache/Velmiro/WebKit"};
  for (const char* folder : folders) {
    std::filesystem::create_directories(home + folder);
    ASSERT_EQ(::chmod((home + folder).c_str(), 0755), 0) << folder;
  }
  ASSERT_TRUE(probe(home, "set"));
  for (const char* folder : folders) {
    struct stat st {};
    ASSERT_EQ(::stat((home + folder).c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  std::filesystem::remove_all(home);
}

// ---- The fake -----------------------------------------------------------------------------------

TEST(FakeCookieStore, KeepsInsertionOrderReplacesSlotsAndDeletesOnlyEqualCookies) {
  VirtualExecutor ex;
  FakeHttpCookieStore store;
  CountingObserver observer;
  store.addObserver(observer);
  auto run = [&](auto task) {
    auto h = spawn(std::move(task));
    ex.runUntilIdle();
    return h;
  };
  run(store.setCookie({"a", "1", "h", "/"}));
  run(store.setCookie({"b", "1", "h", "/"}));
  run(store.setCookie({"a", "1", ".h", "/"}));
  run(store.setCookie({"a", "2", "h", "/"}));
  ASSERT_EQ(store.cookies.size(), 3u);
  EXPECT_EQ(describe(store.cookies[0]), "a=2 h /");
  EXPECT_EQ(describe(store.cookies[2]), "a=1 .h /");
  run(store.deleteCookie({"a", "1", "h", "/"}));
  EXPECT_EQ(store.cookies.size(), 3u);
  run(store.deleteCookie({"a", "2", "h", "/"}));
  EXPECT_EQ(store.cookies.size(), 2u);
  EXPECT_EQ(observer.changes, 5);

  // Scripted reads come first; the hook can slip a cookie in before a read answers.
  store.scriptedReads.push_back({});
  store.beforeRead = [](FakeHttpCookieStore& s) { s.put({"slipped", "x", "h", "/"}); s.beforeRead = nullptr; };
  auto first = run(store.allCookies());
  EXPECT_TRUE(first.get().empty());
  auto second = run(store.allCookies());
  EXPECT_EQ(second.get().size(), 3u);
  store.removeObserver(observer);
}

}  // namespace
}  // namespace velmiro::platform
