// The frame receiver, the capture procedure and the JPEG bound, over the fake
// capture in virtual time.
#include "computer/orvanes/frame_capture.h"

#include <gtest/gtest.h>

#include "computer/orvanes/testing/fake_platform.h"

namespace velmiro::computer {
namespace {

using namespace std::chrono_literals;
using namespace testing::vocabulary;

TEST(OutputSize, LongerSideAtMost1600NeverEnlargedAtLeastOne) {
  struct Case {
    Rect source;
    OutputSize expected;
  };
  const Case cases[] = {
      {{0, 0, 1512, 982}, {1512, 982}},   {{0, 0, 1728, 1117}, {1600, 1034}},
      {{0, 0, 3024, 1964}, {1600, 1039}}, {{0, 0, 2560, 1440}, {1600, 900}},
      {{0, 0, 3200, 1001}, {1600, 501}},  {{0, 0, 1600, 1000}, {1600, 1000}},
      {{0, 0, 0, 0}, {1, 1}},             {{50, 50, -1920, -1080}, {1600, 900}},
      {{0, 0, 20000, 3}, {1600, 1}},      {{0, 0, 1, 1600}, {1, 1600}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outputSize(c.source), c.expected) << c.source.width << " x " << c.source.height;
  }
}

ImagePtr picture(int width = 4, int height = 3, std::uint32_t colour = 0x112233) {
  return std::make_shared<Image>(Image::filled(width, height, colour));
}

std::string codeOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ControlError& e) {
    return e.code();
  } catch (const std::exception& e) {
    return std::string("platform: ") + e.what();
  }
}

struct Awaited {
  TaskHandle<ImagePtr> handle;
  ImagePtr image() { return handle.get(); }
  std::string error() {
    try {
      handle.get();
    } catch (...) {
      return codeOf(std::current_exception());
    }
    return "none";
  }
};

TEST(FrameReceiver, TheFirstOutcomeWinsWhicheverComesFirst) {
  VirtualExecutor executor;
  {
    // A frame before frame() is returned at once, without waiting.
    auto receiver = FrameReceiver::make();
    auto first = picture();
    receiver->stream({FrameStatus::complete, first});
    receiver->stream({FrameStatus::complete, picture(9, 9)});
    Awaited awaited{spawn(receiver->frame())};
    executor.runUntilIdle();
    ASSERT_TRUE(awaited.handle.done());
    EXPECT_EQ(awaited.image(), first);
    // The time-out firing after the image changes nothing.
    executor.advance(6s);
    EXPECT_EQ(awaited.image(), first);
  }
  {
    // Waiting: frames that are not complete, or carry no picture, never end it.
    auto receiver = FrameReceiver::make();
    Awaited awaited{spawn(receiver->frame())};
    executor.runUntilIdle();
    for (auto status : {FrameStatus::idle, FrameStatus::blank, FrameStatus::suspended,
                        FrameStatus::started, FrameStatus::stopped}) {
      receiver->stream({status, picture()});
    }
    receiver->stream({FrameStatus::complete, nullptr});
    executor.advance(4999ms);
    EXPECT_FALSE(awaited.handle.done());
    executor.advance(1ms);
    ASSERT_TRUE(awaited.handle.done());
    EXPECT_EQ(awaited.error(), "capture_timeout");
    // A frame after the time-out is discarded.
    receiver->stream({FrameStatus::complete, picture()});
    EXPECT_EQ(awaited.error(), "capture_timeout");
  }
  {
    // The stream's own end is an outcome too, and it wins over a later frame.
    auto receiver = FrameReceiver::make();
    Awaited awaited{spawn(receiver->frame())};
    executor.runUntilIdle();
    receiver->finish(std::make_exception_ptr(platform::capture::CaptureError("no pixels")));
    receiver->stream({FrameStatus::complete, picture()});
    executor.runUntilIdle();
    EXPECT_EQ(awaited.error(), "platform: no pixels");
  }
}

TEST(FrameReceiver, ATimeOutAfterTheReceiverIsGoneDoesNothing) {
  VirtualExecutor executor;
  auto receiver = FrameReceiver::make();
  auto image = picture();
  receiver->stream({FrameStatus::complete, image});
  Awaited awaited{spawn(receiver->frame())};
  executor.runUntilIdle();
  std::weak_ptr<FrameReceiver> weak = receiver;
  receiver.reset();
  EXPECT_TRUE(weak.expired());
  executor.advance(10s);
  EXPECT_EQ(executor.pendingTimers(), 0u);
  EXPECT_EQ(awaited.image(), image);
}

