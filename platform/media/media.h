// Camera and microphone: the kinds of capture a page asks for, and the app's
// own permission to use each capture device.
//
// Linux has no per-app permission for an unsandboxed app on X11, so the
// system's devices (systemCaptureDevices) are always authorized and never ask
// the user. FakeCaptureDevices (fake_media.h) has all four states and answers
// requests as a test scripts them.
#pragma once

#include <functional>

namespace velmiro::platform {

// What a page's capture request asks for; the raw values are the ones logged.
enum class MediaCaptureType : long { camera = 0, microphone = 1, cameraAndMicrophone = 2 };

enum class CaptureDevice { audio, video };

enum class CaptureAuthorization { notDetermined, restricted, denied, authorized };

class CaptureDevices {
 public:
  virtual ~CaptureDevices() = default;
  virtual CaptureAuthorization authorizationStatus(CaptureDevice device) = 0;
  // Asks the user for access to `device`; `completion` gets the answer on the
  // main thread, perhaps much later.
  virtual void requestAccess(CaptureDevice device, std::function<void(bool granted)> completion) = 0;
};

// The system's devices.
CaptureDevices& systemCaptureDevices();

}  // namespace velmiro::platform
