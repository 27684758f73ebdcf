#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/media/media.h"

namespace velmiro::platform {

struct AskingCaptureDevices::State {
  UserDefaults& defaults;
  std::function<bool(CaptureDevice)> offered;
  CapturePrompt prompt;
  // The requests waiting for the prompt shown for a kind of device.
  std::map<CaptureDevice, std::vector<std::function<void(bool)>>> waiting;
};

AskingCaptureDevices::AskingCaptureDevices(UserDefaults& defaults, std::function<bool(CaptureDevice)> offered,
                                           CapturePrompt prompt)
    : state_(std::make_shared<State>(State{defaults, std::move(offered), std::move(prompt), {}})) {}

AskingCaptureDevices::~AskingCaptureDevices() {
  // Requests still waiting are refused; a prompt answered later keeps its answer.
  auto waiting = std::exchange(state_->waiting, {});
  for (auto& [device, completions] : waiting) {
    for (auto& completion : completions) {
      if (completion) completion(false);
    }
  }
}

std::string AskingCaptureDevices::defaultsKey(CaptureDevice device) {
  return device == CaptureDevice::video ? "CaptureAuthorization.camera" : "CaptureAuthorization.microphone";
}

CaptureAuthorization AskingCaptureDevices::authorizationStatus(CaptureDevice device) {
  if (state_->offered && !state_->offered(device)) return CaptureAuthorization::restricted;
  auto stored = state_->defaults.boolForKey(defaultsKey(device));
  if (!stored) return CaptureAuthorization::notDetermined;
  return *stored ? CaptureAuthorization::authorized : CaptureAuthorization::denied;
}

void AskingCaptureDevices::requestAccess(CaptureDevice device, std::function<void(bool)> completion) {
  switch (authorizationStatus(device)) {
    case CaptureAuthorization::authorized:
      if (completion) completion(true);
      return;
    case CaptureAuthorization::denied:
    case CaptureAuthorization::restricted:
      if (completion) completion(false);
      return;
    case CaptureAuthorization::notDetermined:
      break;
  }
  auto& waiting = state_->waiting[device];
  waiting.push_back(std::move(completion));
  if (waiting.size() > 1) return;  // the prompt is already shown
  if (!state_->prompt) {
    // Nobody to ask: never granted without an answer.
    auto completions = std::exchange(waiting, {});
    for (auto& c : completions) {
      if (c) c(false);
    }
    return;
  }
  std::weak_ptr<State> weak = state_;
  auto answered = std::make_shared<bool>(false);
  state_->prompt(device, [weak, device, answered](CapturePromptAnswer answer) {
    if (std::exchange(*answered, true)) return;
    auto state = weak.lock();
    if (!state) return;
    if (answer != CapturePromptAnswer::none) state->defaults.setBool(defaultsKey(device), answer == CapturePromptAnswer::allow);
    auto completions = std::exchange(state->waiting[device], {});
    for (auto& c : completions) {
      if (c) c(answer == CapturePromptAnswer::allow);
    }
  });
}

namespace {

// A V4L2 node that captures video (not only a codec or a metadata node).
bool capturesVideo(const std::string& node) {
  int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  v4l2_capability capability{};
  bool captures = false;
  if (::ioctl(fd, VIDIOC_QUERYCAP, &capability) == 0) {
    unsigned caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    captures = (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
  }
  ::close(fd);
  return captures;
}

bool hasVideoCapture() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("video", 0) == 0 && capturesVideo(entry.path().string())) return true;
  }
  return false;
}

bool hasAudioCapture() {
  // The sound card's capture devices.
  std::ifstream pcm("/proc/asound/pcm");
  for (std::string line; std::getline(pcm, line);) {
    if (line.find("capture") != std::string::npos) return true;
  }
  // A sound server may offer devices of its own (Bluetooth headsets, network sources).
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    std::error_code ec;
    for (const char* socket : {"/pulse/native", "/pipewire-0"}) {
      if (std::filesystem::exists(std::string(runtime) + socket, ec)) return true;
    }
  }
  return false;
}

}  // namespace

bool systemOffersCaptureDevice(CaptureDevice device) {
  return device == CaptureDevice::video ? hasVideoCapture() : hasAudioCapture();
}

}  // namespace velmiro::platform