TEST(FrameReceiver, FramesFromAnotherThreadResumeOnTheExecutor) {
  VirtualExecutor executor;
  auto receiver = FrameReceiver::make();
  Awaited awaited{spawn(receiver->frame())};
  executor.runUntilIdle();
  auto image = picture();
  std::thread queue([&] { receiver->stream({FrameStatus::complete, image}); });
  queue.join();
  EXPECT_FALSE(awaited.handle.done());  // resumed by the executor, not by the queue's thread
  executor.runUntilIdle();
  EXPECT_EQ(awaited.image(), image);
}

struct Procedure {
  VirtualExecutor executor;
  FakeScreenCapture capture;

  Awaited run(platform::capture::ContentFilter filter = platform::capture::DisplayContent{7}) {
    Awaited awaited{spawn(captureFrame(&capture, filter, Rect{0, 0, 3024, 1964}, true, kDisplayQueueLabel))};
    executor.advanceUntil([&] { return awaited.handle.done(); }, 1min);
    return awaited;
  }
};

TEST(CaptureProcedure, ConfiguresStartsAwaitsAndStopsInOrder) {
  Procedure p;
  auto image = picture(1600, 1039);
  p.capture.onStart = [&](FakeStream& stream) { stream.deliver({FrameStatus::complete, image}); };
  Awaited awaited = p.run();
  EXPECT_EQ(awaited.image(), image);
  EXPECT_EQ(p.capture.steps, (std::vector<std::string>{"add", "start", "stop"}));
  ASSERT_EQ(p.capture.streams.size(), 1u);
  EXPECT_EQ(p.capture.streams[0], nullptr);  // dropped with the procedure
}

TEST(CaptureProcedure, ErrorPathsOfEachStep) {
  struct Case {
    const char* name;
    bool addFails, startFails, stopFails, frame, end;
    std::string error;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"adding fails: never started nor stopped", true, false, false, true, false,
       "platform: output not added", {"add"}},
      {"starting fails: not stopped", false, true, false, true, false,
       "platform: capture not started", {"add", "start"}},
      {"stopping fails after an image", false, false, true, true, false,
       "platform: capture not stopped", {"add", "start", "stop"}},
      {"no frame: the time-out, stopped", false, false, false, false, false, "capture_timeout",
       {"add", "start", "stop"}},
      {"no frame and stopping fails: the wait's error", false, false, true, false, false,
       "capture_timeout", {"add", "start", "stop"}},
      {"the stream ends: its error, stopped", false, false, false, false, true,
       "platform: no pixels", {"add", "start", "stop"}},
  };
  for (const auto& c : cases) {
    Procedure p;
    p.capture.addOutputFails = c.addFails;
    p.capture.startFails = c.startFails;
    p.capture.stopFails = c.stopFails;
    p.capture.onStart = [&](FakeStream& stream) {
      if (c.frame) stream.deliver({FrameStatus::complete, picture()});
      if (c.end) stream.end(std::make_exception_ptr(platform::capture::CaptureError("no pixels")));
    };
    Awaited awaited = p.run();
    ASSERT_TRUE(awaited.handle.done()) << c.name;
    EXPECT_EQ(awaited.error(), c.error) << c.name;
    EXPECT_EQ(p.capture.steps, c.steps) << c.name;
  }
}

TEST(CaptureProcedure, PassesTheSizeThePointerFlagAndTheLabel) {
  Procedure p;
  std::optional<platform::capture::StreamConfiguration> seen;
  p.capture.onStart = [&](FakeStream& stream) {
    seen = stream.configuration;
    stream.deliver({FrameStatus::complete, picture()});
  };
  p.run(platform::capture::WindowContent{42});
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->width, 1600);
  EXPECT_EQ(seen->height, 1039);
  EXPECT_TRUE(seen->showsCursor);
  EXPECT_EQ(seen->queueLabel, "orvanes.computer.frame");
  EXPECT_EQ(seen->frameBudget, kFrameTimeout);
}

TEST(JpegEncoding, BoundedAtThreeMillionBytesAtQuality80) {
  FakeScreenCapture capture;
  Image image = Image::filled(2, 2, 0);
  capture.jpegSize = 3'000'000;
  EXPECT_EQ(encodeJpeg(capture, image).size(), 3'000'000u);
  EXPECT_EQ(capture.jpegQuality, 80);
  for (auto setup : {std::function<void()>([&] { capture.jpegSize = 3'000'001; }),
                     std::function<void()>([&] { capture.jpegFails = true; })}) {
    setup();
    try {
      (void)encodeJpeg(capture, image);  // only its refusal is looked at
      ADD_FAILURE() << "accepted";
    } catch (const ControlError& e) {
      EXPECT_EQ(e.code(), "capture_failed");
      EXPECT_EQ(e.message(), "Could not produce a bounded screenshot.");
    }
  }
}

}  // namespace
}  // namespace velmiro::computer
