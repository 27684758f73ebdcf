// The desktop code exchange: one POST that trades the callback's one-time code
// and the attempt's verifier for exactly one session cookie and the page to
// show afterwards. The answer is checked strictly; anything else fails.
#pragma once

#include <stdexcept>
#include <string>

#include "app/session/desktop_auth_policy.h"
#include "base/task.h"
#include "platform/cookies/cookie.h"
#include "platform/http/http_client.h"

namespace velmiro {

struct DesktopAuthResult {
  platform::HttpCookie cookie;
  // The answer's "returnTo", made absolute on the web app's origin.
  Url returnURL;
};

// The answer's body is not JSON at all.
class NotJsonError : public std::runtime_error {
 public:
  NotJsonError() : std::runtime_error("The data couldn't be read because it isn't in the correct format.") {}
};

struct DesktopAuthTransport {
  static constexpr std::size_t kMaxAnswerBytes = 16384;
  static constexpr std::size_t kMaxHeaderBytes = 32768;
  static constexpr Duration kIdleTimeout = std::chrono::seconds(20);
  static constexpr Duration kTotalTimeout = std::chrono::seconds(30);

  // Every refused answer throws MacAppError with the one sign-in sentence;
  // transport failures (HttpError), cancellation (CancelledError) and a body
  // that is not JSON (NotJsonError) are thrown as they are. The verifier is
  // sent in the request body and nowhere else; nothing is logged.
  static Task<DesktopAuthResult> consume(std::string code, DesktopAuthAttempt attempt, DesktopAuthPolicy policy,
                                         platform::HttpClient& http = platform::systemHttpClient());
};

// The bytes of all header names and values together, as the exchange limits them.
std::size_t headerFieldBytes(const std::vector<platform::HttpHeader>& headers);

}  // namespace velmiro
