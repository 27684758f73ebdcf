// The onboarding window: the welcome page, the desktop sign-in step, the
// computer connection step with its permission rows, the install offer and the
// "done" page.
//
// It knows nothing of the flows. Its owner says which step to show; the window
// derives a page from the step, hands it to the platform's page window, and
// reports every button, link and menu choice through onAction and every close
// request through onClose. It never closes itself.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/coordinator/computer_setup.h"
#include "app/session/browser_choice.h"
#include "app/session/desktop_auth_status.h"
#include "platform/ui/page_window.h"

namespace velmiro {

class OnboardingWindow {
 public:
  static constexpr const char* kTitle = "Set up Velmiro";
  static constexpr int kWidth = 520;
  static constexpr int kHeight = 620;
  static constexpr int kTallHeight = 710;

  struct Welcome {
    std::vector<BrowserChoice> browsers;
    bool browserSignIn = false;
    bool operator==(const Welcome&) const = default;
  };
  struct SignIn {
    DesktopAuthStatus status;
    bool operator==(const SignIn&) const = default;
  };
  struct Computer {
    ComputerSetup setup;
    bool settings = false;  // shown outside the first run
    bool operator==(const Computer&) const = default;
  };
  struct Install {
    bool operator==(const Install&) const = default;
  };
  struct Done {
    bool operator==(const Done&) const = default;
  };
  using Step = std::variant<Welcome, SignIn, Computer, Install, Done>;

  struct Action {
    enum class Kind {
      openBrowser,
      requestPermission,
      revealPermissionApp,
      showInFinder,
      openWithoutMoving,
      signIn,
      copyLink,
      cancelSignIn,
      connect,
      retryVerification,
      cancelConnect,
      notNow,
      disconnect,
      openLoginItems,
      finishSetup,
      startChatting,
    };
    Kind kind = Kind::signIn;
    int browser = 0;         // openBrowser
    std::string permission;  // requestPermission, revealPermissionApp
    bool operator==(const Action&) const = default;

    static Action of(Kind kind) { return Action{kind, 0, {}}; }
    static Action openBrowser(int index) { return Action{Kind::openBrowser, index, {}}; }
    static Action requestPermission(std::string id) { return Action{Kind::requestPermission, 0, std::move(id)}; }
    static Action revealPermissionApp(std::string id) { return Action{Kind::revealPermissionApp, 0, std::move(id)}; }
  };

  struct Page {
    struct Pair {
      platform::ui::PageImage a;
      platform::ui::PageImage b;
      bool operator==(const Pair&) const = default;
    };
    struct Symbol {
      std::string name;
      bool operator==(const Symbol&) const = default;
    };
    struct App {
      bool operator==(const App&) const = default;
    };
    struct Success {
      bool operator==(const Success&) const = default;
    };
    using Hero = std::variant<Pair, Symbol, App, Success>;
    struct Bullet {
      std::string symbol;
      std::string text;
      bool operator==(const Bullet&) const = default;
    };
    struct Permissions {
      std::map<std::string, std::string> values;
      bool enabled = false;
      bool operator==(const Permissions&) const = default;
    };
    struct Button {
      std::string title;
      std::optional<Action> action;
      bool operator==(const Button&) const = default;
    };
    struct Link {
      std::string title;
      Action action;
      bool operator==(const Link&) const = default;
    };

    Hero hero = App{};
    std::string title;
    std::string subtitle;
    std::vector<Bullet> bullets;
    std::optional<Permissions> permissions;
    std::optional<std::string> status;
    bool statusIsError = false;
    bool busy = false;
    std::optional<Button> primary;
    std::vector<BrowserChoice> browsers;
    std::vector<Link> secondary;
    std::optional<Link> footer;
    bool operator==(const Page&) const = default;
  };

  // One row of the permission table.
  struct Permission {
    const char* id;
    const char* title;
    const char* detail;
    const char* symbol;
    bool optional;
  };
  static const std::vector<Permission>& permissions();

  // What the permission rows show for some values.
  struct PermissionRow {
    std::string id;
    std::string title;
    std::string detail;
    std::string symbol;
    bool optional = false;
    bool granted = false;
    platform::ui::PagePermissionRow::Control control = platform::ui::PagePermissionRow::Control::button;
    std::string buttonTitle;  // "Allow" or "Open Settings" for a button
    bool buttonAccent = false;
    bool buttonEnabled = false;
    bool operator==(const PermissionRow&) const = default;
  };
  struct RecoveryLink {
    std::string title;
    Action action;
    bool enabled = false;
    std::string tooltip;
    bool operator==(const RecoveryLink&) const = default;
  };
  struct PermissionList {
    std::vector<PermissionRow> rows;
    std::optional<std::string> help;
    std::vector<RecoveryLink> links;
  };

  // The page window is the platform's; tests hand in a fake.
  explicit OnboardingWindow(std::unique_ptr<platform::ui::PageWindow> window);
  OnboardingWindow(const OnboardingWindow&) = delete;
  OnboardingWindow& operator=(const OnboardingWindow&) = delete;

  std::function<void(const Action&)> onAction = [](const Action&) {};
  std::function<void()> onClose = [] {};

  const std::optional<Step>& step() const { return step_; }
  const std::optional<int>& progress() const { return progress_; }
  bool isVisible() const { return window_->isVisible(); }

  void show(const Step& step, std::optional<int> progress, bool bringToFront);
  // Forgets the step and the progress and hides the window.
  void hide();

  // The page for a step, and its parts.
  static Page page(const Step& step);
  static PermissionList permissionList(const std::map<std::string, std::string>& values, bool enabled);
  // "accessibility" and "screen_recording", in that order, whose value (missing:
  // "unknown") is neither "granted" nor "unsupported".
  static std::vector<std::string> permissionRecoveryApps(const std::map<std::string, std::string>& values);
  // Kinds of page; a change of kind on a visible window fades the page in.
  static int pageKind(const Step& step);
  static int contentHeight(const Step& step);

  // The platform description of a page with its progress dots; `actions` gets
  // the action of every action number used in it.
  static platform::ui::PageDescription describe(const Page& page, std::optional<int> progress,
                                                std::vector<Action>& actions);

 private:
  void render(bool animated);

  std::unique_ptr<platform::ui::PageWindow> window_;
  std::optional<Step> step_;
  std::optional<int> progress_;
  std::vector<Action> actions_;  // of the page shown, by action number
};

}  // namespace velmiro
