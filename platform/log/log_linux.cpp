#include <glib.h>

#include "platform/log/log.h"

namespace velmiro::platform {
namespace {

class GLibLogger final : public Logger {
 public:
  GLibLogger(std::string subsystem, std::string category)
      : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

  bool enabled(LogLevel level) const override {
    // Debug and info entries are shown only when G_MESSAGES_DEBUG asks for them.
    if (level >= LogLevel::Default) return true;
    return !g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, subsystem_.c_str());
  }

  void write(LogLevel level, const std::string& message) override {
    GLogLevelFlags flags = G_LOG_LEVEL_MESSAGE;
    switch (level) {
      case LogLevel::Debug: flags = G_LOG_LEVEL_DEBUG; break;
      case LogLevel::Info: flags = G_LOG_LEVEL_INFO; break;
      case LogLevel::Default: flags = G_LOG_LEVEL_MESSAGE; break;
      case LogLevel::Error: flags = G_LOG_LEVEL_WARNING; break;
    }
    const GLogField fields[] = {
        {"GLIB_DOMAIN", subsystem_.c_str(), -1},
        {"VELMIRO_CATEGORY", category_.c_str(), -1},
        {"MESSAGE", message.c_str(), -1},
    };
    g_log_structured_array(flags, fields, G_N_ELEMENTS(fields));
  }

 private:
  std::string subsystem_;
  std::string category_;
};

}  // namespace

std::shared_ptr<Logger> systemLogger(const std::string& subsystem, const std::string& category) {
  return std::make_shared<GLibLogger>(subsystem, category);
}

}  // namespace velmiro::platform
