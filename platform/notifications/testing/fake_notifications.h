// An in-memory notification center for tests. Answers come at once (inside the
// call); pushes, earlier deliveries and clicks are played by the test.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/notifications/notifications.h"

namespace velmiro::platform {

class FakeNotificationCenter final : public NotificationCenter {
 public:
  void setDelegate(NotificationCenterDelegate* delegate) override { delegate_ = delegate; }
  NotificationCenterDelegate* delegate() const { return delegate_; }

  void getAuthorizationStatus(std::function<void(AuthorizationStatus)> completion) override;
  void requestAuthorization(AuthorizationOptions options,
                            std::function<void(bool, std::optional<std::string>)> completion) override;
  void add(const NotificationRequest& request, std::function<void(std::optional<std::string>)> completion) override;
  void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;
  void getDeliveredNotifications(std::function<void(std::vector<DeliveredNotification>)> completion) override;

  // Puts a notification among the delivered ones, as if it had arrived at `date`
  // (a push delivered earlier, for example). One with the same identifier is replaced.
  void deliver(const NotificationRequest& request, TimePoint date);
  // A push arriving now while the app is in front: asks the delegate how to
  // present it; the answer lands in `presentations`.
  void playPush(const NotificationRequest& request);
  // A click on the delivered notification with this identifier (or on `notification`).
  bool click(const std::string& identifier);
  void click(const DeliveredNotification& notification, const std::string& activationToken = "");

  AuthorizationStatus status = AuthorizationStatus::notDetermined;
  // What a request for authorization turns the status into, and its error.
  std::optional<AuthorizationStatus> statusAfterRequest;
  std::optional<std::string> requestError;
  // When set, add() fails with this reason.
  std::optional<std::string> addError;

  int authorizationRequests = 0;
  std::vector<AuthorizationOptions> requestedOptions;
  std::vector<NotificationRequest> added;
  std::vector<std::vector<std::string>> removals;
  std::vector<DeliveredNotification> delivered;
  std::vector<PresentationOptions> presentations;
  int clicksCompleted = 0;

 private:
  NotificationCenterDelegate* delegate_ = nullptr;
};

}  // namespace velmiro::platform
