// The system's notification center: what the app asks of it and what it tells
// the app.
//
// The app adds notification requests (an identifier, title, body, sound or none,
// and user info that comes back with a click), removes delivered ones by
// identifier, lists the delivered ones with their delivery dates, and learns of
// clicks through its delegate. The delegate is also asked how a push that
// arrives while the app is in front is presented. Every answer comes through a
// callback on the main thread, exactly once.
//
// Implementations: FakeNotificationCenter (fake_notifications.h) for tests, on
// which pushes can be played; the Linux one speaks org.freedesktop.Notifications
// on the session bus (freedesktop_notifications.h). Linux delivers no pushes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

#include "base/executor.h"

namespace velmiro::platform {

enum class AuthorizationStatus { notDetermined, denied, authorized, provisional, ephemeral };

struct AuthorizationOptions {
  bool alert = false;
  bool sound = false;
  bool badge = false;
};

struct NotificationContent {
  std::string title;
  std::string body;
  // false: silent; true: the system's default notification sound.
  bool sound = true;
  Json userInfo = Json::object();
};

// What made a notification: the app itself (none: delivered at once) or a push.
enum class NotificationTrigger { none, push };

struct NotificationRequest {
  std::string identifier;
  NotificationContent content;
  NotificationTrigger trigger = NotificationTrigger::none;
};

struct DeliveredNotification {
  NotificationRequest request;
  TimePoint date;  // on the executor's clock
};

struct PresentationOptions {
  bool banner = false;
  bool list = false;
  bool sound = false;
  bool badge = false;
  bool operator==(const PresentationOptions&) const = default;
};

struct NotificationResponse {
  DeliveredNotification notification;
  std::string actionIdentifier;  // "default" for a click on the notification itself
  // The desktop's permission to raise a window that came with the click (the
  // server's ActivationToken); "" when none came.
  std::string activationToken;
};

class NotificationCenterDelegate {
 public:
  virtual ~NotificationCenterDelegate() = default;
  // A notification arrives while the app is in front.
  virtual void willPresent(const DeliveredNotification& notification,
                           std::function<void(PresentationOptions)> completion) = 0;
  // The user responded to a notification (clicked it).
  virtual void didReceive(const NotificationResponse& response, std::function<void()> completion) = 0;
};

class NotificationCenter {
 public:
  virtual ~NotificationCenter() = default;
  // Held, not owned.
  virtual void setDelegate(NotificationCenterDelegate* delegate) = 0;
  virtual void getAuthorizationStatus(std::function<void(AuthorizationStatus)> completion) = 0;
  // `completion(granted, error)`.
  virtual void requestAuthorization(AuthorizationOptions options,
                                    std::function<void(bool, std::optional<std::string>)> completion) = 0;
  // Delivers the request; `completion` gets no error on success, else the reason.
  virtual void add(const NotificationRequest& request,
                   std::function<void(std::optional<std::string> error)> completion) = 0;
  // Removes the delivered notifications with these identifiers; others are untouched.
  virtual void removeDeliveredNotifications(const std::vector<std::string>& identifiers) = 0;
  virtual void getDeliveredNotifications(std::function<void(std::vector<DeliveredNotification>)> completion) = 0;
};

}  // namespace velmiro::platform
