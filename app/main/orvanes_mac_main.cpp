#include <cstdlib>
#include <filesystem>
#include <string>

#include <velmiro/build_settings.h>

#include "app/main/app_delegate.h"
#include "app/notifications/native_notifications.h"
#include "base/executor.h"
#include "platform/app/desktop_entry.h"
#include "platform/app/gtk_app.h"
#include "platform/log/log.h"
#include "platform/bundle/disk_bundle.h"
#include "platform/web/webkit_web.h"

namespace velmiro {

// The home can be pointed at another web app with VELMIRO_HOME_URL (an http or
// https URL), for running against a local stand-in; without it the home is the
// production web origin of the build.
static MacAppConfiguration resolveConfiguration() {
  const char* home = std::getenv("VELMIRO_HOME_URL");
  if (home && *home) return MacAppConfiguration::resolve(home);
  return MacAppConfiguration::resolve();
}

int OrvanesMacMain::main(int argc, char** argv) {
  MainExecutor executor;
  // The desktop starts the app for its URL schemes through this entry.
  std::string executable = platform::runningExecutablePath();
  if (!executable.empty()) {
    platform::DesktopEntry entry{build_settings::kAppIdentifier, "Velmiro", executable,
                                 {"orvanes", "orvanes-quelt", "inc.orvanes.macos"}};
    if (auto failure = platform::installDesktopEntry(entry)) {
      platform::systemLogger(build_settings::kAppIdentifier, "Launch")
          ->write(platform::LogLevel::Default, "Velmiro: the desktop entry was not installed: " + *failure);
    }
  }
  auto application = platform::makeGtkApplication(build_settings::kAppIdentifier);
  auto web = platform::makeWebKitPlatform();

  AppEnvironment environment{*application, *web};
  environment.notifications = NativeNotifications::shared(*application);
  environment.resolveConfiguration = resolveConfiguration;
  // Tests of the built app on a desktop without a camera or a microphone.
  if (const char* mock = std::getenv("VELMIRO_MOCK_CAPTURE_DEVICES"); mock && std::string(mock) == "1") {
    environment.mockCaptureDevices = true;
  }
  if (auto bundle = platform::DiskBundle::main()) {
    environment.bundleShortVersion = bundle->shortVersionString();
    environment.bundlePath = bundle->path().string();
    auto icon = bundle->resourcesPath() / "AppIcon.icns";
    std::error_code ec;
    if (std::filesystem::exists(icon, ec)) environment.appIconPath = icon.string();
  }

  static AppDelegate* delegate = new AppDelegate(std::move(environment));  // lives for the process
  application->setDelegate(delegate);
  application->setActivationPolicyRegular();
  // The quit steps run before run() returns (the delegate's termination reply
  // and will-terminate).
  return application->run(argc, argv);
}

}  // namespace velmiro
