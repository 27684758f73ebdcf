// Which capture devices a page's camera or microphone request needs, whether
// the user refused one of them earlier in a way that can be undone, and the
// request that asks for each missing permission in turn.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/task.h"
#include "base/url.h"
#include "platform/media/media.h"

namespace velmiro {

struct MediaAuthorization {
  // The device whose permission the user must turn back on.
  enum class Recovery { microphone, camera };
  static std::string name(Recovery recovery);
  // The settings page that shows the device's permission.
  static Url settingsURL(Recovery recovery);

  using Status = std::function<platform::CaptureAuthorization(platform::CaptureDevice)>;

  static std::vector<platform::CaptureDevice> devices(platform::MediaCaptureType type);
  // An earlier refusal the user can undo; none when a device is restricted.
  static std::optional<Recovery> existingDenial(platform::MediaCaptureType type, const Status& status);
  static std::optional<Recovery> existingDenial(platform::MediaCaptureType type, platform::CaptureDevices& system);
  // True only when every needed device ends up authorized. `isCurrent` is asked
  // before each device and once more at the end: a stale request gets false.
  static Task<bool> request(platform::MediaCaptureType type, std::function<bool()> isCurrent,
                            platform::CaptureDevices* system);
};

}  // namespace velmiro
