#include "platform/capture/one_frame_stream.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <thread>
#include <utility>

namespace velmiro::platform::capture {

StreamState::~StreamState() {
  for (int fd : wake) {
    if (fd >= 0) close(fd);
  }
}

void StreamState::requestStop() {
  if (stopRequested.exchange(true)) return;
  if (wake[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = write(wake[1], &byte, 1);
  }
}

void StreamState::deliver(std::shared_ptr<Image> frame) {
  if (!stopRequested && output.frame) output.frame(Frame{FrameStatus::complete, std::move(frame)});
}

void StreamState::end(std::exception_ptr error) {
  if (!stopRequested && output.ended) output.ended(std::move(error));
}

OneFrameStream::OneFrameStream(Make make, const StreamConfiguration& configuration, bool wakes)
    : make_(std::move(make)), threadName_(configuration.queueLabel.substr(0, 15)), wakes_(wakes),
      state_(std::make_shared<StreamState>()) {}

OneFrameStream::~OneFrameStream() { state_->requestStop(); }

void OneFrameStream::addOutput(StreamOutput output) {
  if (added_) throw CaptureError("the stream has an output already");
  state_->output = std::move(output);
  added_ = true;
}

Task<void> OneFrameStream::start() {
  if (started_) throw CaptureError("the stream has started already");
  if (wakes_ && pipe2(state_->wake, O_CLOEXEC | O_NONBLOCK) != 0) throw CaptureError("no wake pipe");
  started_ = true;
  std::thread([make = make_, name = threadName_, state = state_] {
    pthread_setname_np(pthread_self(), name.c_str());
    try {
      make(*state);
    } catch (...) {
      state->end(std::current_exception());
    }
  }).detach();
  co_return;
}

Task<void> OneFrameStream::stop() {
  state_->requestStop();
  co_return;
}

}  // namespace velmiro::platform::capture
