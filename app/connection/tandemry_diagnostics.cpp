#include "app/connection/tandemry_diagnostics.h"

#include <mutex>

#include "app/connection/tandemry_error.h"
#include "shared/computer_service_contract.h"

namespace velmiro::TandemryDiagnostics {

namespace {

std::mutex loggerMutex;
std::shared_ptr<platform::Logger>& loggerSlot() {
  static std::shared_ptr<platform::Logger> logger;
  return logger;
}

std::shared_ptr<platform::Logger> logger() {
  std::lock_guard lock(loggerMutex);
  auto& slot = loggerSlot();
  if (!slot) slot = platform::systemLogger("inc.orvanes.macos", "Tandemry");
  return slot;
}

}  // namespace

std::string code(const std::exception& error) {
  if (auto* e = dynamic_cast<const TandemryError*>(&error)) {
    return TandemryError::isKnown(e->code()) ? e->code() : "other_protocol_error";
  }
  if (auto* e = dynamic_cast<const UrlLoadingError*>(&error)) {
    return "url_error_" + std::to_string(e->code());
  }
  return "other_error";
}

std::string code(std::exception_ptr error) {
  if (!error) return "other_error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return code(e);
  } catch (...) {
    return "other_error";
  }
}

std::string loggedOperation(std::string_view operation) {
  if (operation == "showSetup" || operation == "selectWorkspace") return std::string(operation);
  const auto& known = ComputerServiceContract::operations();
  if (known.find(operation) != known.end()) return std::string(operation);
  return "none";
}

std::int64_t durationMs(WallClock::time_point started, WallClock::time_point now) {
  // Truncated toward zero, as a signed count (a clock set back gives a negative one).
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
}

std::string line(std::string_view stage, std::string_view operation, std::string_view outcome,
                 std::int64_t duration, std::int64_t status) {
  std::string text;
  text.append("stage=").append(stage);
  text.append(" operation=").append(operation);
  text.append(" outcome=").append(outcome);
  text.append(" duration_ms=").append(std::to_string(duration));
  text.append(" http_status=").append(std::to_string(status));
  return text;
}

void record(std::string_view stage, std::string_view operation, std::string_view outcome,
            WallClock::time_point started, std::int64_t status) {
  auto log = logger();
  if (!log->enabled(platform::LogLevel::Default)) return;
  log->write(platform::LogLevel::Default,
             line(stage, loggedOperation(operation), outcome,
                  durationMs(started, WallClock::now()), status));
}

LineBudget::Verdict LineBudget::take(Clock::time_point now) {
  if (!started_ || now - start_ >= window_ || now < start_) {
    started_ = true;
    start_ = now;
    used_ = 0;
  }
  ++used_;
  if (used_ <= burst_) return Verdict::write;
  return used_ == burst_ + 1 ? Verdict::writeLimited : Verdict::drop;
}

void setLoggerForTesting(std::shared_ptr<platform::Logger> replacement) {
  std::lock_guard lock(loggerMutex);
  loggerSlot() = std::move(replacement);
}

}  // namespace velmiro::TandemryDiagnostics
