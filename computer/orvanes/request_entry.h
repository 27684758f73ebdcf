// What a request run does before and after its handler, with nothing of the
// platform: reading the request, telling what it asks for, and the exact form
// of the answers. The program's front (front.cpp) is built of this alone; the
// platform modules it loads use the same code.
#pragma once

#include "base/json.h"

#include <optional>
#include <stdexcept>
#include <string>

#include "computer/orvanes/control_error.h"

namespace velmiro::computer {

// Requests longer than this are refused unread.
inline constexpr std::size_t kRequestLimit = 32768;

// A request that is not JSON text with an object or array at the top level.
class UnreadableRequest : public std::runtime_error {
 public:
  UnreadableRequest() : std::runtime_error("unreadable request") {}
};

// The request object with its operation and its mode.
struct ParsedRequest {
  Json request;
  std::optional<std::string> operation;
  // True with an "app" key (any value) or "expected"."mode" "app".
  bool appMode = false;
};

// Throws ControlError (too long, an array) or UnreadableRequest.
ParsedRequest parseRequest(const std::string& input);

// The exact written form of an answer (slashes escaped); none for a value the
// writer refuses.
std::optional<std::string> exactForm(const Json& response);
// The answer of any failure that is not a ControlError.
Json nativeFailure();
// The answer of a ControlError.
Json refusal(const ControlError& error);

// Reads standard input once for up to limit + 1 bytes; none on a read error.
std::optional<std::string> readRequest();
// Writes all of `bytes` on standard output; stops at a closed pipe.
void writeAll(const std::string& bytes);

// Who serves a request.
enum class Server {
  entry,     // answered from the request alone (`answer`)
  apps,      // the app list
  screen,    // the display screenshot
  platform,  // everything else
};
struct Triage {
  Server server = Server::entry;
  std::string answer;  // for Server::entry, without the newline
};
// Tells who serves the request read: a request that fails to parse or is
// refused whatever the desktop is answered here, exactly as the handlers'
// entry would answer it.
Triage triage(const std::string& input);

}  // namespace velmiro::computer
