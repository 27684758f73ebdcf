// The system log. A Logger names its subsystem and category, as the system's log
// lines are grouped by them; the Linux implementation writes structured entries
// through GLib, which go to the journal when it is there and to standard error
// otherwise.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace velmiro::platform {

enum class LogLevel { Debug, Info, Default, Error };

class Logger {
 public:
  virtual ~Logger() = default;
  virtual bool enabled(LogLevel level) const = 0;
  // Writes one entry; callers check enabled() first when formatting costs.
  virtual void write(LogLevel level, const std::string& message) = 0;
};

// The real logger for a subsystem and category.
std::shared_ptr<Logger> systemLogger(const std::string& subsystem, const std::string& category);

}  // namespace velmiro::platform
