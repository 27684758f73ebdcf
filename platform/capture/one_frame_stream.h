// A stream of one frame, made on a detached thread of its own: a thread stuck
// on the display server (or the compositor, the portal, PipeWire) is left
// behind when the frame time-out wins, and the process still answers. The
// backends give the work that makes the frame.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

#include "platform/capture/capture.h"

namespace velmiro::platform::capture {

// What a stream's thread and its owner share.
struct StreamState {
  StreamOutput output;
  std::atomic<bool> stopRequested{false};
  // With a wake pipe: its read end wakes the thread's waits on a stop.
  int wake[2] = {-1, -1};

  StreamState() = default;
  StreamState(const StreamState&) = delete;
  StreamState& operator=(const StreamState&) = delete;
  ~StreamState();
  void requestStop();
  // The frame, or the error that ended the stream, to the output unless the
  // stream was stopped.
  void deliver(std::shared_ptr<Image> frame);
  void end(std::exception_ptr error);
};

class OneFrameStream final : public Stream {
 public:
  // `make` runs on the stream's thread, named after the configuration's
  // queue label, and hands its frame to `state.deliver`; what it throws ends
  // the stream. With `wakes`, the state's wake pipe is opened as the stream
  // starts.
  using Make = std::function<void(StreamState& state)>;
  OneFrameStream(Make make, const StreamConfiguration& configuration, bool wakes);
  ~OneFrameStream() override;

  void addOutput(StreamOutput output) override;
  Task<void> start() override;
  Task<void> stop() override;

 private:
  Make make_;
  std::string threadName_;
  bool wakes_;
  std::shared_ptr<StreamState> state_;
  bool added_ = false;
  bool started_ = false;
};

}  // namespace velmiro::platform::capture
