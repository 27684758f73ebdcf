// The program's coded error, its constructor and the wire form of a rectangle.
#pragma once

#include <exception>
#include "base/json.h"
#include <string>

#include "platform/geometry/rect.h"

namespace velmiro::computer {

// A failure with a snake_case code and a sentence for the agent. Make one only
// with fail().
class ControlError : public std::exception {
 public:
  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  friend ControlError fail(std::string code, std::string message);
  ControlError(std::string code, std::string message)
      : code_(std::move(code)), message_(std::move(message)) {}

  std::string code_;
  std::string message_;
};

ControlError fail(std::string code, std::string message);

// The refusal of an input operation outside app mode.
ControlError wholeScreenInputRefused();

// The refusal of what needs the Accessibility permission.
ControlError accessibilityDenied();

// {"height","width","x","y"} of the standardised rectangle, as doubles.
Json rectangle(const platform::Rect& rect);

// Messages shared by several operations.
inline constexpr const char* kInvalidRequest = "Invalid computer request.";
inline constexpr const char* kRequestTooLong =
    "Invalid computer request: it is too long. Send at most 32768 bytes of JSON.";
inline constexpr const char* kNativeControlFailed =
    "Computer control failed. Observe again or check Velmiro's permissions.";

}  // namespace velmiro::computer
