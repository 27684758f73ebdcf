#include "app/session/browser_choice.h"
#include "platform/app_registry/testing/fake_application_registry.h"

#include <gtest/gtest.h>

namespace velmiro {
namespace {

using platform::ApplicationInfo;
using platform::FakeApplicationRegistry;

const Url kHome = *Url::parse("https://app.example.com");

}  // namespace

void PrintTo(const BrowserChoice& c, std::ostream* os) {
  *os << "{" << c.name << ", " << c.application << (c.isDefault ? ", default}" : "}");
}

namespace {

constexpr const char* kSelf = "com.orvanesinc.orvanes-inc";

class BrowserChoiceTest : public ::testing::Test {
 protected:
  void install(const std::string& path, std::optional<std::string> name, std::optional<std::string> id = {}) {
    registry.apps[path] = ApplicationInfo{id ? id : std::optional<std::string>(path.substr(path.rfind('/') + 1)), name};
  }
  std::vector<BrowserChoice> list() { return BrowserChoice::available(kHome, registry, kSelf); }

  FakeApplicationRegistry registry;
};

TEST_F(BrowserChoiceTest, DefaultFirstThenByFileNameInCodePointOrder) {
  install("/apps/firefox.desktop", "Firefox");
  install("/apps/chromium.desktop", "Chromium");
  install("/apps/Zeta.desktop", "Zeta");
  install("/apps/brave.desktop", "Brave");
  registry.defaultApp = "/apps/firefox.desktop";
  registry.all = {"/apps/firefox.desktop", "/apps/chromium.desktop", "/apps/brave.desktop", "/apps/Zeta.desktop"};
  std::vector<BrowserChoice> expected = {{"Firefox", "/apps/firefox.desktop", true},
                                         {"Zeta", "/apps/Zeta.desktop", false},
                                         {"Brave", "/apps/brave.desktop", false},
                                         {"Chromium", "/apps/chromium.desktop", false}};
  EXPECT_EQ(list(), expected);

  // Without a default: the sorted list, nobody marked.
  registry.defaultApp.reset();
  expected.erase(expected.begin());
  expected.insert(expected.end(), BrowserChoice{"Firefox", "/apps/firefox.desktop", false});
  EXPECT_EQ(list(), expected);
}

TEST_F(BrowserChoiceTest, OneChoicePerApplicationNeverThisApp) {
  install("/apps/real-browser.desktop", "Browser");
  install("/apps/self.desktop", "Velmiro", std::string(kSelf));
  install("/apps/other.desktop", std::nullopt);
  registry.links["/home/u/.local/share/applications/browser.desktop"] = "/apps/real-browser.desktop";
  registry.links["/apps/alias.desktop"] = "/home/u/.local/share/applications/browser.desktop";
  registry.defaultApp = "/apps/alias.desktop";
  registry.all = {"/apps/alias.desktop", "/apps/real-browser.desktop", "/apps/self.desktop", "/apps/other.desktop",
                  "/apps/gone.desktop"};
  std::vector<BrowserChoice> expected = {{"Browser", "/apps/real-browser.desktop", true},
                                         {"other", "/apps/other.desktop", false}};
  EXPECT_EQ(list(), expected);

  // The default being this app itself: left out, and nobody is the default.
  registry.defaultApp = "/apps/self.desktop";
  for (const auto& choice : list()) EXPECT_FALSE(choice.isDefault) << choice.name;
  EXPECT_EQ(list().size(), 2u);
}

TEST_F(BrowserChoiceTest, NoApplicationGivesAnEmptyList) { EXPECT_TRUE(list().empty()); }

TEST_F(BrowserChoiceTest, OpenUsesTheChosenApplication) {
  VirtualExecutor executor;
  install("/apps/firefox.desktop", "Firefox");
  BrowserChoice choice{"Firefox", "/apps/firefox.desktop", true};
  Url page = *Url::parse("https://app.example.com/auth/desktop?client=macos");
  auto opened = spawn(choice.open(page, registry));
  executor.runUntilIdle();
  ASSERT_TRUE(opened.done());
  EXPECT_FALSE(opened.failed());
  ASSERT_EQ(registry.opened.size(), 1u);
  EXPECT_EQ(registry.opened[0].first, page);
  EXPECT_EQ(registry.opened[0].second, "/apps/firefox.desktop");

  BrowserChoice gone{"Gone", "/apps/gone.desktop", false};
  auto failed = spawn(gone.open(page, registry));
  executor.runUntilIdle();
  EXPECT_THROW(failed.get(), platform::ApplicationError);
  EXPECT_EQ(registry.opened.size(), 1u);
}

}  // namespace
}  // namespace velmiro
