// The time one request may take. An app can answer each call just under its
// time-out, or lead a walk round in circles; the whole request still ends by
// its deadline, with the time-out answer, and nothing is sent once the time
// is up:
//   - calls to apps are cut to the deadline and fail at once after it;
//   - the first event of an input is not sent after it (an input that started
//     is finished, and answered as sent);
//   - a run still busy a moment after it (blocked outside the calls to apps)
//     is ended by a watchdog that writes the time-out answer.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "computer/orvanes/computer_main.h"
#include "computer/orvanes/control_error.h"

namespace velmiro::computer {

// Whether the request's time is up.
bool outOfTime(const ComputerPlatform& platform);

// The answer of a request whose time ran out before anything was sent.
ControlError timedOut();

// The answer the watchdog writes: whether anything was sent is not known.
ControlError stoppedBusy();

// One request's time: starts its clock unless the run did (the platform's
// deadline, which the calls to apps keep to) and, for as long as it lives,
// sends the request's events through a gate that lets no first event go after
// the deadline.
class RequestBudget {
 public:
  explicit RequestBudget(ComputerPlatform& platform);
  ~RequestBudget();
  RequestBudget(const RequestBudget&) = delete;
  RequestBudget& operator=(const RequestBudget&) = delete;

 private:
  class Gate;
  ComputerPlatform& platform_;
  platform::input::EventPoster* original_;
  std::unique_ptr<Gate> gate_;
  bool ownsDeadline_ = false;
};

}  // namespace velmiro::computer
