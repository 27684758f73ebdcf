// The errors of the computer connection as the desktop app sees them.
//
// TandemryError carries one short snake_case code: the same string the host,
// its service and the runtime put into their error replies and the page bridge
// hands to the web page. Any code is accepted; twelve are known, and each code
// maps to one fixed sentence for the user.
//
// Beside it stand the few failures of the client that carry no code (the page
// bridge answers them, like every error without a code, with "unavailable").
#pragma once

#include <array>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmiro {

class TandemryError : public std::exception {
 public:
  explicit TandemryError(std::string code) : code_(std::move(code)) {}

  // The twelve codes of the connection's vocabulary.
  static const std::array<std::string_view, 12>& knownCodes();
  static bool isKnown(std::string_view code);
  // The TandemryError that `error` holds; none for any other error and for none.
  static std::optional<TandemryError> from(const std::exception_ptr& error);

  const std::string& code() const { return code_; }
  // The sentence for the code; never empty.
  std::string errorDescription() const;
  const char* what() const noexcept override { return code_.c_str(); }

  // The common codes, spelled once.
  static TandemryError cancelled() { return TandemryError("cancelled"); }
  static TandemryError timeout() { return TandemryError("timeout"); }
  static TandemryError unavailable() { return TandemryError("unavailable"); }
  static TandemryError invalidRequest() { return TandemryError("invalid_request"); }
  static TandemryError invalidReply() { return TandemryError("invalid_reply"); }
  static TandemryError backgroundDisabled() { return TandemryError("background_disabled"); }

 private:
  std::string code_;
};

// The request queue refused a request: 16 requests are unfinished already.
class RequestQueueFullError : public std::runtime_error {
 public:
  RequestQueueFullError() : std::runtime_error("too many connection requests are unfinished") {}
};

// The host still reports another version (or none) after it was restarted.
class HostVersionMismatchError : public std::runtime_error {
 public:
  HostVersionMismatchError()
      : std::runtime_error("the connection host does not run the expected version") {}
};

// A failure of an HTTP request before a response arrived. `code` is negative,
// in the numbering of URL loading errors (-1001: timed out, -1009: offline, ...).
class UrlLoadingError : public std::runtime_error {
 public:
  UrlLoadingError(int code, const std::string& message)
      : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// Bytes that should have held one JSON object or array did not parse.
class JsonFormatError : public std::runtime_error {
 public:
  JsonFormatError() : std::runtime_error("the data is not in the correct format") {}
};

}  // namespace velmiro
