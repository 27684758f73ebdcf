#include "platform/defaults/testing/in_memory_user_defaults.h"
#include "platform/media/media.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace velmiro::platform {
namespace {

struct Prompts {
  std::vector<CaptureDevice> shown;
  std::deque<std::function<void(CapturePromptAnswer)>> open;
  CapturePrompt prompt() {
    return [this](CaptureDevice d, std::function<void(CapturePromptAnswer)> answer) {
      shown.push_back(d);
      open.push_back(std::move(answer));
    };
  }
  void answer(CapturePromptAnswer a) {
    auto next = std::move(open.front());
    open.pop_front();
    next(a);
  }
};

struct Asking {
  InMemoryUserDefaults defaults;
  Prompts prompts;
  bool cameraOffered = true;
  bool microphoneOffered = true;
  std::vector<std::optional<bool>> answers;  // outlives the devices, which may answer as they go
  std::unique_ptr<AskingCaptureDevices> devices = make();
  std::unique_ptr<AskingCaptureDevices> make() {
    return std::make_unique<AskingCaptureDevices>(
        defaults, [this](CaptureDevice d) { return d == CaptureDevice::video ? cameraOffered : microphoneOffered; },
        prompts.prompt());
  }
  void request(CaptureDevice d) {
    answers.push_back(std::nullopt);
    std::size_t slot = answers.size() - 1;
    devices->requestAccess(d, [this, slot](bool granted) { answers[slot] = granted; });
  }
};

// A first request for each kind of device asks once; the person's answer is
// kept and answers every later request, also of a new object on the same store.
TEST(AskingCaptureDevices, AFirstRequestAsksOnceAndTheAnswerIsKept) {
  for (auto answer : {CapturePromptAnswer::allow, CapturePromptAnswer::deny}) {
    SCOPED_TRACE(static_cast<int>(answer));
    bool allowed = answer == CapturePromptAnswer::allow;
    Asking a;
    EXPECT_EQ(a.devices->authorizationStatus(CaptureDevice::video), CaptureAuthorization::notDetermined);
    a.request(CaptureDevice::video);
    a.request(CaptureDevice::video);  // while the prompt is shown: waits for it
    ASSERT_EQ(a.prompts.shown, std::vector<CaptureDevice>{CaptureDevice::video});
    EXPECT_EQ(a.answers[0], std::nullopt);
    a.prompts.answer(answer);
    EXPECT_EQ(a.answers, (std::vector<std::optional<bool>>{allowed, allowed}));
    EXPECT_EQ(a.defaults.values().at("CaptureAuthorization.camera"), allowed);
    EXPECT_EQ(a.defaults.values().count("CaptureAuthorization.microphone"), 0u);
    CaptureAuthorization kept = allowed ? CaptureAuthorization::authorized : CaptureAuthorization::denied;
    EXPECT_EQ(a.devices->authorizationStatus(CaptureDevice::video), kept);
    EXPECT_EQ(a.devices->authorizationStatus(CaptureDevice::audio), CaptureAuthorization::notDetermined);

    a.devices = a.make();  // a restart
    EXPECT_EQ(a.devices->authorizationStatus(CaptureDevice::video), kept);
    a.request(CaptureDevice::video);
    EXPECT_EQ(a.answers.back(), allowed);
    EXPECT_EQ(a.prompts.shown.size(), 1u);
    // The microphone is asked for on its own.
    a.request(CaptureDevice::audio);
    EXPECT_EQ(a.prompts.shown.back(), CaptureDevice::audio);
  }
}

// A prompt that went away unanswered refuses its requests and keeps nothing:
// the next request asks again. A second answer of the same prompt counts for nothing.
TEST(AskingCaptureDevices, APromptWithoutAnAnswerRefusesAndAsksAgainNextTime) {
  Asking a;
  a.request(CaptureDevice::audio);
  auto answer = a.prompts.open.front();
  a.prompts.answer(CapturePromptAnswer::none);
  answer(CapturePromptAnswer::allow);
  EXPECT_EQ(a.answers, std::vector<std::optional<bool>>{false});
  EXPECT_TRUE(a.defaults.values().empty());
  a.request(CaptureDevice::audio);
  EXPECT_EQ(a.prompts.shown.size(), 2u);
  a.prompts.answer(CapturePromptAnswer::allow);
  EXPECT_EQ(a.answers.back(), true);
}

// A kind of device the system does not offer is restricted, whatever was kept,
// and nothing is asked. Without a way to ask, nothing is granted.
TEST(AskingCaptureDevices, WhatTheSystemDoesNotOfferIsRestrictedAndNothingIsGrantedUnasked) {
  Asking a;
  a.cameraOffered = false;
  a.defaults.setBool("CaptureAuthorization.camera", true);
  EXPECT_EQ(a.devices->authorizationStatus(CaptureDevice::video), CaptureAuthorization::restricted);
  a.request(CaptureDevice::video);
  EXPECT_EQ(a.answers, std::vector<std::optional<bool>>{false});
  EXPECT_TRUE(a.prompts.shown.empty());

  AskingCaptureDevices silent(a.defaults, nullptr, nullptr);
  std::optional<bool> granted;
  silent.requestAccess(CaptureDevice::audio, [&](bool g) { granted = g; });
  EXPECT_EQ(granted, false);
  EXPECT_EQ(a.defaults.values().count("CaptureAuthorization.microphone"), 0u);
}

// Requests waiting when the devices go away are refused; the prompt's late
// answer does nothing.
TEST(AskingCaptureDevices, WaitingRequestsAreRefusedWhenTheDevicesGoAway) {
  Asking a;
  a.request(CaptureDevice::video);
  a.devices.reset();
  EXPECT_EQ(a.answers, std::vector<std::optional<bool>>{false});
  a.prompts.answer(CapturePromptAnswer::allow);
  EXPECT_EQ(a.answers, std::vector<std::optional<bool>>{false});
  EXPECT_TRUE(a.defaults.values().empty());
}

}  // namespace
}  // namespace velmiro::platform
