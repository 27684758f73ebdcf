#include "app/web/media_authorization.h"

namespace velmiro {

using platform::CaptureAuthorization;
using platform::CaptureDevice;
using platform::MediaCaptureType;

std::string MediaAuthorization::name(Recovery recovery) {
  return recovery == Recovery::microphone ? "Microphone" : "Camera";
}

Url MediaAuthorization::settingsURL(Recovery recovery) {
  return *Url::parse("x-apple.systempreferences:com.apple.preference.security?Privacy_" + name(recovery));
}

std::vector<CaptureDevice> MediaAuthorization::devices(MediaCaptureType type) {
  switch (type) {
    case MediaCaptureType::camera: return {CaptureDevice::video};
    case MediaCaptureType::microphone: return {CaptureDevice::audio};
    case MediaCaptureType::cameraAndMicrophone: return {CaptureDevice::audio, CaptureDevice::video};
  }
  return {};
}

std::optional<MediaAuthorization::Recovery> MediaAuthorization::existingDenial(MediaCaptureType type,
                                                                               const Status& status) {
  std::vector<std::pair<CaptureDevice, CaptureAuthorization>> states;
  for (CaptureDevice d : devices(type)) states.emplace_back(d, status(d));
  for (auto& [d, s] : states) {
    if (s == CaptureAuthorization::restricted) return std::nullopt;
  }
  for (auto& [d, s] : states) {
    if (s == CaptureAuthorization::denied) return d == CaptureDevice::audio ? Recovery::microphone : Recovery::camera;
  }
  return std::nullopt;
}

std::optional<MediaAuthorization::Recovery> MediaAuthorization::existingDenial(MediaCaptureType type,
                                                                               platform::CaptureDevices& system) {
  return existingDenial(type, [&system](CaptureDevice d) { return system.authorizationStatus(d); });
}

Task<bool> MediaAuthorization::request(MediaCaptureType type, std::function<bool()> isCurrent,
                                       platform::CaptureDevices* system) {
  auto needed = devices(type);
  if (needed.empty() || !system) co_return false;
  platform::CaptureDevices& devicesOfSystem = *system;
  for (CaptureDevice device : needed) {
    if (!isCurrent()) co_return false;
    CaptureAuthorization state = devicesOfSystem.authorizationStatus(device);
    if (state == CaptureAuthorization::authorized) continue;
    if (state != CaptureAuthorization::notDetermined) co_return false;
    auto ask = [&devicesOfSystem, device](Resumer<bool> r) {
      devicesOfSystem.requestAccess(device, [r](bool granted) { r.resume(granted); });
    };
    bool granted = co_await withContinuation<bool>(ask);
    if (!granted) co_return false;
  }
  if (!isCurrent()) co_return false;
  bool all = true;
  for (CaptureDevice device : needed) {
    if (devicesOfSystem.authorizationStatus(device) != CaptureAuthorization::authorized) all = false;
  }
  co_return all;
}

}  // namespace velmiro
