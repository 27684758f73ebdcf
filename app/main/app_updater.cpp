#include "app/main/app_updater.h"

#include <velmiro/build_settings.h>

namespace velmiro {

std::string UpdatePolicy::productionFeed() {
  return std::string("https://") + build_settings::kMakerDomain + "/macos/appcast.xml";
}

UpdaterControllerFactory AppUpdater::platformControllerFactory() {
  return [](UpdaterDelegate&) { return std::unique_ptr<UpdaterController>(); };
}

AppUpdater::AppUpdater(const UpdaterControllerFactory& makeController)
    : controller_(makeController ? makeController(*this) : nullptr) {}

AppUpdater::~AppUpdater() = default;

void AppUpdater::start() {
  if (started_ || !controller_) return;
  started_ = true;
  controller_->startUpdater();
}

void AppUpdater::checkForUpdates() {
  if (controller_) controller_->checkForUpdates();
}

}  // namespace velmiro
