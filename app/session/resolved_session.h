// The resolved-session check: one GET that asks the web app's server whether
// the session cookies found in the web view belong to a signed-in user.
//
// It sends exactly the given cookies (nothing stored is added and nothing the
// answer sets is kept), never follows a redirect, reads at most 65536 bytes of
// the answer, and never reports an error or logs anything: every failure is
// no answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/task.h"
#include "base/url.h"
#include "platform/cookies/cookie.h"
#include "platform/http/http_client.h"

namespace velmiro {

enum class WebSessionState { unknown, signedIn, signedOut };

// The body of a 200 answer: both members required, of exactly these types.
struct SessionResponse {
  bool isGuest = false;
  std::string id;
  static std::optional<SessionResponse> decode(std::string_view body);
};

struct ResolvedSessionCheck {
  static constexpr std::size_t kMaxAnswerBytes = 65536;
  static constexpr std::size_t kMaxIdBytes = 128;
  static constexpr Duration kRequestTimeout = std::chrono::seconds(8);

  // Scheme, host and port of home with the path "/api/better-auth/resolved-session".
  static Url endpointFor(const Url& home);

  Url endpoint;
  Duration requestTimeout = kRequestTimeout;

  // signedIn, signedOut or none; never unknown. Cancelling the task cancels
  // the request (and gives none).
  Task<std::optional<WebSessionState>> fetch(std::vector<platform::HttpCookie> cookies,
                                             platform::HttpClient& http = platform::systemHttpClient()) const;
};

}  // namespace velmiro
