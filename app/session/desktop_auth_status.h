// What the desktop sign-in shows of itself, the object that shows it, and what
// the onboarding may ask of a running sign-in.
//
// The sign-in coordinator of the main window computes the status and calls its
// presenter (the onboarding); the onboarding calls back through
// DesktopAuthActions, which the coordinator implements.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/session/browser_choice.h"

namespace velmiro {

struct DesktopAuthStatus {
  struct Failed {
    std::string message;  // the sentence to show
    bool operator==(const Failed&) const = default;
  };
  // The phases that carry nothing.
  struct Ready { bool operator==(const Ready&) const = default; };
  struct Waiting { bool operator==(const Waiting&) const = default; };
  struct SigningIn { bool operator==(const SigningIn&) const = default; };
  using Phase = std::variant<Failed, Ready, Waiting, SigningIn>;

  Phase phase = Ready{};
  std::vector<BrowserChoice> browsers;  // the default browser first
  std::optional<int> selected;          // index into browsers of the browser last opened
  std::optional<std::string> note;
  bool noteIsError = false;

  bool operator==(const DesktopAuthStatus&) const = default;
};

class DesktopAuthPresenter {
 public:
  virtual ~DesktopAuthPresenter() = default;
  // Shows or refreshes the sign-in step; brings the window forward when asked.
  virtual void showDesktopAuth(const DesktopAuthStatus& status, bool bringToFront) = 0;
  // Leaves the sign-in step; true only after a completed sign-in.
  virtual void hideDesktopAuth(bool signedIn) = 0;
};

// What the onboarding's buttons ask of the sign-in coordinator.
class DesktopAuthActions {
 public:
  virtual ~DesktopAuthActions() = default;
  // Throw MacAppError when the sign-in cannot start; the status tells the user.
  virtual void signIn(int browser) = 0;
  virtual void copySignInLink() = 0;
  virtual void cancelSignIn() = 0;
  // True while the session cookie is being installed.
  virtual bool isFinishing() const = 0;
};

}  // namespace velmiro
