// Test support: what a WebWindow is made of in the tests, as fakes, or around
// real web views on a local stand-in of the web app (a test fixture; needs the
// display of scripts/with-desktop.sh).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/notifications/native_notifications.h"
#include "app/testing/stand_ins.h"
#include "app/web/web_window.h"
#include "base/executor.h"
#include "platform/app/testing/fake_app.h"
#include "platform/notifications/testing/fake_notifications.h"
#include "platform/web/testing/fake_web.h"
#include "platform/web/webkit_web.h"
#include "tests/web_harness/web_harness.h"

namespace velmiro::testing {

// The app's configuration for the home URL `home`.
inline MacAppConfiguration configurationFor(const std::string& home) {
  auto url = Url::parse(home);
  return MacAppConfiguration(*url, *WebOrigin::from(url));
}

// The window's parts as fakes, for the home https://app.example.com.
struct FakeWindowParts {
  platform::FakeApplication app;
  platform::FakeWebPlatform web;
  std::shared_ptr<Notifications> notifications = std::make_shared<NativeNotifications>(
      NativeNotificationsEnvironment{app, std::make_shared<platform::FakeNotificationCenter>(), {}});
  std::shared_ptr<OnboardingFlow> onboarding;
  TandemryCoordinator computer;

  FakeWindowParts() { onboarding = makeOnboardingStandIn(computer, *Url::parse("https://app.example.com")); }

  // The environment of a window on `home`, whose origin the notifications
  // start with.
  WebWindowEnvironment environment(const std::string& home, std::optional<std::string> version = std::nullopt) {
    notifications->start(*WebOrigin::from(Url::parse(home)));
    return WebWindowEnvironment{app, web, *notifications, version};
  }
  std::unique_ptr<WebWindow> make(const std::string& home, const WebWindowEnvironment& env) {
    return std::make_unique<WebWindow>(configurationFor(home), computer, *onboarding, env);
  }
  std::unique_ptr<WebWindow> make(const std::string& home, std::optional<std::string> version = std::nullopt) {
    return make(home, environment(home, version));
  }
};

// Real web views in real windows, on the stand-in web app `app_`.
class RealWindowTest : public ::testing::Test {
 protected:
  RealWindowTest() = default;
  // With a coordinator over this environment (its runtime, its desktop).
  explicit RealWindowTest(TandemryCoordinator::Environment computer)
      : computer_(std::nullopt, std::nullopt, 30000, std::move(computer)) {}

  void SetUp() override {
    web_ = platform::makeWebKitPlatform();
    notifications_->start(*WebOrigin::from(Url::parse(app_.url("/"))));
    onboarding_ = makeOnboardingStandIn(computer_, *Url::parse(app_.url("/")));
  }

  WebWindowEnvironment environment(std::optional<std::string> version = std::nullopt) {
    return WebWindowEnvironment{application_, *web_, *notifications_, version};
  }
  // The window on `home` (the stand-in's by default), shown.
  std::unique_ptr<WebWindow> show(const WebWindowEnvironment& env, std::optional<std::string> home = std::nullopt) {
    auto w = std::make_unique<WebWindow>(configurationFor(home.value_or(app_.url("/"))), computer_, *onboarding_,
                                         env);
    w->showWindow();
    return w;
  }
  // Lets the engine work for a moment (for things that must not happen).
  static void settle() { runUntil([] { return false; }, std::chrono::milliseconds(400)); }

  MainExecutor executor_;
  HarnessApplication application_;
  StandInWebApp app_;
  std::unique_ptr<platform::WebPlatform> web_;
  std::shared_ptr<Notifications> notifications_ = std::make_shared<NativeNotifications>(
      NativeNotificationsEnvironment{application_, std::make_shared<platform::FakeNotificationCenter>(), {}});
  TandemryCoordinator computer_;
  std::shared_ptr<OnboardingFlow> onboarding_;
};

}  // namespace velmiro::testing
