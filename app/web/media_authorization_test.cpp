#include "app/web/media_authorization.h"

#include <gtest/gtest.h>

#include "base/executor.h"
#include "platform/defaults/testing/in_memory_user_defaults.h"
#include "platform/media/testing/fake_media.h"

namespace velmiro {
namespace {

using platform::CaptureAuthorization;
using platform::CaptureDevice;
using platform::FakeCaptureDevices;
using platform::MediaCaptureType;
using Recovery = MediaAuthorization::Recovery;
constexpr auto A = CaptureDevice::audio;
constexpr auto V = CaptureDevice::video;
constexpr auto ND = CaptureAuthorization::notDetermined;
constexpr auto R = CaptureAuthorization::restricted;
constexpr auto D = CaptureAuthorization::denied;
constexpr auto OK = CaptureAuthorization::authorized;

TEST(MediaAuthorization, RecoveriesNameTheirDeviceAndItsSettingsPage) {
  EXPECT_EQ(MediaAuthorization::name(Recovery::microphone), "Microphone");
  EXPECT_EQ(MediaAuthorization::name(Recovery::camera), "Camera");
  EXPECT_EQ(MediaAuthorization::settingsURL(Recovery::microphone).str(),
            "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone");
  EXPECT_EQ(MediaAuthorization::settingsURL(Recovery::camera).str(),
            "x-apple.systempreferences:com.apple.preference.security?Privacy_Camera");
  EXPECT_EQ(MediaAuthorization::devices(MediaCaptureType::camera), std::vector<CaptureDevice>{V});
  EXPECT_EQ(MediaAuthorization::devices(MediaCaptureType::microphone), std::vector<CaptureDevice>{A});
  EXPECT_EQ(MediaAuthorization::devices(MediaCaptureType::cameraAndMicrophone), (std::vector<CaptureDevice>{A, V}));
  EXPECT_TRUE(MediaAuthorization::devices(static_cast<MediaCaptureType>(7)).empty());
}

TEST(MediaAuthorization, AnEarlierRefusalIsRecoverableOnlyWithoutARestriction) {
  struct Case {
    MediaCaptureType type;
    CaptureAuthorization audio, video;
    std::optional<Recovery> expected;
  } cases[] = {
      {MediaCaptureType::cameraAndMicrophone, D, D, Recovery::microphone},
      {MediaCaptureType::cameraAndMicrophone, OK, D, Recovery::camera},
      {MediaCaptureType::cameraAndMicrophone, D, R, std::nullopt},
      {MediaCaptureType::camera, D, OK, std::nullopt},  // the microphone is not asked for
      {MediaCaptureType::camera, OK, D, Recovery::camera},
      {MediaCaptureType::microphone, D, ND, Recovery::microphone},
      {MediaCaptureType::microphone, ND, ND, std::nullopt},
      {static_cast<MediaCaptureType>(9), D, D, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<long>(c.type));
    auto status = [&c](CaptureDevice d) { return d == A ? c.audio : c.video; };
    EXPECT_EQ(MediaAuthorization::existingDenial(c.type, status), c.expected);
  }
}

class MediaRequest : public ::testing::Test {
 protected:
  TaskHandle<bool> request(MediaCaptureType type) {
    return spawn(MediaAuthorization::request(type, [this] { return current; }, &devices));
  }
  // A request whose page goes away while its prompt is open, the prompt then
  // allowed.
  TaskHandle<bool> goneWhilePrompting(MediaCaptureType type) {
    auto handle = request(type);
    executor.runUntilIdle();
    current = false;
    devices.answer(true);
    executor.runUntilIdle();
    return handle;
  }
  VirtualExecutor executor;
  FakeCaptureDevices devices;
  bool current = true;
};

TEST_F(MediaRequest, AsksForEachMissingDeviceInTurnAndGrantsWhenAllAreAuthorized) {
  devices.states = {{V, OK}};
  auto handle = request(MediaCaptureType::cameraAndMicrophone);
  executor.runUntilIdle();
  EXPECT_EQ(devices.asked, std::vector<CaptureDevice>{A});  // only the microphone prompt
  EXPECT_FALSE(handle.done());
  devices.answer(true);
  executor.runUntilIdle();
  ASSERT_TRUE(handle.done());
  EXPECT_TRUE(handle.get());

  // Both undetermined: the camera is asked only once the microphone is allowed.
  devices.states.clear();
  devices.asked.clear();
  auto both = request(MediaCaptureType::cameraAndMicrophone);
  executor.runUntilIdle();
  EXPECT_EQ(devices.asked, std::vector<CaptureDevice>{A});
  devices.answer(true);
  executor.runUntilIdle();
  EXPECT_EQ(devices.asked, (std::vector<CaptureDevice>{A, V}));
  devices.answer(false);
  executor.runUntilIdle();
  EXPECT_FALSE(both.get());
}

TEST_F(MediaRequest, RefusalsRestrictionsStaleRequestsAndUnknownTypesEndInFalse) {
  devices.states = {{A, D}, {V, R}};
  auto refused = request(MediaCaptureType::cameraAndMicrophone);
  executor.runUntilIdle();
  EXPECT_FALSE(refused.get());
  EXPECT_TRUE(devices.asked.empty());

  auto unknown = request(static_cast<MediaCaptureType>(5));
  executor.runUntilIdle();
  EXPECT_FALSE(unknown.get());

  // The page went away while the first prompt was open: the second is never shown.
  devices.states.clear();
  auto stale = goneWhilePrompting(MediaCaptureType::cameraAndMicrophone);
  EXPECT_FALSE(stale.get());
  EXPECT_EQ(devices.asked, std::vector<CaptureDevice>{A});

  // Stale after the last prompt.
  current = true;
  devices.states.clear();
  devices.asked.clear();
  auto late = goneWhilePrompting(MediaCaptureType::camera);
  EXPECT_FALSE(late.get());
}

// Linux: the app's own prompt asks for each device in turn, the microphone
// first; nothing is granted without an answer, and a refusal is kept as a
// recoverable denial.
TEST(MediaAuthorizationLinux, TheAppAsksForEachDeviceAndKeepsARefusal) {
  VirtualExecutor executor;
  platform::InMemoryUserDefaults defaults;
  std::vector<std::pair<CaptureDevice, std::function<void(platform::CapturePromptAnswer)>>> prompts;
  platform::AskingCaptureDevices devices(defaults, [](CaptureDevice) { return true; },
                                         [&](CaptureDevice d, std::function<void(platform::CapturePromptAnswer)> a) {
                                           prompts.emplace_back(d, std::move(a));
                                         });
  auto handle = spawn(MediaAuthorization::request(MediaCaptureType::cameraAndMicrophone, [] { return true; }, &devices));
  executor.runUntilIdle();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].first, A);
  EXPECT_FALSE(handle.done());
  prompts[0].second(platform::CapturePromptAnswer::allow);
  executor.runUntilIdle();
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[1].first, V);
  prompts[1].second(platform::CapturePromptAnswer::deny);
  executor.runUntilIdle();
  ASSERT_TRUE(handle.done());
  EXPECT_FALSE(handle.get());
  EXPECT_EQ(MediaAuthorization::existingDenial(MediaCaptureType::cameraAndMicrophone, devices), Recovery::camera);
  EXPECT_EQ(MediaAuthorization::existingDenial(MediaCaptureType::microphone, devices), std::nullopt);

  // The camera is not offered at all: restricted, so no recovery and no prompt.
  platform::AskingCaptureDevices noCamera(defaults, [](CaptureDevice d) { return d == A; }, nullptr);
  EXPECT_EQ(MediaAuthorization::existingDenial(MediaCaptureType::cameraAndMicrophone, noCamera), std::nullopt);
  auto restricted = spawn(MediaAuthorization::request(MediaCaptureType::camera, [] { return true; }, &noCamera));
  executor.runUntilIdle();
  EXPECT_FALSE(restricted.get());
  EXPECT_EQ(prompts.size(), 2u);
}

}  // namespace
}  // namespace velmiro
