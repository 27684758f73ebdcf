#include "app/onboarding/onboarding_window.h"

#include <gtest/gtest.h>

#include "platform/ui/testing/fake_page_window.h"

namespace velmiro {
namespace {

using W = OnboardingWindow;
using Action = W::Action;
using Kind = W::Action::Kind;
using Page = W::Page;
using platform::ui::PageImage;
using Control = platform::ui::PagePermissionRow::Control;

const BrowserChoice kFirefox{"Firefox", "/usr/share/applications/firefox-esr.desktop", true};
const BrowserChoice kChromium{"Chromium", "/usr/share/applications/chromium.desktop", false};

std::optional<Page::Button> button(std::string title, std::optional<Action> action) {
  return Page::Button{std::move(title), std::move(action)};
}
Action act(Kind k) { return Action::of(k); }

// The page's status line (its text, and whether it tells an error) and
// whether the page shows itself busy.
void expectStatus(const Page& p, const std::optional<std::string>& text, bool isError, bool busy) {
  EXPECT_EQ(p.status, text);
  EXPECT_EQ(p.statusIsError, isError);
  EXPECT_EQ(p.busy, busy);
}

TEST(OnboardingPages, Welcome) {
  struct Case {
    std::vector<BrowserChoice> browsers;
    bool browserSignIn;
    std::optional<Page::Button> primary;
    std::vector<BrowserChoice> offered;
  } cases[] = {
      {{kFirefox, kChromium}, true, button("Continue with Firefox", Action::openBrowser(0)), {kFirefox, kChromium}},
      {{}, true, button("Copy sign-in link", act(Kind::copyLink)), {}},
      {{kFirefox}, false, button("Sign in", act(Kind::signIn)), {}},
  };
  for (const auto& c : cases) {
    Page p = W::page(W::Welcome{c.browsers, c.browserSignIn});
    EXPECT_EQ(p.hero, Page::Hero(Page::App{}));
    EXPECT_EQ(p.title, "Welcome to Velmiro");
    EXPECT_EQ(p.subtitle, "Make a chat, invite your friends and get things done together.");
    EXPECT_EQ(p.primary, c.primary);
    EXPECT_EQ(p.browsers, c.offered);
    EXPECT_FALSE(p.status);
    EXPECT_TRUE(p.secondary.empty());
    EXPECT_FALSE(p.footer);
  }
}

TEST(OnboardingPages, SignInByPhaseAndBrowser) {
  using S = DesktopAuthStatus;
  const std::vector<BrowserChoice> two = {kFirefox, kChromium};
  const PageImage firefoxIcon{PageImage::Kind::application, kFirefox.application};
  const PageImage safari{PageImage::Kind::symbol, "safari"};
  struct Case {
    const char* name;
    S status;
    std::string title;
    std::string subtitle;
    std::optional<Page::Button> primary;
    std::optional<std::string> statusText;
    bool statusIsError;
    bool busy;
    PageImage icon;
  } cases[] = {
      {"ready", S{S::Ready{}, two, std::nullopt, std::nullopt, false}, "Sign in with your browser",
       "Approve the sign-in in your browser and you'll come right back here.",
       button("Continue with Firefox", Action::openBrowser(0)), std::nullopt, false, false, firefoxIcon},
      {"ready without browsers", S{S::Ready{}, {}, std::nullopt, std::nullopt, false}, "Sign in with your browser",
       "Approve the sign-in in your browser and you'll come right back here.",
       button("Copy sign-in link", act(Kind::copyLink)), std::nullopt, false, false, safari},
      {"ready with a note", S{S::Ready{}, two, 1, "Link copied.", false}, "Sign in with your browser",
       "Approve the sign-in in your browser and you'll come right back here.",
       button("Continue with Chromium", Action::openBrowser(1)), "Link copied.", false, false,
       PageImage{PageImage::Kind::application, kChromium.application}},
      {"waiting, selected out of range", S{S::Waiting{}, two, 2, std::nullopt, false},
       "Finish signing in with Firefox", "Approve the sign-in in Firefox. Velmiro picks it up automatically.",
       button("Open Firefox again", Action::openBrowser(0)), "Waiting for Firefox…", false, true, firefoxIcon},
      {"waiting, nothing selected", S{S::Waiting{}, two, std::nullopt, std::nullopt, false}, "Finish signing in",
       "Approve the sign-in in your browser. Velmiro picks it up automatically.",
       button("Copy sign-in link again", act(Kind::copyLink)), "Waiting for Firefox…", false, true, firefoxIcon},
      {"waiting, no browser", S{S::Waiting{}, {}, std::nullopt, std::nullopt, false}, "Finish signing in",
       "Approve the sign-in in your browser. Velmiro picks it up automatically.",
       button("Copy sign-in link again", act(Kind::copyLink)), "Waiting for your browser…", false, true, safari},
      {"waiting, error note", S{S::Waiting{}, two, 0, "The browser could not open.", true},
       "Finish signing in with Firefox", "Approve the sign-in in Firefox. Velmiro picks it up automatically.",
       button("Open Firefox again", Action::openBrowser(0)), "The browser could not open.", true, false,
       firefoxIcon},
      {"waiting, informational note", S{S::Waiting{}, two, 0, "Link copied.", false},
       "Finish signing in with Firefox", "Approve the sign-in in Firefox. Velmiro picks it up automatically.",
       button("Open Firefox again", Action::openBrowser(0)), "Link copied.", false, true, firefoxIcon},
      {"signing in", S{S::SigningIn{}, two, 0, std::nullopt, false}, "Signing you in…", "This only takes a moment.",
       button("Signing in…", std::nullopt), std::nullopt, false, true, firefoxIcon},
      {"failed", S{S::Failed{"Sign-in could not finish. Try once more."}, two, 1, std::nullopt, false},
       "Sign-in didn't finish", "Sign-in could not finish. Try once more.",
       button("Try again", Action::openBrowser(1)), std::nullopt, false, false,
       PageImage{PageImage::Kind::application, kChromium.application}},
      {"failed without browsers, with a note",
       S{S::Failed{"The sign-in link expired. Start again to continue."}, {}, std::nullopt, "Oops", true},
       "Sign-in didn't finish", "The sign-in link expired. Start again to continue.",
       button("Copy sign-in link", act(Kind::copyLink)), "Oops", true, false, safari},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Page p = W::page(W::SignIn{c.status});
    EXPECT_EQ(p.title, c.title);
    EXPECT_EQ(p.subtitle, c.subtitle);
    EXPECT_EQ(p.primary, c.primary);
    expectStatus(p, c.statusText, c.statusIsError, c.busy);
    EXPECT_EQ(p.hero, Page::Hero(Page::Pair{PageImage{PageImage::Kind::appIcon, {}}, c.icon}));
    bool signingIn = std::holds_alternative<S::SigningIn>(c.status.phase);
    EXPECT_EQ(p.browsers, signingIn ? std::vector<BrowserChoice>{} : c.status.browsers);
    std::vector<Page::Link> cancel;
    if (!signingIn) cancel.push_back({"Cancel", act(Kind::cancelSignIn)});
    EXPECT_EQ(p.secondary, cancel);
  }
}

TEST(OnboardingPages, ComputerByState) {
  using C = ComputerSetup;
  const std::vector<Page::Link> notNow = {{"Not now", act(Kind::notNow)}};
  const std::string plain = "Let your new private chats use this computer to get things done.";
  struct Case {
    const char* name;
    C setup;
    std::optional<Page::Button> primary;
    std::optional<std::string> status;
    bool isError;
    bool busy;
    std::string subtitle;
    std::vector<Page::Link> secondary;
    std::optional<Page::Link> footer;
  } cases[] = {
      {"ready", C{C::Ready{}}, button("Connect this computer", act(Kind::connect)), std::nullopt, false, false, plain,
       notNow, std::nullopt},
      {"ready with an error that can disconnect", C{C::Ready{"It broke.", true}},
       button("Connect this computer", act(Kind::connect)), "It broke.", true, false,
       "Disconnecting stops running tasks. Your computer and chat access stay saved.", notNow,
       Page::Link{"Disconnect this computer", act(Kind::disconnect)}},
      {"connecting, cancellable", C{C::Connecting{true}}, button("Connecting…", std::nullopt), "Connecting this computer…",
       false, true, plain, {{"Cancel", act(Kind::cancelConnect)}}, std::nullopt},
      {"connecting", C{C::Connecting{false}}, button("Connecting…", std::nullopt), "Connecting this computer…", false,
       true, plain, {{"Disconnect", act(Kind::disconnect)}}, std::nullopt},
      {"background disabled", C{C::BackgroundDisabled{"Allow it."}},
       button("Open Background Settings", act(Kind::openLoginItems)), "Allow it.", true, false, plain,
       {{"Try again", act(Kind::retryVerification)}}, std::nullopt},
      {"signed out", C{C::SignedOut{}}, button("Sign in", act(Kind::signIn)), std::nullopt, false, false,
       "Sign in first, then connect this computer for your new private chats.", notNow, std::nullopt},
      {"checking", C{C::Checking{}}, button("Connect this computer", std::nullopt), "Checking your account…", false, true,
       plain, notNow, std::nullopt},
      {"verification unavailable", C{C::VerificationUnavailable{}}, button("Try again", act(Kind::retryVerification)),
       "Could not verify your account. Try again.", true, false, plain, notNow, std::nullopt},
  };
  const std::vector<Page::Bullet> bullets = {
      {"checkmark.shield", "Your new private chats can use this computer"},
      {"powerplug", "Stays connected when you quit Velmiro"},
      {"hand.raised", "You approve each desktop permission"},
      {"xmark.circle", "Disconnect anytime"},
  };
  for (const auto& c : cases) {
    for (bool settings : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (settings ? " (settings)" : ""));
      Page p = W::page(W::Computer{c.setup, settings});
      EXPECT_EQ(p.hero, Page::Hero(Page::Symbol{"laptopcomputer"}));
      EXPECT_EQ(p.title, "Connect this computer");
      EXPECT_EQ(p.bullets, bullets);
      EXPECT_EQ(p.subtitle, c.subtitle);
      EXPECT_EQ(p.primary, c.primary);
      expectStatus(p, c.status, c.isError, c.busy);
      EXPECT_EQ(p.secondary, c.secondary);
      EXPECT_EQ(p.footer, c.footer);
      EXPECT_FALSE(p.permissions);
    }
  }
}

TEST(OnboardingPages, ConnectedComputer) {
  using C = ComputerSetup;
  std::map<std::string, std::string> values = {{"accessibility", "granted"}};
  struct Case {
    C::Connected state;
    bool settings;
    std::optional<std::string> status;
    bool isError;
    bool busy;
  } cases[] = {
      {{values, true, false, std::nullopt}, false, std::nullopt, false, false},
      {{values, false, true, std::nullopt}, true, "Reconnecting…", false, true},
      {{values, true, true, "Lost it."}, false, "Lost it.", true, true},
  };
  for (const auto& c : cases) {
    Page p = W::page(W::Computer{C{c.state}, c.settings});
    EXPECT_EQ(p.hero, Page::Hero(Page::Symbol{"hand.raised.fill"}));
    EXPECT_EQ(p.title, "Turn on permissions");
    EXPECT_EQ(p.subtitle,
              "Chats you allow use these to work on this computer. The desktop asks once for each, and this page updates on its "
              "own.");
    EXPECT_EQ(p.permissions, (Page::Permissions{values, c.state.canRequest}));
    expectStatus(p, c.status, c.isError, c.busy);
    EXPECT_EQ(p.primary, button(c.settings ? "Done" : "Continue", act(Kind::finishSetup)));
    std::optional<Page::Link> footer;
    if (c.settings) footer = Page::Link{"Disconnect this computer", act(Kind::disconnect)};
    EXPECT_EQ(p.footer, footer);
    EXPECT_TRUE(p.bullets.empty());
    EXPECT_TRUE(p.secondary.empty());
  }
}

TEST(OnboardingPages, InstallAndDone) {
  Page install = W::page(W::Install{});
  EXPECT_EQ(install.hero, Page::Hero(Page::Pair{PageImage{PageImage::Kind::appIcon, {}},
                                                PageImage{PageImage::Kind::symbol, "shippingbox"}}));
  EXPECT_EQ(install.title, "Install Velmiro");
  EXPECT_EQ(install.subtitle,
            "Install Velmiro's package (sudo apt install ./velmiro_*.deb in its folder), then open Velmiro from your "
            "apps. Updates don't work from where it's running now.");
  EXPECT_EQ(install.primary, button("Show in File Manager", act(Kind::showInFinder)));
  EXPECT_EQ(install.secondary, (std::vector<Page::Link>{{"Open without installing", act(Kind::openWithoutMoving)}}));
  EXPECT_FALSE(install.footer);

  Page done = W::page(W::Done{});
  EXPECT_EQ(done.hero, Page::Hero(Page::Success{}));
  EXPECT_EQ(done.title, "You're all set");
  EXPECT_EQ(done.subtitle, "This computer is connected. Start a chat and get things done together.");
  EXPECT_EQ(done.primary, button("Start chatting", act(Kind::startChatting)));
  EXPECT_TRUE(done.secondary.empty());
  EXPECT_FALSE(done.footer);
}

TEST(OnboardingPermissions, RecoveryAppsAndHeight) {
  using V = std::map<std::string, std::string>;
  struct Case {
    V values;
    std::vector<std::string> ids;
  } cases[] = {
      {{{"accessibility", "granted"}, {"screen_recording", "granted"}}, {}},
      {{{"accessibility", "unsupported"}, {"screen_recording", "granted"}, {"automation", "denied"}}, {}},
      {{{"screen_recording", "granted"}}, {"accessibility"}},
      {{{"accessibility", "granted"}, {"screen_recording", "denied"}}, {"screen_recording"}},
      {{}, {"accessibility", "screen_recording"}},
      {{{"accessibility", "Granted"}, {"screen_recording", "unknown"}}, {"accessibility", "screen_recording"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(W::permissionRecoveryApps(c.values), c.ids);
    ComputerSetup connected{ComputerSetup::Connected{c.values, true, false, std::nullopt}};
    EXPECT_EQ(W::contentHeight(W::Computer{connected, false}), c.ids.empty() ? 620 : 710);
  }
  // Only a connected step grows.
  EXPECT_EQ(W::contentHeight(W::Computer{ComputerSetup{ComputerSetup::Ready{}}, false}), 620);
  EXPECT_EQ(W::contentHeight(W::Welcome{}), 620);
}

TEST(OnboardingPermissions, RowControlsByValue) {
  // "granted", "unsupported", "denied", missing; an unknown id is ignored.
  std::map<std::string, std::string> values = {{"accessibility", "granted"},
                                               {"screen_recording", "denied"},
                                               {"full_disk_access", "unsupported"},
                                               {"camera", "granted"}};
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    auto list = W::permissionList(values, enabled);
    ASSERT_EQ(list.rows.size(), 4u);
    using R = W::PermissionRow;
    EXPECT_EQ(list.rows[0], (R{"accessibility", "Keyboard and mouse", "Click and type on this computer",
                               "cursorarrow.click.2", false, true, Control::allowed, "", false, false}));
    EXPECT_EQ(list.rows[1], (R{"screen_recording", "Screen recording", "See what's on screen",
                               "rectangle.dashed.badge.record", false, false, Control::button, "Open Settings", false,
                               enabled}));
    EXPECT_EQ(list.rows[2], (R{"full_disk_access", "Protected files", "Open files in protected folders", "lock.doc",
                               true, false, Control::unavailable, "", false, false}));
    EXPECT_EQ(list.rows[3], (R{"automation", "App control", "Control other apps", "app.connected.to.app.below.fill",
                               true, false, Control::button, "Allow", true, enabled}));
    EXPECT_EQ(list.help,
              "For screen recording, choose Share when the desktop asks to share the screen. Quit and reopen if it "
              "keeps asking. If an app is missing, open the desktop's settings for it with the link below.");
    ASSERT_EQ(list.links.size(), 1u);
    EXPECT_EQ(list.links[0], (W::RecoveryLink{"Open screen-recording settings", Action::revealPermissionApp("screen_recording"),
                                              enabled, "Open the desktop's settings where Velmiro is allowed."}));
  }

  auto granted = W::permissionList({{"accessibility", "granted"},
                                    {"screen_recording", "granted"},
                                    {"full_disk_access", "granted"},
                                    {"automation", "granted"}},
                                   true);
  for (const auto& row : granted.rows) EXPECT_EQ(row.control, Control::allowed) << row.id;
  EXPECT_FALSE(granted.help);
  EXPECT_TRUE(granted.links.empty());

  auto missing = W::permissionList({}, true);
  EXPECT_EQ(missing.rows[0].buttonTitle, "Allow");
  EXPECT_TRUE(missing.rows[0].buttonAccent);
  EXPECT_EQ(missing.help,
            "For keyboard and mouse, allow Velmiro where the desktop asks (on GNOME, its extension in Extensions). "
            "Allow also turns on the desktop's accessibility setting, so that apps such as browsers show their "
            "controls once restarted. For screen recording, choose Share when the desktop asks to share the screen. Quit and reopen if it "
            "keeps asking. If an app is missing, open the desktop's settings for it with the link below.");
  ASSERT_EQ(missing.links.size(), 2u);
  EXPECT_EQ(missing.links[0].title, "Open keyboard/mouse settings");
  EXPECT_EQ(missing.links[1].title, "Open screen-recording settings");
}

class WindowTest : public ::testing::Test {
 protected:
  WindowTest() {
    auto fake = std::make_unique<platform::ui::FakePageWindow>();
    page = fake.get();
    window = std::make_unique<W>(std::move(fake));
    window->onAction = [this](const Action& a) { actions.push_back(a); };
    window->onClose = [this] { ++closes; };
  }
  // Presses the control whose action is `a` on the page shown.
  platform::ui::FakePageWindow* page;
  std::unique_ptr<W> window;
  std::vector<Action> actions;
  int closes = 0;
};

TEST_F(WindowTest, SameStepAndProgressRebuildsNothing) {
  W::Step welcome = W::Welcome{{kFirefox}, true};
  window->show(welcome, 0, false);
  EXPECT_EQ(page->renders, 1);
  EXPECT_EQ(page->presents, 1);  // a hidden window is always shown
  EXPECT_EQ(page->centres, 1);
  window->show(welcome, 0, false);
  EXPECT_EQ(page->renders, 1);
  EXPECT_EQ(page->presents, 1);
  window->show(welcome, 0, true);
  EXPECT_EQ(page->renders, 1);
  EXPECT_EQ(page->presents, 2);  // brought forward without a rebuild
  window->show(welcome, std::nullopt, false);
  EXPECT_EQ(page->renders, 2);  // the progress changed
  EXPECT_EQ(page->presents, 2);

  // Pushes of an unchanged connection state cost nothing.
  W::Step connected = W::Computer{ComputerSetup{ComputerSetup::Connected{{{"accessibility", "denied"}}, true}}, true};
  window->show(connected, std::nullopt, false);
  int renders = page->renders;
  for (int i = 0; i < 50; ++i) window->show(connected, std::nullopt, false);
  EXPECT_EQ(page->renders, renders);

  window->hide();
  EXPECT_FALSE(window->step());
  window->show(connected, std::nullopt, false);
  EXPECT_EQ(page->renders, renders + 1);  // after hiding, the next show rebuilds
}

TEST_F(WindowTest, AnimatesOnlyAChangeOfKindOnAVisibleWindowAndSizesTheContent) {
  using S = DesktopAuthStatus;
  window->show(W::Welcome{}, 0, true);
  EXPECT_FALSE(page->lastAnimated);  // it was hidden
  window->show(W::SignIn{S{S::Ready{}, {}, {}, {}, false}}, 0, false);
  EXPECT_TRUE(page->lastAnimated);
  window->show(W::SignIn{S{S::Waiting{}, {}, {}, {}, false}}, 0, false);
  EXPECT_FALSE(page->lastAnimated);  // same kind
  window->show(W::Computer{ComputerSetup{ComputerSetup::Checking{}}, false}, 1, false);
  EXPECT_TRUE(page->lastAnimated);
  EXPECT_EQ(page->contentHeight, 620);
  window->show(W::Computer{ComputerSetup{ComputerSetup::Connected{{{"screen_recording", "denied"}}, true}}, false}, 2,
               false);
  EXPECT_TRUE(page->lastAnimated);  // connected is a kind of its own
  EXPECT_EQ(page->contentHeight, 710);
  window->show(W::Done{}, 3, false);
  EXPECT_EQ(page->contentHeight, 620);
  EXPECT_EQ(page->page->progress, 3);
}

TEST_F(WindowTest, ControlsHandBackTheirActions) {
  using S = DesktopAuthStatus;
  // Two browsers: the pull-down, its last item copies the link.
  window->show(W::SignIn{S{S::Ready{}, {kFirefox, kChromium}, {}, {}, false}}, 0, false);
  ASSERT_TRUE(page->page->browserMenu);
  const auto& menu = *page->page->browserMenu;
  EXPECT_EQ(menu.title, "Use another browser");
  ASSERT_EQ(menu.items.size(), 2u);
  EXPECT_EQ(menu.items[1].name, "Chromium");
  EXPECT_EQ(menu.items[1].application, kChromium.application);
  EXPECT_EQ(menu.lastTitle, "Copy sign-in link");
  ASSERT_EQ(page->page->links.size(), 1u);
  EXPECT_EQ(page->page->links[0].title, "Cancel");
  page->press(menu.items[1].action);
  page->press(menu.lastAction);
  page->press(page->page->links[0].action);
  page->press(*page->page->primary->action);
  page->press(999);  // not on the page
  page->press(-1);
  EXPECT_EQ(actions, (std::vector<Action>{Action::openBrowser(1), act(Kind::copyLink), act(Kind::cancelSignIn),
                                          Action::openBrowser(0)}));

  // One browser: a plain link in its place.
  window->show(W::SignIn{S{S::Ready{}, {kFirefox}, {}, {}, false}}, 0, false);
  EXPECT_FALSE(page->page->browserMenu);
  ASSERT_EQ(page->page->links.size(), 2u);
  EXPECT_EQ(page->page->links[0].title, "Copy sign-in link");

  // A primary without an action has no number.
  window->show(W::SignIn{S{S::SigningIn{}, {kFirefox}, 0, {}, false}}, 0, false);
  EXPECT_EQ(page->page->primary->title, "Signing in…");
  EXPECT_FALSE(page->page->primary->action);
  EXPECT_TRUE(page->page->links.empty());

  // Permission buttons and recovery links, enabled after canRequest.
  actions.clear();
  window->show(W::Computer{ComputerSetup{ComputerSetup::Connected{{{"accessibility", "granted"}, {"bogus", "denied"}},
                                                                   false}},
                           true},
               std::nullopt, false);
  const auto& permissions = *page->page->permissions;
  ASSERT_EQ(permissions.rows.size(), 4u);
  EXPECT_EQ(permissions.rows[0].control, Control::allowed);
  for (size_t i = 1; i < 4; ++i) EXPECT_FALSE(permissions.rows[i].buttonEnabled);
  ASSERT_EQ(permissions.helpLinks.size(), 1u);
  EXPECT_FALSE(permissions.helpLinks[0].enabled);
  page->press(permissions.rows[1].action);
  page->press(permissions.helpLinks[0].action);
  page->press(page->page->footer->action);
  EXPECT_EQ(actions, (std::vector<Action>{Action::requestPermission("screen_recording"),
                                          Action::revealPermissionApp("screen_recording"), act(Kind::disconnect)}));

  page->requestClose();
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(window->step());  // the window never closes itself
}

}  // namespace
}  // namespace velmiro
