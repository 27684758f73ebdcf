#include "platform/notifications/testing/fake_notifications.h"

#include <algorithm>

namespace velmiro::platform {

void FakeNotificationCenter::getAuthorizationStatus(std::function<void(AuthorizationStatus)> completion) {
  completion(status);
}

void FakeNotificationCenter::requestAuthorization(AuthorizationOptions options,
                                                  std::function<void(bool, std::optional<std::string>)> completion) {
  ++authorizationRequests;
  requestedOptions.push_back(options);
  if (statusAfterRequest) status = *statusAfterRequest;
  completion(status == AuthorizationStatus::authorized || status == AuthorizationStatus::provisional, requestError);
}

void FakeNotificationCenter::add(const NotificationRequest& request,
                                 std::function<void(std::optional<std::string>)> completion) {
  added.push_back(request);
  if (addError) {
    completion(addError);
    return;
  }
  deliver(request, Executor::current().now());
  completion(std::nullopt);
}

void FakeNotificationCenter::removeDeliveredNotifications(const std::vector<std::string>& identifiers) {
  removals.push_back(identifiers);
  std::erase_if(delivered, [&](const DeliveredNotification& n) {
    return std::find(identifiers.begin(), identifiers.end(), n.request.identifier) != identifiers.end();
  });
}

void FakeNotificationCenter::getDeliveredNotifications(
    std::function<void(std::vector<DeliveredNotification>)> completion) {
  completion(delivered);
}

void FakeNotificationCenter::deliver(const NotificationRequest& request, TimePoint date) {
  std::erase_if(delivered, [&](const DeliveredNotification& n) { return n.request.identifier == request.identifier; });
  delivered.push_back({request, date});
}

void FakeNotificationCenter::playPush(const NotificationRequest& request) {
  if (!delegate_) return;
  delegate_->willPresent({request, Executor::current().now()},
                         [this](PresentationOptions options) { presentations.push_back(options); });
}

bool FakeNotificationCenter::click(const std::string& identifier) {
  for (const auto& n : delivered) {
    if (n.request.identifier == identifier) {
      click(DeliveredNotification(n));
      return true;
    }
  }
  return false;
}

void FakeNotificationCenter::click(const DeliveredNotification& notification, const std::string& activationToken) {
  if (!delegate_) return;
  delegate_->didReceive({notification, "default", activationToken}, [this] { ++clicksCompleted; });
}

}  // namespace velmiro::platform
