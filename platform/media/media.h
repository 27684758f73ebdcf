// Camera and microphone: the kinds of capture a page asks for, and the app's
// own permission to use each capture device.
//
// Linux has no system permission for an app's capture devices, so the app
// asks the person itself (AskingCaptureDevices): a first request for a kind of
// device shows a prompt, the answer is kept in the user's defaults and answers
// every later request. A kind of device the system does not offer at all is
// "restricted": nothing to ask, nothing the person could allow.
// FakeCaptureDevices (fake_media.h) has all four states and answers requests
// as a test scripts them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/defaults/user_defaults.h"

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

// How a capture prompt ended: the person allowed or refused (Escape and
// closing the prompt refuse), or it went away without an answer (its window
// closed, or it could not be shown).
enum class CapturePromptAnswer { allow, deny, none };

// Shows the person a prompt for `device`; `answer` gets exactly one answer.
using CapturePrompt = std::function<void(CaptureDevice device, std::function<void(CapturePromptAnswer)> answer)>;

// The app's own permission for each kind of device: "authorized" or "denied"
// as the person answered once, "notDetermined" until then, "restricted" for a
// kind the system does not offer. An allow or deny is kept in `defaults`
// (under defaultsKey); a prompt that went away without an answer keeps nothing
// and refuses only the requests that waited for it. Requests for a kind whose
// prompt is shown wait for that one prompt. Main thread only.
class AskingCaptureDevices final : public CaptureDevices {
 public:
  AskingCaptureDevices(UserDefaults& defaults, std::function<bool(CaptureDevice)> offered, CapturePrompt prompt);
  ~AskingCaptureDevices() override;

  CaptureAuthorization authorizationStatus(CaptureDevice device) override;
  void requestAccess(CaptureDevice device, std::function<void(bool granted)> completion) override;

  // The defaults key of a kind of device: "CaptureAuthorization.camera" or
  // "CaptureAuthorization.microphone" (true: allowed, false: refused).
  static std::string defaultsKey(CaptureDevice device);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Whether this computer offers a device of that kind: a video capture device
// (V4L2) for the camera; a capture device of the sound card (ALSA) or a sound
// server that can offer one (PulseAudio, PipeWire) for the microphone.
bool systemOffersCaptureDevice(CaptureDevice device);

}  // namespace velmiro::platform
