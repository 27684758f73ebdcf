// The app's one notification object, between the web app and the system's
// notification center: the page bridge "orvanesNotifications" with its script,
// the permission the page sees, the automatic request once signed in, the push
// registration and token, how a push is presented while the app is in front, and
// where a click on a notification leads.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/notifications/notifications.h"
#include "base/task.h"
#include "base/url.h"
#include "platform/app/app.h"
#include "platform/notifications/notifications.h"
#include "platform/web/web.h"
#include "shared/web_origin.h"

namespace velmiro {

struct NativeNotificationsEnvironment {
  platform::Application& application;
  std::shared_ptr<platform::NotificationCenter> center;
  // Seconds since the person's last keyboard or mouse input.
  std::function<double()> idleSeconds;
};

class NativeNotifications final : public Notifications,
                                  public platform::NotificationCenterDelegate,
                                  public platform::ScriptMessageHandlerWithReply,
                                  public std::enable_shared_from_this<NativeNotifications> {
 public:
  explicit NativeNotifications(NativeNotificationsEnvironment environment);

  // The process's instance, made on first use on the system's notification
  // center; `appIcon` (a file URI or an icon name) is shown with every notification.
  static std::shared_ptr<NativeNotifications> shared(platform::Application& application,
                                                     const std::string& appIcon = "");

  // The page script for the configured origin.
  static std::string script(const WebOrigin& origin);
  // Each byte as two lower-case hexadecimal digits.
  static std::string hexToken(const std::vector<unsigned char>& bytes);
  // The first `characters` user-perceived characters of `text`, fewer when they
  // would take more than 40 bytes of UTF-8 each on average: never a character cut.
  static std::string truncateText(std::string_view text, std::size_t characters);

  void start(const WebOrigin& origin) override;
  void setHome(const Url& home) override { home_ = home; }
  const std::optional<Url>& home() const { return home_; }
  void requestAuthorizationIfNeeded() override;
  void registerForPushIfNeeded() override;
  void receivedPushToken(const std::vector<unsigned char>& deviceToken) override;
  static constexpr const char* kDownloadTitle = "Download finished";
  // A notice titled kDownloadTitle with the file's name as its body.
  void downloadSaved(const std::string& path, std::function<void()> open) override;
  std::shared_ptr<platform::ScriptMessageHandlerWithReply> handler() override { return shared_from_this(); }
  std::string userScript(const WebOrigin& origin) override { return script(origin); }

  // The page bridge.
  void didReceiveScriptMessage(const platform::ScriptMessage& message, platform::ScriptReply reply) override;
  // The notification center's delegate.
  void willPresent(const platform::DeliveredNotification& notification,
                   std::function<void(platform::PresentationOptions)> completion) override;
  void didReceive(const platform::NotificationResponse& response, std::function<void()> completion) override;

  // The permission the page sees, from the center's authorization status.
  static std::string permissionFor(platform::AuthorizationStatus status);
  Task<std::string> permission();
  std::optional<std::string> pushTokenJSON() const;
  // The click routing: room, link, page notification, else the main window.
  void activate(const std::optional<std::string>& id, const std::optional<Url>& url,
                const std::optional<std::string>& roomId);

 private:
  void show(const Json& params, platform::WebView* view, platform::ScriptReply reply);
  void close(const Json& params);
  static Task<void> answerPermission(std::shared_ptr<NativeNotifications> self, platform::ScriptReply reply);
  static Task<void> answerRequest(std::shared_ptr<NativeNotifications> self, platform::ScriptReply reply);
  static Task<void> answerShow(std::shared_ptr<NativeNotifications> self, platform::NotificationRequest request,
                               platform::ScriptReply reply);
  static Task<void> requestOnce(std::shared_ptr<NativeNotifications> self);
  static Task<void> route(std::shared_ptr<NativeNotifications> self, std::optional<std::string> id,
                          std::optional<Url> url, std::optional<std::string> roomId, std::function<void()> completion);
  Task<void> requestAuthorization();

  platform::Application& application_;
  std::shared_ptr<platform::NotificationCenter> center_;
  std::function<double()> idleSeconds_;
  std::optional<Url> home_;
  std::optional<std::string> pushToken_;
  std::optional<WebOrigin> origin_;
  bool requestedAuthorization_ = false;
  // What a click on each download notice still shown opens, by identifier
  // (the newest few).
  std::map<std::string, std::function<void()>> downloadNotices_;
  std::vector<std::string> downloadOrder_;
};

}  // namespace velmiro
