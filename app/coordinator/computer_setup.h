// The connection state the onboarding's computer step shows, and the object
// that presents it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>

namespace velmiro {

struct ComputerSetup {
  struct Ready {
    std::optional<std::string> error;
    bool canDisconnect = false;
    bool operator==(const Ready&) const = default;
  };
  struct Connecting {
    bool cancellable = false;
    bool operator==(const Connecting&) const = default;
  };
  struct BackgroundDisabled {
    std::string message;
    bool operator==(const BackgroundDisabled&) const = default;
  };
  struct Connected {
    std::map<std::string, std::string> permissions;  // permission id -> "granted", "denied", ...
    bool canRequest = false;
    bool reconnecting = false;
    std::optional<std::string> error;
    bool operator==(const Connected&) const = default;
  };
  // The states that carry nothing.
  struct SignedOut { bool operator==(const SignedOut&) const = default; };
  struct Checking { bool operator==(const Checking&) const = default; };
  struct VerificationUnavailable { bool operator==(const VerificationUnavailable&) const = default; };

  std::variant<Ready, Connecting, BackgroundDisabled, Connected, SignedOut, Checking, VerificationUnavailable> state;
  bool operator==(const ComputerSetup&) const = default;
};

class ComputerSetupPresenter {
 public:
  virtual ~ComputerSetupPresenter() = default;
  // Shows or refreshes the setup page; brings it to the front when asked.
  virtual void showComputerSetup(const ComputerSetup& setup, bool bringToFront) = 0;
  // The setup is no longer presented.
  virtual void hideComputerSetup() = 0;
};

}  // namespace velmiro
