#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include <velmiro/build_settings.h>

#include "app/main/app_delegate.h"
#include "app/notifications/native_notifications.h"
#include "base/executor.h"
#include "base/glib_ptr.h"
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
  auto bundle = platform::DiskBundle::main();
  // The app's icon: AppIcon.png for its windows and pages, and the icon theme
  // folder installed beside the desktop entry.
  std::optional<std::string> appIcon;
  std::string iconThemes;
  if (bundle) {
    std::error_code ec;
    auto icon = bundle->resourcesPath() / "AppIcon.png";
    if (std::filesystem::exists(icon, ec)) appIcon = icon.string();
    auto themes = bundle->resourcesPath() / "icons";
    if (std::filesystem::is_directory(themes, ec)) iconThemes = themes.string();
  }
  // The desktop starts the app for its URL schemes through this entry. It is
  // written (and the scheme defaults set) on a thread of its own while the
  // toolkit and the web engine start, which takes far longer; it is done
  // before the main loop runs, as when it was written first.
  std::future<std::optional<std::string>> entryInstalled;
  std::string executable = platform::runningExecutablePath();
  if (!executable.empty()) {
    platform::DesktopEntry entry{build_settings::kAppIdentifier, "Velmiro", executable,
                                 {"orvanes", "orvanes-quelt", "inc.orvanes.macos"},
                                 iconThemes.empty() ? "" : build_settings::kAppIdentifier, iconThemes};
    // Installed by a package: its entry and icons serve.
    bool packaged = platform::installedDesktopEntry(executable, build_settings::kAppIdentifier).has_value();
    entryInstalled = std::async(std::launch::async, [entry = std::move(entry), packaged] {
      return packaged ? platform::useInstalledDesktopEntry(entry) : platform::installDesktopEntry(entry);
    });
  }
  auto application = platform::makeGtkApplication(build_settings::kAppIdentifier);
  // The web engine needs the display before it makes its first context; without
  // one the app cannot show anything and says so.
  if (auto failure = platform::openToolkitDisplay()) {
    std::fprintf(stderr, "Velmiro: cannot open the display: %s\n", failure->c_str());
    return 1;
  }
  auto web = platform::makeWebKitPlatform();
  if (entryInstalled.valid()) {
    if (auto failure = entryInstalled.get()) {
      platform::systemLogger(build_settings::kAppIdentifier, "Launch")
          ->write(platform::LogLevel::Default, "Velmiro: the desktop entry was not installed: " + *failure);
    }
  }

  AppEnvironment environment{*application, *web};
  std::string iconURI;
  if (appIcon) iconURI = takeString(g_filename_to_uri(appIcon->c_str(), nullptr, nullptr));
  environment.notifications = NativeNotifications::shared(*application, iconURI);
  environment.resolveConfiguration = resolveConfiguration;
  // Tests of the built app on a desktop without a camera or a microphone.
  if (const char* mock = std::getenv("VELMIRO_MOCK_CAPTURE_DEVICES"); mock && std::string(mock) == "1") {
    environment.mockCaptureDevices = true;
  }
  // Scripted runs of a bundle tree that is not installed (the tests, the run
  // without a display) give the person's "Open without installing" ahead:
  // no one is there to answer the offer.
  if (const char* open = std::getenv("VELMIRO_OPEN_WITHOUT_INSTALLING"); open && std::string(open) == "1") {
    environment.currentRestriction = [] { return std::optional<AppInstallation::Restriction>(); };
  }
  if (bundle) {
    environment.bundleShortVersion = bundle->shortVersionString();
    environment.bundlePath = bundle->path().string();
    environment.appIconPath = appIcon;
  }

  static AppDelegate* delegate = new AppDelegate(std::move(environment));  // lives for the process
  application->setDelegate(delegate);
  application->setActivationPolicyRegular();
  // The quit steps run before run() returns (the delegate's termination reply
  // and will-terminate).
  return application->run(argc, argv);
}

}  // namespace velmiro
