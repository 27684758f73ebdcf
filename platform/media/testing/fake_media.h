// Capture devices for tests: each device's state is set by the test, and
// requests wait until the test answers them.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "platform/media/media.h"

namespace velmiro::platform {

class FakeCaptureDevices final : public CaptureDevices {
 public:
  CaptureAuthorization authorizationStatus(CaptureDevice device) override {
    auto it = states.find(device);
    return it == states.end() ? CaptureAuthorization::notDetermined : it->second;
  }
  void requestAccess(CaptureDevice device, std::function<void(bool)> completion) override {
    asked.push_back(device);
    pending.emplace_back(device, std::move(completion));
  }
  // Answers the oldest open request as the user would: the device's state
  // becomes authorized or denied. False when none is open.
  bool answer(bool granted) {
    if (pending.empty()) return false;
    auto [device, completion] = std::move(pending.front());
    pending.pop_front();
    states[device] = granted ? CaptureAuthorization::authorized : CaptureAuthorization::denied;
    if (completion) completion(granted);
    return true;
  }

  std::map<CaptureDevice, CaptureAuthorization> states;
  std::vector<CaptureDevice> asked;  // every request, in order
  std::deque<std::pair<CaptureDevice, std::function<void(bool)>>> pending;
};

}  // namespace velmiro::platform
