// What the app's launch (AppDelegate) and its main window (WebWindow) use of
// notifications and push: the app's one notification object. NativeNotifications
// (native_notifications.h) is the app's; tests give their own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/url.h"
#include "platform/web/web.h"
#include "shared/web_origin.h"

namespace velmiro {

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
  // Tells the person that a download was saved at `path`; a click on the
  // notice runs `open`.
  virtual void downloadSaved(const std::string& path, std::function<void()> open) {
    (void)path;
    (void)open;
  }
  // The page bridge and its script.
  virtual std::shared_ptr<platform::ScriptMessageHandlerWithReply> handler() = 0;
  virtual std::string userScript(const WebOrigin& origin) = 0;
};

}  // namespace velmiro
