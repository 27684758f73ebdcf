// What the app's launch and its main window use of the parts that are built
// separately: notifications and push (NativeNotifications in app/notifications)
// and the software updater. (The onboarding is its own, in app/onboarding.)
//
// Each is an interface here, with a STAND-IN implementation that does the least
// that lets the app start in its proper order: it shows nothing, asks nothing,
// starts no network traffic and defines no page object. Each part's own work
// replaces its stand-in (and may replace its interface with the real class).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/coordinator/computer_setup.h"
#include "app/coordinator/tandemry_coordinator.h"
#include "app/onboarding/onboarding.h"
#include "app/session/desktop_auth_status.h"
#include "base/task.h"
#include "base/url.h"
#include "base/uuid.h"
#include "platform/app/app.h"
#include "platform/web/web.h"
#include "shared/mac_app_configuration.h"
#include "shared/web_origin.h"

namespace velmiro {

// Notifications and push: the app's one notification object.
class Notifications {
 public:
  virtual ~Notifications() = default;
  static constexpr const char* handlerName = "orvanesNotifications";

  virtual void start(const WebOrigin& origin) = 0;
  virtual void setHome(const Url& home) = 0;
  std::function<void(const std::string& script)> publish;
  std::function<void(const std::optional<Url>& url)> open;
  std::function<void(const std::string& identifier)> click;
  virtual void requestAuthorizationIfNeeded() = 0;
  virtual void registerForPushIfNeeded() = 0;
  // The device token of a successful push registration, for the page.
  virtual void receivedPushToken(const std::vector<unsigned char>& deviceToken) { (void)deviceToken; }
  // The page bridge and its script.
  virtual std::shared_ptr<platform::ScriptMessageHandlerWithReply> handler() = 0;
  virtual std::string userScript(const WebOrigin& origin) = 0;
};

class Updater {
 public:
  virtual ~Updater() = default;
  virtual void start() = 0;
  // Whether "Check for Updates…" has something to ask.
  virtual bool canCheckForUpdates() const { return false; }
  virtual void checkForUpdates() {}
};

// The stand-ins.
// A quiet onboarding for tests of the main window: it shows nothing and
// continues an install offer at once. The app itself runs the real one.
std::shared_ptr<OnboardingFlow> makeOnboardingStandIn(TandemryCoordinator& computer, const Url& home);

// A page bridge that answers every message: "untrusted_document" unless it comes
// from the top frame on `origin`, else "unavailable".
std::shared_ptr<platform::ScriptMessageHandlerWithReply> makeUnavailableBridge(WebOrigin origin);

}  // namespace velmiro
