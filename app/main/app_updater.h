// Software updates: the app owns an updater controller, starts it once the
// main window is up, and tells it where the update feed is.
//
// Linux has no update framework: there is no controller, so nothing is checked,
// downloaded or run, and "Check for Updates…" stays disabled. Velmiro on Linux
// is updated with its package.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace velmiro {

// What the app's launch uses of the updater: AppUpdater below, or a test's.
class Updater {
 public:
  virtual ~Updater() = default;
  virtual void start() = 0;
  // Whether "Check for Updates…" has something to ask.
  virtual bool canCheckForUpdates() const { return false; }
  virtual void checkForUpdates() {}
};

struct UpdatePolicy {
  // "https://" + the maker's domain + "/macos/appcast.xml".
  static std::string productionFeed();
};

// What the updater controller asks of the app.
class UpdaterDelegate {
 public:
  virtual ~UpdaterDelegate() = default;
  // The feed the updater reads.
  virtual std::string feedURLString() = 0;
};

// An update framework's standard controller. It is created with its updater
// not started.
class UpdaterController {
 public:
  virtual ~UpdaterController() = default;
  virtual void startUpdater() = 0;
  // The "Check for Updates…" item's action.
  virtual void checkForUpdates() = 0;
};

// Makes the controller for `delegate`; none where the system has no updater.
using UpdaterControllerFactory = std::function<std::unique_ptr<UpdaterController>(UpdaterDelegate& delegate)>;

class AppUpdater final : public Updater, private UpdaterDelegate {
 public:
  // This system's factory: no controller.
  static UpdaterControllerFactory platformControllerFactory();

  explicit AppUpdater(const UpdaterControllerFactory& makeController = platformControllerFactory());
  ~AppUpdater() override;

  // Starts the controller's updater; only the first call does.
  void start() override;
  bool canCheckForUpdates() const override { return controller_ != nullptr; }
  void checkForUpdates() override;
  UpdaterController* controller() const { return controller_.get(); }

 private:
  std::string feedURLString() override { return UpdatePolicy::productionFeed(); }

  std::unique_ptr<UpdaterController> controller_;
  bool started_ = false;
};

}  // namespace velmiro
