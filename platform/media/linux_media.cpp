#include "platform/media/media.h"

namespace velmiro::platform {
namespace {

// An unsandboxed app on X11 may open any camera or microphone the user can:
// there is nothing to ask, and nothing the user could have refused.
class LinuxCaptureDevices final : public CaptureDevices {
 public:
  CaptureAuthorization authorizationStatus(CaptureDevice) override { return CaptureAuthorization::authorized; }
  void requestAccess(CaptureDevice, std::function<void(bool)> completion) override {
    if (completion) completion(true);
  }
};

}  // namespace

CaptureDevices& systemCaptureDevices() {
  static LinuxCaptureDevices devices;
  return devices;
}

}  // namespace velmiro::platform
