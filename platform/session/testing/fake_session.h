#pragma once

#include <optional>
#include <string>

#include "platform/session/session.h"

namespace velmiro::platform::session {

// An in-memory session for tests; every answer is a plain field.
class FakeSession final : public Session {
 public:
  std::optional<SessionInfo> session;
  bool screenCapture = true;
  bool accessibility = true;
  bool supported = true;
  bool windows = true;
  std::optional<std::string> reason;

  std::optional<SessionInfo> currentSession() override { return session; }
  bool screenCaptureAccess() override { return screenCapture; }
  bool accessibilityTrusted() override { return accessibility; }
  bool controlSupported() override { return supported; }
  bool windowControl() override { return windows; }
  std::optional<std::string> unsupportedReason() override { return reason; }
};

}  // namespace velmiro::platform::session
