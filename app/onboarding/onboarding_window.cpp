#include "app/onboarding/onboarding_window.h"

#include <utility>

namespace velmiro {
namespace {

using Action = OnboardingWindow::Action;
using Kind = OnboardingWindow::Action::Kind;
using Page = OnboardingWindow::Page;
using platform::ui::PageImage;
using Control = platform::ui::PagePermissionRow::Control;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

const std::vector<Page::Bullet>& connectionBullets() {
  static const std::vector<Page::Bullet> bullets = {
      {"checkmark.shield", "Your new private chats can use this computer"},
      {"powerplug", "Stays connected when you quit Velmiro"},
      {"hand.raised", "You approve each desktop permission"},
      {"xmark.circle", "Disconnect anytime"},
  };
  return bullets;
}

std::string valueOf(const std::map<std::string, std::string>& values, const std::string& id) {
  auto it = values.find(id);
  return it == values.end() ? "unknown" : it->second;
}

Page welcomePage(const OnboardingWindow::Welcome& w) {
  Page p;
  p.hero = Page::App{};
  p.title = "Welcome to Velmiro";
  p.subtitle = "Make a chat, invite your friends and get things done together.";
  if (w.browserSignIn && !w.browsers.empty()) {
    p.primary = Page::Button{"Continue with " + w.browsers.front().name, Action::openBrowser(0)};
    p.browsers = w.browsers;
  } else if (w.browserSignIn) {
    p.primary = Page::Button{"Copy sign-in link", Action::of(Kind::copyLink)};
  } else {
    p.primary = Page::Button{"Sign in", Action::of(Kind::signIn)};
  }
  return p;
}

Page signInPage(const DesktopAuthStatus& s) {
  Page p;
  std::optional<int> chosen;
  const int count = static_cast<int>(s.browsers.size());
  if (s.selected && *s.selected >= 0 && *s.selected < count) {
    chosen = *s.selected;
  } else if (count > 0) {
    chosen = 0;
  }
  const std::string name = chosen ? s.browsers[*chosen].name : "your browser";
  PageImage icon = chosen ? PageImage{PageImage::Kind::application, s.browsers[*chosen].application}
                          : PageImage{PageImage::Kind::symbol, "safari"};
  Page::Button retry = chosen ? Page::Button{"Open " + name + " again", Action::openBrowser(*chosen)}
                              : Page::Button{"Copy sign-in link again", Action::of(Kind::copyLink)};
  Page::Button start = chosen ? Page::Button{"Continue with " + name, Action::openBrowser(*chosen)}
                              : Page::Button{"Copy sign-in link", Action::of(Kind::copyLink)};

  const bool signingIn = std::holds_alternative<DesktopAuthStatus::SigningIn>(s.phase);
  std::visit(Overloaded{
                 [&](const DesktopAuthStatus::Ready&) {
                   p.title = "Sign in with your browser";
                   p.subtitle = "Approve the sign-in in your browser and you'll come right back here.";
                   p.primary = start;
                 },
                 [&](const DesktopAuthStatus::Waiting&) {
                   p.title = s.selected ? "Finish signing in with " + name : "Finish signing in";
                   p.subtitle = "Approve the sign-in in " + (s.selected ? name : std::string("your browser")) +
                                ". Velmiro picks it up automatically.";
                   p.primary = s.selected ? retry : Page::Button{"Copy sign-in link again", Action::of(Kind::copyLink)};
                   p.busy = !s.noteIsError;
                 },
                 [&](const DesktopAuthStatus::SigningIn&) {
                   p.title = "Signing you in…";
                   p.subtitle = "This only takes a moment.";
                   p.primary = Page::Button{"Signing in…", std::nullopt};
                   p.busy = true;
                 },
                 [&](const DesktopAuthStatus::Failed& f) {
                   p.title = "Sign-in didn't finish";
                   p.subtitle = f.message;
                   p.primary = chosen ? Page::Button{"Try again", Action::openBrowser(*chosen)}
                                      : Page::Button{"Copy sign-in link", Action::of(Kind::copyLink)};
                 },
             },
             s.phase);

  if (std::holds_alternative<DesktopAuthStatus::Waiting>(s.phase)) {
    p.status = s.note ? *s.note : "Waiting for " + name + "…";
    p.statusIsError = s.noteIsError;
  } else if (s.note) {
    p.status = *s.note;
    p.statusIsError = s.noteIsError;
  }
  p.hero = Page::Pair{PageImage{PageImage::Kind::appIcon, {}}, icon};
  if (!signingIn) {
    p.browsers = s.browsers;
    p.secondary = {Page::Link{"Cancel", Action::of(Kind::cancelSignIn)}};
  }
  return p;
}

Page computerPage(const OnboardingWindow::Computer& c) {
  Page p;
  if (const auto* connected = std::get_if<ComputerSetup::Connected>(&c.setup.state)) {
    p.hero = Page::Symbol{"hand.raised.fill"};
    p.title = "Turn on permissions";
    p.subtitle =
        "Chats you allow use these to work on this computer. The desktop asks once for each, and this page updates "
        "on its own.";
    p.permissions = Page::Permissions{connected->permissions, connected->canRequest};
    if (connected->error) {
      p.status = *connected->error;
      p.statusIsError = true;
    } else if (connected->reconnecting) {
      p.status = "Reconnecting…";
    }
    p.busy = connected->reconnecting;
    p.primary = Page::Button{c.settings ? "Done" : "Continue", Action::of(Kind::finishSetup)};
    if (c.settings) p.footer = Page::Link{"Disconnect this computer", Action::of(Kind::disconnect)};
    return p;
  }

  p.hero = Page::Symbol{"laptopcomputer"};
  p.title = "Connect this computer";
  p.bullets = connectionBullets();
  p.subtitle = "Let your new private chats use this computer to get things done.";
  p.secondary = {Page::Link{"Not now", Action::of(Kind::notNow)}};
  std::visit(Overloaded{
                 [&](const ComputerSetup::Ready& r) {
                   p.primary = Page::Button{"Connect this computer", Action::of(Kind::connect)};
                   if (r.error) {
                     p.status = *r.error;
                     p.statusIsError = true;
                   }
                   if (r.canDisconnect) {
                     p.subtitle = "Disconnecting stops running tasks. Your computer and chat access stay saved.";
                     p.footer = Page::Link{"Disconnect this computer", Action::of(Kind::disconnect)};
                   }
                 },
                 [&](const ComputerSetup::Connecting& k) {
                   p.primary = Page::Button{"Connecting…", std::nullopt};
                   p.status = "Connecting this computer…";
                   p.busy = true;
                   p.secondary = {k.cancellable ? Page::Link{"Cancel", Action::of(Kind::cancelConnect)}
                                                : Page::Link{"Disconnect", Action::of(Kind::disconnect)}};
                 },
                 [&](const ComputerSetup::BackgroundDisabled& b) {
                   p.primary = Page::Button{"Open Background Settings", Action::of(Kind::openLoginItems)};
                   p.status = b.message;
                   p.statusIsError = true;
                   p.secondary = {Page::Link{"Try again", Action::of(Kind::retryVerification)}};
                 },
                 [&](const ComputerSetup::Connected&) {},
                 [&](const ComputerSetup::SignedOut&) {
                   p.primary = Page::Button{"Sign in", Action::of(Kind::signIn)};
                   p.subtitle = "Sign in first, then connect this computer for your new private chats.";
                 },
                 [&](const ComputerSetup::Checking&) {
                   p.primary = Page::Button{"Connect this computer", std::nullopt};
                   p.status = "Checking your account…";
                   p.busy = true;
                 },
                 [&](const ComputerSetup::VerificationUnavailable&) {
                   p.primary = Page::Button{"Try again", Action::of(Kind::retryVerification)};
                   p.status = "Could not verify your account. Try again.";
                   p.statusIsError = true;
                 },
             },
             c.setup.state);
  return p;
}

// Installing means the package: only its files sit where the desktop's entry,
// the scheme handlers and the desktop's grants name the programs, and only
// the package manager updates them.
Page installPage() {
  Page p;
  p.hero = Page::Pair{PageImage{PageImage::Kind::appIcon, {}}, PageImage{PageImage::Kind::symbol, "shippingbox"}};
  p.title = "Install Velmiro";
  p.subtitle =
      "Install Velmiro's package (sudo apt install ./velmiro_*.deb in its folder), then open Velmiro from your apps. "
      "Updates don't work from where it's running now.";
  p.primary = Page::Button{"Show in File Manager", Action::of(Kind::showInFinder)};
  p.secondary = {Page::Link{"Open without installing", Action::of(Kind::openWithoutMoving)}};
  return p;
}

Page donePage() {
  Page p;
  p.hero = Page::Success{};
  p.title = "You're all set";
  p.subtitle = "This computer is connected. Start a chat and get things done together.";
  p.primary = Page::Button{"Start chatting", Action::of(Kind::startChatting)};
  return p;
}

bool isConnected(const OnboardingWindow::Step& step) {
  const auto* c = std::get_if<OnboardingWindow::Computer>(&step);
  return c && std::holds_alternative<ComputerSetup::Connected>(c->setup.state);
}

}  // namespace

const std::vector<OnboardingWindow::Permission>& OnboardingWindow::permissions() {
  static const std::vector<Permission> table = {
      {"accessibility", "Keyboard and mouse", "Click and type on this computer", "cursorarrow.click.2", false},
      {"screen_recording", "Screen recording", "See what's on screen", "rectangle.dashed.badge.record", false},
      {"full_disk_access", "Protected files", "Open files in protected folders", "lock.doc", true},
      {"automation", "App control", "Control other apps", "app.connected.to.app.below.fill", true},
  };
  return table;
}

OnboardingWindow::OnboardingWindow(std::unique_ptr<platform::ui::PageWindow> window) : window_(std::move(window)) {
  window_->onAction = [this](int number) {
    if (number < 0 || number >= static_cast<int>(actions_.size())) return;
    Action action = actions_[number];
    onAction(action);
  };
  window_->onClose = [this] { onClose(); };
}

OnboardingWindow::Page OnboardingWindow::page(const Step& step) {
  return std::visit(Overloaded{
                        [](const Welcome& w) { return welcomePage(w); },
                        [](const SignIn& s) { return signInPage(s.status); },
                        [](const Computer& c) { return computerPage(c); },
                        [](const Install&) { return installPage(); },
                        [](const Done&) { return donePage(); },
                    },
                    step);
}

std::vector<std::string> OnboardingWindow::permissionRecoveryApps(const std::map<std::string, std::string>& values) {
  std::vector<std::string> ids;
  for (const char* id : {"accessibility", "screen_recording"}) {
    std::string v = valueOf(values, id);
    if (v != "granted" && v != "unsupported") ids.push_back(id);
  }
  return ids;
}

OnboardingWindow::PermissionList OnboardingWindow::permissionList(const std::map<std::string, std::string>& values,
                                                                  bool enabled) {
  PermissionList list;
  for (const Permission& permission : permissions()) {
    std::string v = valueOf(values, permission.id);
    PermissionRow row{permission.id, permission.title, permission.detail, permission.symbol, permission.optional};
    row.granted = v == "granted";
    if (v == "granted") {
      row.control = Control::allowed;
    } else if (v == "unsupported") {
      row.control = Control::unavailable;
    } else {
      row.control = Control::button;
      row.buttonTitle = v == "denied" ? "Open Settings" : "Allow";
      row.buttonAccent = v != "denied";
      row.buttonEnabled = enabled;
    }
    list.rows.push_back(std::move(row));
  }
  auto ids = permissionRecoveryApps(values);
  if (ids.empty()) return list;
  std::string help;
  auto add = [&help](const char* sentence) {
    if (!help.empty()) help += ' ';
    help += sentence;
  };
  for (const auto& id : ids) {
    if (id == "accessibility") {
      add("For keyboard and mouse, allow Velmiro where the desktop asks (on GNOME, its extension in Extensions).");
      add("Allow also turns on the desktop's accessibility setting, so that apps such as browsers show their "
          "controls once restarted.");
    }
    if (id == "screen_recording") {
      add("For screen recording, choose Share when the desktop asks to share the screen. Quit and reopen if it "
          "keeps asking.");
    }
  }
  add("If an app is missing, open the desktop's settings for it with the link below.");
  list.help = help;
  for (const auto& id : ids) {
    list.links.push_back(RecoveryLink{id == "accessibility" ? "Open keyboard/mouse settings" : "Open screen-recording settings",
                                      Action::revealPermissionApp(id), enabled,
                                      "Open the desktop's settings where Velmiro is allowed."});
  }
  return list;
}

int OnboardingWindow::pageKind(const Step& step) {
  return std::visit(Overloaded{
                        [](const Install&) { return 0; },
                        [](const Welcome&) { return 1; },
                        [](const SignIn&) { return 2; },
                        [](const Computer& c) {
                          return std::holds_alternative<ComputerSetup::Connected>(c.setup.state) ? 4 : 3;
                        },
                        [](const Done&) { return 5; },
                    },
                    step);
}

int OnboardingWindow::contentHeight(const Step& step) {
  if (!isConnected(step)) return kHeight;
  const auto& connected = std::get<ComputerSetup::Connected>(std::get<Computer>(step).setup.state);
  return permissionRecoveryApps(connected.permissions).empty() ? kHeight : kTallHeight;
}

platform::ui::PageDescription OnboardingWindow::describe(const Page& page, std::optional<int> progress,
                                                         std::vector<Action>& actions) {
  using platform::ui::PageDescription;
  auto number = [&actions](const Action& action) {
    actions.push_back(action);
    return static_cast<int>(actions.size()) - 1;
  };
  PageDescription d;
  std::visit(Overloaded{
                 [&](const Page::Pair& pair) {
                   d.hero = PageDescription::Hero::pair;
                   d.heroA = pair.a;
                   d.heroB = pair.b;
                 },
                 [&](const Page::Symbol& symbol) {
                   d.hero = PageDescription::Hero::symbol;
                   d.heroSymbol = symbol.name;
                 },
                 [&](const Page::App&) { d.hero = PageDescription::Hero::app; },
                 [&](const Page::Success&) { d.hero = PageDescription::Hero::success; },
             },
             page.hero);
  d.title = page.title;
  d.subtitle = page.subtitle;
  for (const auto& b : page.bullets) d.bullets.push_back({b.symbol, b.text});
  if (page.permissions) {
    PermissionList list = permissionList(page.permissions->values, page.permissions->enabled);
    platform::ui::PagePermissions permissions;
    for (const auto& row : list.rows) {
      platform::ui::PagePermissionRow r{row.title, row.detail, row.symbol, row.optional, row.granted, row.control,
                                        row.buttonTitle, row.buttonAccent, row.buttonEnabled, 0};
      if (row.control == Control::button) r.action = number(Action::requestPermission(row.id));
      permissions.rows.push_back(std::move(r));
    }
    permissions.help = list.help;
    for (const auto& link : list.links) {
      permissions.helpLinks.push_back({link.title, number(link.action), link.enabled, link.tooltip});
    }
    d.permissions = std::move(permissions);
  }
  d.status = page.status;
  d.statusIsError = page.statusIsError;
  d.busy = page.busy;
  if (page.primary) {
    PageDescription::Primary primary{page.primary->title, std::nullopt};
    if (page.primary->action) primary.action = number(*page.primary->action);
    d.primary = primary;
  }
  if (page.browsers.size() >= 2) {
    platform::ui::PageBrowserMenu menu;
    menu.title = "Use another browser";
    for (size_t i = 0; i < page.browsers.size(); ++i) {
      menu.items.push_back(
          {page.browsers[i].name, page.browsers[i].application, number(Action::openBrowser(static_cast<int>(i)))});
    }
    menu.lastTitle = "Copy sign-in link";
    menu.lastAction = number(Action::of(Kind::copyLink));
    d.browserMenu = std::move(menu);
  } else if (page.browsers.size() == 1) {
    d.links.push_back({"Copy sign-in link", number(Action::of(Kind::copyLink)), true, {}});
  }
  for (const auto& link : page.secondary) d.links.push_back({link.title, number(link.action), true, {}});
  if (page.footer) d.footer = platform::ui::PageLink{page.footer->title, number(page.footer->action), true, {}};
  d.progress = progress;
  return d;
}

void OnboardingWindow::show(const Step& step, std::optional<int> progress, bool bringToFront) {
  const bool animated = window_->isVisible() && step_ && pageKind(*step_) != pageKind(step);
  if (!(step_ && *step_ == step && progress_ == progress)) {
    step_ = step;
    progress_ = progress;
    window_->setContentHeight(contentHeight(step));
    render(animated);
  }
  if (!bringToFront && window_->isVisible()) return;
  window_->present();
}

void OnboardingWindow::hide() {
  step_.reset();
  progress_.reset();
  window_->hide();
}

void OnboardingWindow::render(bool animated) {
  if (!step_) return;
  std::vector<Action> actions;
  auto description = describe(page(*step_), progress_, actions);
  actions_ = std::move(actions);
  window_->render(description, animated);
}

}  // namespace velmiro
