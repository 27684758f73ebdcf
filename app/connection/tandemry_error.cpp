#include "app/connection/tandemry_error.h"

#include <algorithm>

namespace velmiro {

const std::array<std::string_view, 12>& TandemryError::knownCodes() {
  static const std::array<std::string_view, 12> codes = {
      "cancelled",           "timeout",         "account_unverified",      "account_mismatch",
      "unavailable",         "invalid_request", "invalid_reply",           "host_restarting",
      "background_disabled", "pairing_pending", "agent_login_unavailable", "agent_login_failed",
  };
  return codes;
}

bool TandemryError::isKnown(std::string_view code) {
  const auto& codes = knownCodes();
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

std::optional<TandemryError> TandemryError::from(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const TandemryError& e) {
    return e;
  } catch (...) {
  }
  return std::nullopt;
}

std::string TandemryError::errorDescription() const {
  if (code_ == "cancelled") return "Connection cancelled.";
  if (code_ == "timeout") return "The connection timed out. Try again.";
  if (code_ == "account_unverified" || code_ == "account_mismatch") {
    return "Sign in to the account connected to this computer.";
  }
  if (code_ == "background_disabled") {
    return "Allow Velmiro to run in the background in Settings \u2192 Apps to "
           "connect this computer.";
  }
  if (code_ == "pairing_pending") return "Waiting for account approval.";
  if (code_ == "agent_login_unavailable") {
    return "Install or update the provider\u2019s coding app, then try signing in again.";
  }
  if (code_ == "agent_login_failed") {
    return "Could not open sign-in. Try again, or sign in through the provider\u2019s coding app.";
  }
  return "The computer connection is unavailable. Try again.";
}

}  // namespace velmiro
