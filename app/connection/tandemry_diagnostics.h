// One structured log line per measured step of the computer connection (a
// request to the host, an account check, a page message), so that a connection
// problem can be traced from the log. The line never holds user data: the
// stage and outcome are the system's own words and the operation is kept only
// when the system knows it.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "platform/log/log.h"

namespace velmiro {

namespace TandemryDiagnostics {

using WallClock = std::chrono::system_clock;

// The outcome word for an error: a known connection code, "other_protocol_error"
// for any other code, "url_error_<code>" for a URL loading failure, and
// "other_error" for everything else.
std::string code(std::exception_ptr error);
std::string code(const std::exception& error);

// Writes "stage=... operation=... outcome=... duration_ms=... http_status=..."
// at the default level. `started` is when the measured step began.
void record(std::string_view stage, std::string_view operation = "none",
            std::string_view outcome = "ok", WallClock::time_point started = WallClock::now(),
            std::int64_t status = 0);

// A bound on how many lines a flood of one kind writes (refused page
// messages): `burst` lines in each window of `window`, then one line to say
// the rest of the window is not written, then nothing until the next window.
class LineBudget {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Verdict { write, writeLimited, drop };
  LineBudget(std::size_t burst, Clock::duration window) : burst_(burst), window_(window) {}
  Verdict take(Clock::time_point now = Clock::now());

 private:
  std::size_t burst_;
  Clock::duration window_;
  Clock::time_point start_{};
  std::size_t used_ = 0;
  bool started_ = false;
};

// The pieces of record(), for tests.
std::string loggedOperation(std::string_view operation);
std::int64_t durationMs(WallClock::time_point started, WallClock::time_point now);
std::string line(std::string_view stage, std::string_view operation, std::string_view outcome,
                 std::int64_t durationMs, std::int64_t status);

// Replaces the logger (subsystem "inc.orvanes.macos", category "Tandemry");
// null restores the system logger.
void setLoggerForTesting(std::shared_ptr<platform::Logger> logger);

}  // namespace TandemryDiagnostics

}  // namespace velmiro
